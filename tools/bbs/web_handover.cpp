#include "bbs/web_handover.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bbs/descriptors.h"

namespace bbs {
namespace {

// An address as AddressText writes it always fits.
const size_t kLongestFrom = 256;
// The message's first byte says how the socket carries the call; the
// address follows.
const char kAsTelnet = 'T';
const char kAsWebSocket = 'W';

}  // namespace

bool OpenHandoverChannel(int ends[2], int& error) {
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool HandOverCaller(int channel, int socket, const std::string& from, HandedAs as) {
  std::string text = from.substr(0, kLongestFrom);
  if (text.empty()) text = "?";  // an address the gateway could not tell
  text.insert(text.begin(), as == HandedAs::kWebSocket ? kAsWebSocket : kAsTelnet);
  iovec part = {&text[0], text.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  std::memset(control, 0, sizeof control);
  msghdr message;
  std::memset(&message, 0, sizeof message);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &socket, sizeof(int));
  ssize_t sent;
  do {
    sent = sendmsg(channel, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(text.size());
}

int TakeHandedCaller(int channel, std::string& from, HandedAs& as) {
  char text[kLongestFrom + 1];
  iovec part = {text, sizeof text};
  // Room for more descriptors than are ever sent, so that a stray one is
  // received and closed rather than left in flight.
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msghdr message;
  std::memset(&message, 0, sizeof message);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kNoCallerHanded : kHandoverGone;
  if (got == 0) return kHandoverGone;
  int socket = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (socket < 0) {
        socket = fd;
      } else {
        close(fd);
      }
    }
  }
  as = text[0] == kAsWebSocket ? HandedAs::kWebSocket : HandedAs::kTelnet;
  from.assign(text + 1, static_cast<size_t>(got) - 1);
  // The system drops the descriptors it cannot give (it closes its copies):
  // the message's caller is lost, not the channel.
  if (socket < 0) return (message.msg_flags & MSG_CTRUNC) != 0 ? kCallerLost : kNoCallerHanded;
  SetNonBlocking(socket, false);
  return socket;
}

}  // namespace bbs

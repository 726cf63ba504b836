#include "bbs/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bbs/descriptors.h"
#include "bbs/web_handover.h"

namespace bbs {
namespace {

const int kListenBacklog = 128;

}  // namespace

std::string AddressText(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST] = "?";
  char port[NI_MAXSERV] = "?";
  getnameinfo(address, length, host, sizeof host, port, sizeof port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  if (address->sa_family == AF_INET6) return std::string("[") + host + "]:" + port;
  return std::string(host) + ":" + port;
}

int OpenListener(const std::string& bind, int port, const EventLog& log, std::string& where) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string portText = std::to_string(port);
  int rc = getaddrinfo(bind.c_str(), portText.c_str(), &hints, &found);
  if (rc != 0) {
    log.Line("cannot use address " + bind + ": " + gai_strerror(rc));
    return -1;
  }
  int listener = -1;
  std::string lastError = "no usable address";
  for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
    int type = a->ai_socktype;
#ifdef SOCK_CLOEXEC
    // Atomically, so no door ever inherits the listener and keeps the port busy.
    type |= SOCK_CLOEXEC;
#endif
    int fd = socket(a->ai_family, type, a->ai_protocol);
    if (fd < 0) {
      lastError = ErrorText(errno);
      continue;
    }
    SetCloseOnExec(fd, true);
    int yes = 1;
    // A restarted BBS must get its port back while old connections linger.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, kListenBacklog) != 0) {
      lastError = ErrorText(errno);
      close(fd);
      continue;
    }
    listener = fd;
  }
  freeaddrinfo(found);
  if (listener < 0) {
    log.Line("cannot listen on " + bind + " port " + portText + ": " + lastError);
    return -1;
  }
  sockaddr_storage bound;
  socklen_t length = sizeof bound;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    log.Line("cannot read the listening address: " + ErrorText(errno));
    close(listener);
    return -1;
  }
  where = AddressText(reinterpret_cast<sockaddr*>(&bound), length);
  // Nonblocking, so a caller who gives up between poll and accept cannot
  // leave the BBS stuck in accept.
  SetNonBlocking(listener, true);
  return listener;
}

namespace {

// Answers the telnet caller waiting on listener: kCallerAnswered; -1 when
// listening failed; 1 when there was no caller after all (look again).
int AnswerTelnet(int listener, const EventLog& log, TroubleLog& shortage, Call& call) {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  int client = accept(listener, reinterpret_cast<sockaddr*>(&address), &length);
  if (client < 0) {
    // The caller gave up before we answered, or the system is briefly
    // out of something: keep listening.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
        errno == EPROTO || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
        errno == ENOMEM) {
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        shortage.Line("accept: " + ErrorText(errno));
        // Out of descriptors or memory the listener stays readable; a
        // pause keeps the BBS from spinning until things ease.
        struct timespec pause = {0, 200 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
      return 1;
    }
    log.Line("accept failed: " + ErrorText(errno));
    return -1;
  }
  // Closed on exec until the child for this very caller opens it up, and
  // blocking as a door expects, whatever the listener was.
  SetCloseOnExec(client, true);
  SetNonBlocking(client, false);
  call.socket = client;
  call.from = AddressText(reinterpret_cast<sockaddr*>(&address), length);
  call.web = false;
  call.webSocket = false;
  return kCallerAnswered;
}

}  // namespace

int WaitForCaller(const CallerLines& lines, const SignalSetup& signals, const EventLog& log,
                  Call& call) {
  while (StopsRequested() == 0) {
    if (ChildEnded()) return kNodeEnded;
    // Checked anew before each wait: the web gateway may have taken the
    // last free node meanwhile.
    const bool answerTelnet = lines.telnet >= 0 && lines.slots->AnyFree();
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    if (answerTelnet) {
      FD_SET(lines.telnet, &readable);
      highest = lines.telnet;
    }
    if (lines.web >= 0) {
      FD_SET(lines.web, &readable);
      if (lines.web > highest) highest = lines.web;
    }
    int ready = pselect(highest + 1, &readable, nullptr, nullptr, nullptr, &signals.waiting);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log.Line("waiting for callers failed: " + ErrorText(errno));
      return -1;
    }
    if (lines.web >= 0 && FD_ISSET(lines.web, &readable)) {
      HandedAs as = HandedAs::kTelnet;
      int socket = TakeHandedCaller(lines.web, call.from, as);
      if (socket == kHandoverGone) return kWebGone;
      if (socket == kCallerLost) {
        lines.shortage->Line("web " + call.from +
                             ": the BBS cannot take the caller: out of descriptors");
        lines.slots->Release();
      }
      if (socket >= 0) {
        call.socket = socket;
        call.web = true;
        call.webSocket = as == HandedAs::kWebSocket;
        return kCallerAnswered;
      }
    }
    if (answerTelnet && FD_ISSET(lines.telnet, &readable)) {
      if (!lines.slots->TryTake()) continue;  // the gateway's caller came first
      int answered = AnswerTelnet(lines.telnet, log, *lines.shortage, call);
      if (answered == kCallerAnswered) return answered;
      lines.slots->Release();
      if (answered < 0) return answered;
    }
  }
  return -1;
}

}  // namespace bbs

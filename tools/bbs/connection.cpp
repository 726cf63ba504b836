#include "bbs/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "bbs/descriptors.h"

namespace bbs {
namespace {

// How long a hung-up socket may still deliver the caller's last keystrokes
// before it is closed; closing with unread input makes the system reset the
// connection, and a reset can destroy the farewell still on its way.
const int kDrainMilliseconds = 2000;

}  // namespace

bool SendToCaller(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
#ifdef MSG_NOSIGNAL
    ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
#else
    ssize_t n = send(fd, p, left, 0);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void HangUp(int fd) {
  shutdown(fd, SHUT_WR);
  SetNonBlocking(fd, true);
  long long deadline = MonotonicMilliseconds() + kDrainMilliseconds;
  char discard[4096];
  while (true) {
    long long left = deadline - MonotonicMilliseconds();
    if (left <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = recv(fd, discard, sizeof discard, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
  }
  close(fd);
}

long long MonotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace bbs

// POSIX sockets for the telnet channel. The socket's own blocking mode is
// never touched: waits are poll calls, and the transfers after a poll that
// said ready use MSG_DONTWAIT, which acts on that one call only.
#include "platform/sockets.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/one_line.h"

namespace slangor::platform {

namespace {

// Waits until the socket is ready for the given events or the wake
// descriptor is triggered. True when the socket is ready (an error or hang-up
// counts as ready: the transfer that follows reports it); false with errno
// set to EAGAIN when the wake came first, or to poll's own error.
bool WaitReady(int32_t socket, short events, const WakeDescriptor* wake) {
  pollfd watch[2];
  watch[0].fd = socket;
  watch[0].events = events;
  watch[0].revents = 0;
  nfds_t count = 1;
  if (wake != nullptr && wake->Valid()) {
    watch[1].fd = wake->Handle();
    watch[1].events = POLLIN;
    watch[1].revents = 0;
    count = 2;
  }
  for (;;) {
    int r = poll(watch, count, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The wake wins over a ready socket: a stopping worker must not start
    // another transfer.
    if (count == 2 && watch[1].revents != 0) {
      errno = EAGAIN;
      return false;
    }
    if (watch[0].revents != 0) return true;
  }
}

}  // namespace

bool StartSocketLibrary(int32_t& errorCode) {
  errorCode = 0;
  return true;
}

int32_t LastSocketError() { return errno; }

int SocketSetNoDelay(int32_t socket, int on) {
  int old = 0;
  socklen_t size = sizeof old;
  if (getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &old, &size) != 0) return -1;
  if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return -1;
  return old ? 1 : 0;
}

int SocketSetHold(int32_t socket, int on) {
#ifdef TCP_CORK
  int old = 0;
  socklen_t size = sizeof old;
  if (getsockopt(socket, IPPROTO_TCP, TCP_CORK, &old, &size) != 0) return -1;
  if (setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on) != 0) return -1;
  return old ? 1 : 0;
#else
  // TCP_NOPUSH, where it stands in for it, sends nothing when it is turned
  // off: what it held would wait for the next send.
  (void)socket;
  (void)on;
  return -1;
#endif
}

bool IsWouldBlock(int32_t code) { return code == EAGAIN || code == EWOULDBLOCK; }

bool IsFinalSocketError(int32_t code) {
  switch (code) {
    case EBADF:
    case ENOTSOCK:
    case EINVAL:
    case EOPNOTSUPP:
    case EDESTADDRREQ:
    case ENOTCONN:
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET: return true;
    default: return false;
  }
}

bool IsSocketHandle(int32_t handle) {
  struct stat info {};
  return handle >= 0 && fstat(handle, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool IsConnectedSocket(int32_t handle) {
  if (!IsSocketHandle(handle)) return false;
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  return getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

int SocketReadable(int32_t socket, uint32_t milliseconds) {
  if (socket < 0) return 0;
  pollfd watch;
  watch.fd = socket;
  watch.events = POLLIN;
  watch.revents = 0;
  int r;
  do {
    r = poll(&watch, 1, int(milliseconds));
  } while (r < 0 && errno == EINTR);
  return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

int32_t SocketReceive(int32_t socket, uint8_t* area, int32_t n, const WakeDescriptor* wake) {
  if (socket < 0) {
    errno = EBADF;
    return -1;
  }
  if (n <= 0) return 0;
  if (!WaitReady(socket, POLLIN, wake)) return -1;
  for (;;) {
    ssize_t r = recv(socket, area, static_cast<size_t>(n), MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    // An orderly end leaves no error of its own; a zero code keeps the
    // text stored for it from naming some earlier, unrelated failure.
    if (r == 0) errno = 0;
    return static_cast<int32_t>(r);
  }
}

int32_t SocketReceiveNow(int32_t socket, uint8_t* area, int32_t n) {
  if (socket < 0) {
    errno = EBADF;
    return -1;
  }
  if (n <= 0) return 0;
  for (;;) {
    const ssize_t r = recv(socket, area, static_cast<size_t>(n), MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) errno = 0;
    return static_cast<int32_t>(r);
  }
}

int32_t SocketSend(int32_t socket, const uint8_t* area, int32_t n, const WakeDescriptor* wake) {
  if (socket < 0) {
    errno = EBADF;
    return -1;
  }
  if (n <= 0) return 0;
  // Sent first: the socket has room nearly always, and a poll before every
  // send would double the system calls of the output path. Only a send that
  // would block waits, for room or the wake.
  for (bool waited = false;;) {
    // MSG_NOSIGNAL: a peer that has gone must show up as EPIPE here, never
    // as a SIGPIPE that ends the whole door.
    ssize_t r = send(socket, area, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r >= 0 || waited || (errno != EAGAIN && errno != EWOULDBLOCK))
      return static_cast<int32_t>(r);
    if (!WaitReady(socket, POLLOUT, wake)) return -1;
    waited = true;
  }
}

int32_t SocketSendNow(int32_t socket, const uint8_t* area, int32_t n) {
  if (socket < 0) {
    errno = EBADF;
    return -1;
  }
  if (n <= 0) return 0;
  for (;;) {
    const ssize_t r = send(socket, area, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<int32_t>(r);
  }
}

void SocketShutdown(int32_t socket) {
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

void SocketClose(int32_t socket) {
  if (socket >= 0) close(socket);
}

Text SystemErrorText(int32_t code) {
  // Codes the system has no name for get no text at all, rather than the
  // C library's made-up "Unknown error N".
  if (strerrorname_np(code) == nullptr) return Text();
  char area[256];
  return OnOneLine(strerror_r(code, area, sizeof area));
}

}  // namespace slangor::platform

// WinSock 1.1 for the telnet channel. The socket's blocking mode is never
// changed; every wait is a select with a short time-out, between which the
// wake event is looked at, and a transfer starts only once select said it
// cannot block, so that a stopping worker is never stuck in a blocking recv
// or send.
#include "platform/win32/win32.h"

#include <cstdlib>

#include "platform/one_line.h"
#include "platform/sockets.h"

namespace slangor::platform {

namespace {

// How long one select waits before the wake event is looked at again.
constexpr long kSelectSliceMs = 20;
// The most one send hands over after select said the socket has room. A
// blocking send waits until it has taken everything, beyond the reach of a
// stop; room for this much is there whenever select reports any, so a send
// of it comes back at once, short of the whole block if need be.
constexpr int32_t kSendSlice = 1024;

bool WakeTriggered(const WakeDescriptor* wake) {
  return wake != nullptr && wake->Valid() &&
         WaitForSingleObject(HandleFromInt(wake->Handle()), 0) == WAIT_OBJECT_0;
}

// Takes a pending urgent byte off a socket whose exception set said there
// is one. The door has no use for telnet's urgent data, and a plain recv
// never returns the byte (it sits beside the stream, not in it); left there,
// it would keep every select of the receiving side coming back at once. True
// when the byte was taken; false when the socket failed instead.
bool DropUrgentByte(SOCKET s) {
  char urgent = 0;
  return recv(s, &urgent, 1, MSG_OOB) != SOCKET_ERROR;
}

// Waits until the socket is readable (or writable) or the wake is triggered.
// True when the socket is ready for the transfer asked for, which then never
// blocks: readable includes a closed or reset connection (the receive that
// follows reports it). Urgent data is not readiness: with it pending and no
// data, a blocking recv would wait where no stop reaches it. The receiving
// side takes it off and goes on waiting; the sending side never looks at it:
// the receiving side owns it, a lost connection shows there as readable, and
// the stop that follows ends this wait like any other. False with the
// would-block code set when the wake came first, or with select's own error.
bool WaitReady(int32_t socket, bool forWriting, const WakeDescriptor* wake) {
  const SOCKET s = static_cast<SOCKET>(socket);
  for (;;) {
    if (WakeTriggered(wake)) {
      WSASetLastError(WSAEWOULDBLOCK);
      return false;
    }
    fd_set ready, urgent;
    FD_ZERO(&ready);
    FD_ZERO(&urgent);
    FD_SET(s, &ready);
    FD_SET(s, &urgent);
    timeval slice{0, kSelectSliceMs * 1000};
    const int r = forWriting ? select(0, nullptr, &ready, nullptr, &slice)
                             : select(0, &ready, nullptr, &urgent, &slice);
    if (r == SOCKET_ERROR) return false;
    if (r == 0) continue;
    if (FD_ISSET(s, &ready)) return true;
    // A socket that fails even this recv is broken: the transfer that
    // follows fails at once and reports why.
    if (!forWriting && FD_ISSET(s, &urgent) && !DropUrgentByte(s)) return true;
  }
}

void CleanUpSockets() { WSACleanup(); }

}  // namespace

bool StartSocketLibrary(int32_t& errorCode) {
  WSADATA data;
  // WSAStartup reports its failure in its result; WSAGetLastError needs a
  // started library.
  const int result = WSAStartup(MAKEWORD(1, 1), &data);
  errorCode = result;
  if (result != 0) return false;
  std::atexit(&CleanUpSockets);
  return true;
}

int32_t LastSocketError() { return WSAGetLastError(); }

bool IsWouldBlock(int32_t code) { return code == WSAEWOULDBLOCK; }

bool IsFinalSocketError(int32_t code) {
  switch (code) {
    case WSAENOTSOCK:
    case WSAEINVAL:
    case WSAEOPNOTSUPP:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET: return true;
    default: return false;
  }
}

bool IsSocketHandle(int32_t handle) {
  // Asks the socket library, which must be started: anything it does not
  // know as a socket gives WSAENOTSOCK.
  int type = 0;
  int size = sizeof type;
  return handle >= 0 && getsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_TYPE,
                                   reinterpret_cast<char*>(&type), &size) == 0;
}

bool IsConnectedSocket(int32_t handle) {
  if (!IsSocketHandle(handle)) return false;
  // Room for any address family the socket library knows.
  union {
    sockaddr Any;
    char Room[128];
  } peer{};
  int size = sizeof peer;
  return getpeername(static_cast<SOCKET>(handle), &peer.Any, &size) == 0;
}

int SocketReadable(int32_t socket, uint32_t milliseconds) {
  if (socket < 0) return 0;
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(static_cast<SOCKET>(socket), &ready);
  timeval wait{long(milliseconds / 1000), long(milliseconds % 1000) * 1000};
  const int r = select(0, &ready, nullptr, nullptr, &wait);
  return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

int32_t SocketReceive(int32_t socket, uint8_t* area, int32_t n, const WakeDescriptor* wake) {
  if (socket < 0) {
    WSASetLastError(WSAENOTSOCK);
    return -1;
  }
  if (n <= 0) return 0;
  if (!WaitReady(socket, false, wake)) return -1;
  const int r = recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(area), n, 0);
  if (r == 0) WSASetLastError(0);
  return r;
}

int32_t SocketReceiveNow(int32_t socket, uint8_t* area, int32_t n) {
  if (socket < 0) {
    WSASetLastError(WSAENOTSOCK);
    return -1;
  }
  if (n <= 0) return 0;
  // The socket's mode is the BBS's, so the receive only comes when select
  // says at once that it cannot block; a pending urgent byte is taken off,
  // as the waiting receive does, and is no data.
  const SOCKET s = static_cast<SOCKET>(socket);
  fd_set ready, urgent;
  FD_ZERO(&ready);
  FD_ZERO(&urgent);
  FD_SET(s, &ready);
  FD_SET(s, &urgent);
  timeval now{0, 0};
  const int r = select(0, &ready, nullptr, &urgent, &now);
  if (r == SOCKET_ERROR) return -1;
  if (!FD_ISSET(s, &ready)) {
    if (FD_ISSET(s, &urgent) && !DropUrgentByte(s)) return -1;
    WSASetLastError(WSAEWOULDBLOCK);
    return -1;
  }
  const int got = recv(s, reinterpret_cast<char*>(area), n, 0);
  if (got == 0) WSASetLastError(0);
  return got;
}

int32_t SocketSend(int32_t socket, const uint8_t* area, int32_t n, const WakeDescriptor* wake) {
  if (socket < 0) {
    WSASetLastError(WSAENOTSOCK);
    return -1;
  }
  if (n <= 0) return 0;
  // The socket's mode is the BBS's: the wait for room comes first, where a
  // stop can cut it short, and the send takes no more than surely fits.
  if (!WaitReady(socket, true, wake)) return -1;
  return send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(area),
              n < kSendSlice ? n : kSendSlice, 0);
}

int32_t SocketSendNow(int32_t socket, const uint8_t* area, int32_t n) {
  if (socket < 0) {
    WSASetLastError(WSAENOTSOCK);
    return -1;
  }
  if (n <= 0) return 0;
  // The socket's mode is the BBS's, so the send only comes when select says
  // at once that there is room, and takes no more than surely fits.
  const SOCKET s = static_cast<SOCKET>(socket);
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  timeval now{0, 0};
  const int r = select(0, nullptr, &ready, nullptr, &now);
  if (r == SOCKET_ERROR) return -1;
  if (r == 0) {
    WSASetLastError(WSAEWOULDBLOCK);
    return -1;
  }
  return send(s, reinterpret_cast<const char*>(area), n < kSendSlice ? n : kSendSlice, 0);
}

int SocketSetNoDelay(int32_t socket, int on) {
  BOOL old = FALSE;
  int size = sizeof old;
  const SOCKET s = static_cast<SOCKET>(socket);
  if (getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&old), &size) != 0) return -1;
  BOOL wanted = on ? TRUE : FALSE;
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&wanted),
                 sizeof wanted) != 0)
    return -1;
  return old ? 1 : 0;
}

// Winsock has no setting that holds back a part-filled packet and pushes
// it when turned off.
int SocketSetHold(int32_t /*socket*/, int /*on*/) { return -1; }

void SocketShutdown(int32_t socket) {
  if (socket >= 0) shutdown(static_cast<SOCKET>(socket), 2);
}

void SocketClose(int32_t socket) {
  if (socket >= 0) closesocket(static_cast<SOCKET>(socket));
}

Text SystemErrorText(int32_t code) {
  // No error (an orderly end of the connection) has no text, as on POSIX.
  if (code == 0) return Text();
  char area[512];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, area, sizeof area, nullptr);
  if (n == 0) return Text();
  area[n < sizeof area ? n : sizeof area - 1] = '\0';
  return OnOneLine(area);
}

}  // namespace slangor::platform

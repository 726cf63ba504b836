// The test's end of a connection over WinSock. Windows has no local stream
// pair, so every pair is TCP on loopback.
#include <winsock.h>

#include <gtest/gtest.h>

#include "tests/unit/test_sockets.h"

namespace slangor::testing {

namespace {

// The static makes the library start once in the process, however many pairs are asked for. The
// assertion ends this function only, not the one that called it.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
  }();
  ASSERT_TRUE(started);
}

}  // namespace

std::pair<int, int> TcpPair() {
  StartWinsock();
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one. getsockname then puts the chosen port into address,
  // which connect needs.
  address.sin_port = 0;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  int length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  // The connection completes in the listener's queue before accept is called, so one thread can
  // play both ends.
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SOCKET server = accept(listener, nullptr, nullptr);
  closesocket(listener);
  // The accepted end comes first, and Connection uses it as the door's. The listener is already
  // closed, which does not touch the accepted socket.
  return {int(server), int(client)};
}

std::pair<int, int> StreamPair() { return TcpPair(); }

long PeerSend(int socket, const uint8_t* data, std::size_t n) {
  return send(SOCKET(socket), reinterpret_cast<const char*>(data), int(n), 0);
}

// 0 is the orderly end of the connection and -1 an error, the results BrowserReader tests for.
long PeerReceive(int socket, uint8_t* area, std::size_t n) {
  return recv(SOCKET(socket), reinterpret_cast<char*>(area), int(n), 0);
}

long PeerSendUrgent(int socket, uint8_t byte) {
  return send(SOCKET(socket), reinterpret_cast<const char*>(&byte), 1, MSG_OOB);
}

bool PeerReadable(int socket, int milliseconds) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(SOCKET(socket), &ready);
  // 1500 milliseconds become 1 second and 500000 microseconds.
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  // WinSock ignores the first argument. A connection that has ended counts as readable too, while
  // a timeout (0) and an error (-1) both give false.
  return select(0, &ready, nullptr, nullptr, &wait) > 0;
}

bool PeerWritable(int socket, int milliseconds) {
  fd_set room;
  FD_ZERO(&room);
  FD_SET(SOCKET(socket), &room);
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(0, nullptr, &room, nullptr, &wait) > 0;
}

void PeerShutdown(int socket) { shutdown(SOCKET(socket), 2); }
void PeerShutdownSending(int socket) { shutdown(SOCKET(socket), 1); }
void PeerClose(int socket) { closesocket(SOCKET(socket)); }

bool ResetOnClose(int socket) {
  // Lingering on with a time of zero makes the close a reset instead of an orderly end.
  linger abort{1, 0};
  return setsockopt(SOCKET(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                    sizeof abort) == 0;
}

void SetSendBuffer(int socket, int bytes) {
  setsockopt(SOCKET(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
             sizeof bytes);
}

int NoDelay(int socket) {
  BOOL on = FALSE;
  int size = sizeof on;
  EXPECT_EQ(
      getsockopt(SOCKET(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), &size), 0);
  return on ? 1 : 0;
}

// Winsock has no setting that holds part-filled packets back.
int Held(int /*socket*/) { return -1; }
void SetHeld(int /*socket*/, int /*on*/) {}

int32_t ConnectionResetCode() { return WSAECONNRESET; }

}  // namespace slangor::testing

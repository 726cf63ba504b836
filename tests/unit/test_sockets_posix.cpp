/*
 * Wraps the system's socket calls in plain functions on int descriptors, so that tests can make a
 * connected pair, move bytes, wait, end or reset a connection and change its options. A failed
 * EXPECT only records the failure and goes on, so a pair can still come back with -1 in it. The
 * caller owns both ends and closes them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/unit/test_sockets.h"

namespace slangor::testing {

std::pair<int, int> StreamPair() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  return {ends[0], ends[1]};
}

std::pair<int, int> TcpPair() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below puts it into address for connect.
  address.sin_port = 0;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // The kernel finishes the handshake through the listen backlog, so one thread can connect first
  // and accept afterwards.
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int server = accept(listener, nullptr, nullptr);
  close(listener);
  return {server, client};
}

long PeerSend(int socket, const uint8_t* data, std::size_t n) {
  return long(send(socket, data, n, MSG_NOSIGNAL));
}

long PeerReceive(int socket, uint8_t* area, std::size_t n) {
  return long(recv(socket, area, n, 0));
}

long PeerSendUrgent(int socket, uint8_t byte) {
  return long(send(socket, &byte, 1, MSG_OOB | MSG_NOSIGNAL));
}

bool PeerReadable(int socket, int milliseconds) {
  pollfd p{socket, POLLIN, 0};
  // A time-out gives 0 and an error -1: both count as not readable.
  return poll(&p, 1, milliseconds) > 0;
}

bool PeerWritable(int socket, int milliseconds) {
  pollfd p{socket, POLLOUT, 0};
  return poll(&p, 1, milliseconds) > 0;
}

void PeerShutdown(int socket) { shutdown(socket, SHUT_RDWR); }
void PeerShutdownSending(int socket) { shutdown(socket, SHUT_WR); }
void PeerClose(int socket) { close(socket); }

bool ResetOnClose(int socket) {
  // Lingering on with a time of 0 makes close drop unsent data and send a reset.
  linger abort{1, 0};
  return setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0;
}

void SetSendBuffer(int socket, int bytes) {
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

int NoDelay(int socket) {
  // Stays -1 when the query fails.
  int on = -1;
  socklen_t size = sizeof on;
  EXPECT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
  return on;
}

int Held(int socket) {
#ifdef TCP_CORK
  int on = -1;
  socklen_t size = sizeof on;
  EXPECT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, &size), 0);
  return on;
#else
  (void)socket;
  return -1;
#endif
}

void SetHeld(int socket, int on) {
#ifdef TCP_CORK
  EXPECT_EQ(setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on), 0);
#else
  (void)socket;
  (void)on;
#endif
}

int32_t ConnectionResetCode() { return ECONNRESET; }

}  // namespace slangor::testing

// The test's own end of a connection to the telnet channel, and the socket
// settings the tests change, for POSIX sockets and WinSock alike
// (test_sockets_posix.cpp, tests/win32/test_sockets_win32.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace slangor::testing {

// A connected stream pair: the first end for the door, the second for the
// peer. A local (Unix) pair where the system has one, else TCP on loopback.
std::pair<int, int> StreamPair();
// A TCP pair on loopback: the first end accepted, the second connected.
std::pair<int, int> TcpPair();
// Sends the bytes once: the count taken, -1 on error (never SIGPIPE).
long PeerSend(int socket, const uint8_t* data, std::size_t n);
// Receives once: the count, 0 at the end of the connection, -1 on error.
long PeerReceive(int socket, uint8_t* area, std::size_t n);
// Sends one byte as urgent (out-of-band) data, as a telnet client's Synch
// does: 1 when it went, -1 on error.
long PeerSendUrgent(int socket, uint8_t byte);
// Sends every one of the bytes, failing the test when a send fails.
inline void WriteAll(int socket, const std::vector<uint8_t>& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const long w = PeerSend(socket, bytes.data() + off, bytes.size() - off);
    ASSERT_GT(w, 0) << "peer write failed: " << errno;
    off += std::size_t(w);
  }
}
// True when something (data or the end) can be read within the time.
bool PeerReadable(int socket, int milliseconds);
// True when the socket has room for a send within the time.
bool PeerWritable(int socket, int milliseconds);
void PeerShutdown(int socket);
// Ends the sending direction only (an orderly end, as a caller's close
// with nothing unread): the socket still takes what is sent to it.
void PeerShutdownSending(int socket);
void PeerClose(int socket);
// Makes the next close reset the connection instead of ending it.
bool ResetOnClose(int socket);
void SetSendBuffer(int socket, int bytes);
// The socket's TCP_NODELAY setting as the system reports it.
int NoDelay(int socket);
// Whether the socket holds part-filled packets back (TCP_CORK), 0 or 1, or
// -1 where the system has no such setting; and setting it, as a BBS might
// have left it.
int Held(int socket);
void SetHeld(int socket, int on);
// The error code of a connection reset by the peer.
int32_t ConnectionResetCode();

// The ways a socket channel's work can be shared between the door's thread
// and the workers: both workers (the Win32 and OS/2 forms), and the Linux
// form, where the door's thread receives, and sends what is small.
struct Form {
  const char* name;
  bool doorSends;
  bool doorReceives;
};
inline constexpr Form kForms[] = {
    {"both workers", false, false},
    {"the door's thread receives and sends small outputs", true, true}};

}  // namespace slangor::testing

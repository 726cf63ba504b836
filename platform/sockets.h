// The socket calls of the telnet channel. Handles are the numbers the BBS
// hands over; the socket's blocking mode is never changed.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "platform/threads.h"

namespace slangor::platform {

// Starts the socket library (nothing to do on POSIX); false with a code on failure.
bool StartSocketLibrary(int32_t& errorCode);
// The code of the last failed socket call on this thread.
int32_t LastSocketError();
// True when the code means the operation would block.
bool IsWouldBlock(int32_t code);
// True when a transfer that failed with the code can never work on that
// handle again: it is no socket, or the connection is over.
bool IsFinalSocketError(int32_t code);
// True when the handle is an open socket of this process (not a pipe, a
// file or a device).
bool IsSocketHandle(int32_t handle);
// True when the handle is a socket connected to a peer: somebody is on the
// other end of it (a caller, or the BBS relaying one).
bool IsConnectedSocket(int32_t handle);
// Greater than 0 when data (or the end of the connection) can be read
// within the time (0: never waits), 0 when not, less than 0 on error.
int SocketReadable(int32_t socket, uint32_t milliseconds = 0);
// Receives at most n bytes: the count, 0 when the peer closed, -1 on error.
// A wait for data ends early, as a would-block error, when wake is triggered.
int32_t SocketReceive(int32_t socket, uint8_t* area, int32_t n, const WakeDescriptor* wake);
// Receives at most n bytes of what has arrived, without waiting for more:
// the count, 0 when the peer closed, -1 on error (a would-block error when
// nothing has come). For the door's own thread, which must never wait on
// the caller.
int32_t SocketReceiveNow(int32_t socket, uint8_t* area, int32_t n);
// Sends n bytes: the count taken, -1 on error. Never raises SIGPIPE.
// A wait for room ends early, as a would-block error, when wake is triggered.
int32_t SocketSend(int32_t socket, const uint8_t* area, int32_t n, const WakeDescriptor* wake);
// Sends what the socket takes at once, without waiting for room: the count
// taken, -1 on error (a would-block error when it takes nothing now). For
// the door's own thread, which must never wait on the caller.
int32_t SocketSendNow(int32_t socket, const uint8_t* area, int32_t n);
// Sets whether small sends go out at once (no coalescing while an
// acknowledgement is awaited); returns the setting it had, 0 or 1, or -1
// when the handle is no TCP socket and nothing was changed.
int SocketSetNoDelay(int32_t socket, int on);
// Sets whether the socket holds back a packet that is not full until more
// bytes fill it (on) or sends what it holds at once (off, which also pushes
// out whatever it held); returns the setting it had, 0 or 1, or -1 when the
// socket (or the system) has no such setting and nothing was changed.
int SocketSetHold(int32_t socket, int on);
void SocketShutdown(int32_t socket);
void SocketClose(int32_t socket);
// The system's text for an error code on one line ("" when it has none).
Text SystemErrorText(int32_t code);

}  // namespace slangor::platform

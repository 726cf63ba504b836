// The listening socket and answering the next caller on it.

#ifndef SLANGOR_TOOLS_BBS_LISTENER_H
#define SLANGOR_TOOLS_BBS_LISTENER_H

#include <sys/socket.h>

#include <string>

#include "bbs/event_log.h"
#include "bbs/signals.h"

namespace bbs {

// Listens on bind and port, closed on exec and nonblocking; where is the
// address actually bound ("127.0.0.1:2323", "[::1]:40000"). -1, logged, when
// that cannot be done.
int OpenListener(const std::string& bind, int port, const EventLog& log, std::string& where);

// WaitForCaller's answer when a node ended while it waited.
const int kNodeEnded = -2;

// Waits for the next caller and returns the connected socket, blocking and
// closed on exec, with from saying where the caller is; -1 when a stop signal
// came first or listening failed.
// With canAnswer false every node is busy: it waits only for a node to end
// (or a stop) and returns kNodeEnded, as it does when a node ended meanwhile.
int WaitForCaller(int listener, const SignalSetup& signals, const EventLog& log,
                  std::string& from, bool canAnswer);

// A socket address as a caller would type it, the port after the colon.
std::string AddressText(const sockaddr* address, socklen_t length);

}  // namespace bbs

#endif

// The listening socket, and answering the next caller on any line.

#ifndef SLANGOR_TOOLS_BBS_LISTENER_H
#define SLANGOR_TOOLS_BBS_LISTENER_H

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

#include "bbs/caller.h"
#include "bbs/event_log.h"
#include "bbs/node_slots.h"
#include "bbs/signals.h"

namespace bbs {

// Listens on bind and port, closed on exec and nonblocking; where is the
// address actually bound ("127.0.0.1:2323", "[::1]:40000"). -1, logged, when
// that cannot be done.
int OpenListener(const std::string& bind, int port, const EventLog& log, std::string& where);

// Where callers come from, each -1 when the BBS has none: the telnet
// listener, and the BBS's end of the web gateway's handover channel with the
// gateway's pid. Both take their callers' nodes from slots. Troubles that
// come again with every caller (the BBS out of descriptors) are told in
// shortage, at most once a second.
struct CallerLines {
  int telnet = -1;
  int web = -1;
  pid_t webGateway = -1;
  NodeSlots* slots = nullptr;
  TroubleLog* shortage = nullptr;
};

// WaitForCaller's answers besides a caller.
const int kCallerAnswered = 0;
const int kNodeEnded = -2;  // a child process ended: the caller reaps it
const int kWebGone = -3;    // the web gateway has gone

// Waits for the next caller, telnet or web, and fills call; the caller holds
// a node of slots from then on. A telnet caller is only answered while a
// node is free: beyond the nodes, telnet callers wait their turn in the
// listen backlog. A web caller comes with the node the gateway took for it.
// -1 when a stop signal came first or listening failed.
int WaitForCaller(const CallerLines& lines, const SignalSetup& signals, const EventLog& log,
                  Call& call);

// A socket address as a caller would type it, the port after the colon.
std::string AddressText(const sockaddr* address, socklen_t length);

}  // namespace bbs

#endif

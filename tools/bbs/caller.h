// One caller's life on a node: login, drop file, door, farewell, hang-up.

#ifndef SLANGOR_TOOLS_BBS_CALLER_H
#define SLANGOR_TOOLS_BBS_CALLER_H

#include <string>

#include "bbs/event_log.h"
#include "bbs/options.h"
#include "bbs/signals.h"
#include "bbs/terminal.h"

namespace bbs {

// What the BBS is set up with, the same for every caller it serves.
struct BbsSetup {
  const Options& options;
  const SignalSetup& signals;
  const EventLog& log;
};

// A caller answered: the connected socket, blocking and closed on exec, and
// where the caller is. A web caller's socket is the BBS's end of the socket
// pair the web gateway relays (web_gateway.h): to the door it is a telnet
// caller's, but its door speaks UTF-8, which the page's terminal reads.
// With --web-direct the socket is the browser's own, its WebSocket
// handshake done: the door speaks WebSocket on it, and so does the BBS
// for its own lines and the close.
struct Call {
  int socket = -1;
  std::string from;
  bool web = false;
  bool webSocket = false;
};

// Serves the caller, the node-th since the BBS started, and hangs up; the
// result is the door's exit code, 128 + the signal that killed it (or that
// stopped the BBS before the door started), or 127 when the door never ran.
// terminal is put back after the door.
int ServeCaller(const BbsSetup& bbs, const SavedTerminal& terminal, const Call& call,
                unsigned long node);

}  // namespace bbs

#endif

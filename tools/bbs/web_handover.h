// The channel on which the web gateway hands the BBS its callers: a
// connected socket for each, the same as an answered telnet caller's, with
// the browser's address for the log. A local sequenced-packet socket pair:
// one message a caller, and the end of the channel when either side goes.

#ifndef SLANGOR_TOOLS_BBS_WEB_HANDOVER_H
#define SLANGOR_TOOLS_BBS_WEB_HANDOVER_H

#include <string>

namespace bbs {

// The line a web caller reads when there is no node for it, before the close.
inline const char* const kAllNodesBusy = "All nodes are busy; please call again later.";

// The two ends, closed on exec; false with error set otherwise.
bool OpenHandoverChannel(int ends[2], int& error);

// How a handed caller's socket carries the call.
enum class HandedAs {
  kTelnet,     // the gateway relays the browser as a telnet client
  kWebSocket,  // the browser's own connection, its WebSocket handshake done
};

// The gateway's side: hands socket over (the gateway may close its copy
// then). false when the BBS cannot take it now (the channel is full or gone).
bool HandOverCaller(int channel, int socket, const std::string& from,
                    HandedAs as = HandedAs::kTelnet);

// TakeHandedCaller's answers besides a socket.
const int kNoCallerHanded = -1;  // nothing waiting
const int kHandoverGone = -2;    // the gateway is gone
// A caller was handed over, but its socket could not be received (the BBS
// is out of descriptors): the node the gateway took for it is the BBS's to
// give back, and the relay sees the BBS hang up.
const int kCallerLost = -3;

// The BBS's side, never waiting: the next caller's socket (blocking, closed
// on exec) with from and as set, or one of the answers above (with from and
// as set for kCallerLost too).
int TakeHandedCaller(int channel, std::string& from, HandedAs& as);

}  // namespace bbs

#endif

// The web gateway: a process of the BBS's own that answers browsers. It
// serves the page and its assets, takes each WebSocket on /door as a caller,
// and relays it to the BBS, which serves the caller like any telnet caller.
//
// Why a process apart: the BBS waits for its doors (with one node it is
// itself the node, and the door runs on its terminal), and while it does,
// browsers must still get the page, and a caller beyond the nodes must hear
// at once that all nodes are busy. So the gateway runs an event loop of its
// own (Asio, one thread) over the web listener, every browser connection
// and every caller's relay, and never waits for a door. For each caller it
// makes a socket pair, hands one end to the BBS over the handover channel
// (web_handover.h) and relays between the other end and the WebSocket, as a
// telnet client (telnet_client.h). With --web-direct it hands over the
// browser's own connection instead, once the handshake is done, and the
// door speaks WebSocket on it: no process stands between the browser and
// the door, and each key costs no wake of the gateway. The nodes both take callers for are
// counted in memory they share (node_slots.h). The BBS keeps the door's
// side as it always was: drop file, door, farewell, hang-up.
//
// The gateway ends when the BBS closes its end of the channel (or dies),
// or on SIGTERM: it stops listening, lets the callers' connections finish
// their close for a few seconds, and exits. The sysop's terminal's signals
// (Ctrl-C, a hang-up) are left to the BBS, which passes the stop on to the
// doors and then closes the channel.

#ifndef SLANGOR_TOOLS_BBS_WEB_GATEWAY_H
#define SLANGOR_TOOLS_BBS_WEB_GATEWAY_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "bbs/event_log.h"
#include "bbs/node_slots.h"
#include "bbs/signals.h"
#include "bbs/web_assets.h"

namespace bbs {

struct WebGatewaySetup {
  const EventLog& log;
  const WebAssets& assets;
  // The names besides its own address and localhost that the page is
  // served under (web_routes.h).
  const std::vector<std::string>& hostNames;
  NodeSlots& slots;
  const SignalSetup& signals;
  int listener;  // the web listener, nonblocking, closed on exec
  int channel;   // the gateway's end of the handover channel
  // The BBS's stderr is the terminal its one node's doors draw on.
  bool quietConsole;
  // --web-direct: the browser's own socket goes to the BBS once the
  // handshake is done, and its door speaks WebSocket on it; no relay.
  bool direct;
};

// Forks the gateway. In the BBS it returns the gateway's pid, or -1 (logged)
// when there is none; the gateway closes notOurs (the BBS's own listener
// and end of the channel) and never returns.
pid_t StartWebGateway(const WebGatewaySetup& setup, const std::vector<int>& notOurs);

// From the BBS at its end: closes the BBS's end of the channel, gives the
// gateway time to finish the callers' last frames and closes, and reaps it
// (killing it if it overstays). A second stop signal cuts the wait short.
void StopWebGateway(pid_t gateway, int channel, const SignalSetup& signals, const EventLog& log);

}  // namespace bbs

#endif

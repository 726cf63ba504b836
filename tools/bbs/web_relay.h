// A web caller's WebSocket, once its handshake is done: relayed to the BBS's
// side of the caller's socket pair, or told that every node is busy, or
// that the BBS cannot take a call just now.
// Asio and Beast stay inside the web gateway's files.

#ifndef SLANGOR_TOOLS_BBS_WEB_RELAY_H
#define SLANGOR_TOOLS_BBS_WEB_RELAY_H

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <string>

#include "bbs/event_log.h"
#include "bbs/web_handover.h"
#include "bbs/web_relay_state.h"

namespace bbs {

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Sets the limits every caller's WebSocket has from its handshake on.
void SetWebSocketLimits(WebSocket& ws);

// Relays between ws and doorSide, the relay's end of the socket pair whose
// other end the BBS serves as the caller's connection, until either side
// is gone; ended is called once, when the relay has let both go.
void StartRelay(WebSocket ws, int doorSide, const std::string& from, const EventLog& log,
                std::function<void()> ended);

// Sends kAllNodesBusy and closes with 1013 (try again later).
void RefuseBusy(WebSocket ws, const std::string& from, const EventLog& log,
                std::function<void()> ended);

// The line a web caller reads when nodes may be free but the call cannot
// reach the BBS (the gateway is out of descriptors, say), before the close.
inline const char* const kCannotTakeACall =
    "The BBS cannot take a call just now; please call again later.";

// Sends kCannotTakeACall and closes with 1013 (try again later), its reason
// "the BBS cannot take a call just now" rather than the busy nodes'.
void RefuseCannotTake(WebSocket ws, std::function<void()> ended);

}  // namespace bbs

#endif

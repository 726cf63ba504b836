// The few WebSocket frames the BBS itself sends on a browser's connection it
// handed to the door whole (--web-direct): the line after the door (or the
// refusal) and the close. Server frames, so unmasked; each final and whole.

#ifndef SLANGOR_TOOLS_BBS_WEB_FRAMES_H
#define SLANGOR_TOOLS_BBS_WEB_FRAMES_H

#include <cstdint>
#include <string>

namespace bbs {

// The close codes the BBS sends.
const uint16_t kNormalClosure = 1000;
const uint16_t kGoingAway = 1001;
const uint16_t kTryAgainLater = 1013;

// A binary frame holding payload, its length in the shortest form: the
// page writes binary messages to its terminal as bytes, as it does the door's.
std::string WebSocketBinaryFrame(const std::string& payload);

// A close frame with the status code and a reason (cut to the 123 bytes a
// control frame has room for).
std::string WebSocketCloseFrame(uint16_t code, const std::string& reason);

// The BBS's last line to a caller as the bytes for its connection: the line
// and CR LF, and on a WebSocket as a frame followed by the close with code
// and reason.
std::string LastLineBytes(const std::string& line, bool webSocket, uint16_t code,
                          const std::string& reason);

}  // namespace bbs

#endif

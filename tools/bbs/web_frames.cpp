/*
 * Builds whole frames as byte strings: the public functions choose opcode and payload, and Frame
 * puts the header in front.
 */
#include "bbs/web_frames.h"

namespace bbs {
namespace {

std::string Frame(uint8_t opcode, const std::string& payload) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
  const uint64_t n = payload.size();
  // A payload of 5 bytes has the length byte 5; 300 gives 126, 1, 44; 70000 gives 127 and eight
  // bytes, highest first.
  if (n < 126) {
    frame += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  return frame + payload;
}

}  // namespace

std::string WebSocketBinaryFrame(const std::string& payload) { return Frame(0x2, payload); }

std::string WebSocketCloseFrame(uint16_t code, const std::string& reason) {
  std::string payload;
  // The code goes first, high byte before low: 1000 becomes 3, 232. With 123 bytes of reason the
  // payload is at most 125, still a one-byte length.
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  payload += reason.substr(0, 123);
  return Frame(0x8, payload);
}

std::string LastLineBytes(const std::string& line, bool webSocket, uint16_t code,
                          const std::string& reason) {
  if (!webSocket) return line + "\r\n";
  return WebSocketBinaryFrame(line + "\r\n") + WebSocketCloseFrame(code, reason);
}

}  // namespace bbs

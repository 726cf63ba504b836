// The channel over a browser's socket that the BBS's web gateway has
// already upgraded to a WebSocket: the door speaks the framing itself, so
// that no relay sits between the browser and the door. It is the telnet
// channel's socket machinery (workers, loss detection, send passes and
// their bookkeeping) with the wire protocol swapped: frames in, frames out,
// no telnet at all.
//
// The door is the server end: every frame the browser sends must be masked,
// and the door's own are not. The caller's key bytes are the payloads of
// text, binary and continuation frames, exactly as they come; a ping is
// answered with a pong of the same payload, a pong is ignored, a close
// frame is the caller hanging up. Anything else the protocol forbids fails
// the connection: the door answers with close 1002 and the call ends as a
// lost connection, with what was wrong in its error text.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/telnet.h"

namespace slangor {

constexpr uint8_t WebSocketContinuation = 0x0;
constexpr uint8_t WebSocketText = 0x1;
constexpr uint8_t WebSocketBinary = 0x2;
constexpr uint8_t WebSocketClose = 0x8;
constexpr uint8_t WebSocketPing = 0x9;
constexpr uint8_t WebSocketPong = 0xA;
constexpr uint8_t WebSocketFinal = 0x80;
constexpr uint8_t WebSocketMasked = 0x80;
// A control frame's payload is never longer (and never fragmented).
constexpr int32_t WebSocketControlLimit = 125;
// The longest header of an unmasked frame: two bytes and a 64-bit length.
constexpr int32_t WebSocketLongestHeader = 10;
// Close codes the door sends.
constexpr uint16_t WebSocketNormalClosure = 1000;
constexpr uint16_t WebSocketProtocolError = 1002;

// What the receiving side makes of the frames besides the caller's bytes.
class WebSocketPeerEvents {
 public:
  virtual ~WebSocketPeerEvents() = default;
  // A ping came whole; payload holds its n bytes (at most the control limit).
  virtual void Ping(const uint8_t* payload, int32_t n) = 0;
  // The browser closed: its status code, or 1005 when the frame had none.
  virtual void Closed(uint16_t code) = 0;
  // The browser broke the protocol; why says how, in words.
  virtual void Failed(const char* why) = 0;
};

// What the reading side remembers from one receive to the next: where in a
// frame the stream stands, the part of a header or mask key a receive cut
// off, what is left of the payload, and whether a fragmented message is
// open. Payloads are never kept (only a control frame's, up to 125 bytes),
// so a frame of any length needs no room of its own.
struct WebSocketReadState {
  enum class Phase : uint8_t { First, Second, Length, Mask, Payload, Over };

  Phase phase = Phase::First;
  uint8_t first = 0;        // FIN, reserved bits and opcode of the frame under way
  uint8_t lengthBytes = 0;  // the extended length's size: 2 or 8
  uint8_t fieldAt = 0;      // bytes of the length or mask key taken so far
  uint8_t mask[4] = {};
  uint8_t maskAt = 0;  // the payload byte's place in the mask key
  uint64_t left = 0;   // payload bytes still to come
  bool messageOpen = false;
  uint8_t control[WebSocketControlLimit] = {};
  int32_t controlLength = 0;
};

// Reads n received bytes of frames and writes the caller's bytes to out,
// which may be in itself (they never outgrow what came in). Events go to
// events as they come; after a close or a failure nothing more is read.
// Returns the count of the caller's bytes.
int32_t WebSocketReadBytes(WebSocketReadState& state, const uint8_t* in, int32_t n, uint8_t* out,
                           WebSocketPeerEvents& events);

// Writes the header of an unmasked, final frame of the opcode with a
// payload of length bytes, in the shortest length form; returns its size.
int32_t WebSocketFrameHeader(uint8_t opcode, uint64_t length, uint8_t* out);

class WebSocketChannel : public TelnetChannel {
 public:
  WebSocketChannel() = default;
  // A connection the door failed, or one it leaves with half a frame
  // unsent, is shut down: what the BBS sends after the door would reach
  // the browser as garbage otherwise.
  ~WebSocketChannel() override;

 protected:
  void Announce() override {}
  int32_t TakeReceived(uint8_t* area, int32_t n, bool& answered) override;
  bool SendOwed(bool fromDoor) override;
  bool OutputAllowed() override { return !FailSeen.load(); }
  int32_t WireForm(const uint8_t* source, int32_t n, const uint8_t*& wire) override;
  int32_t SentSource(const uint8_t* source, int32_t n, int32_t m, int32_t w) override;
  int32_t DoorSendDirect(const uint8_t* data, int32_t n) override;

 private:
  class Events;

  // Frames the n bytes into SendWork; returns the frame's size.
  int32_t Frame(const uint8_t* data, int32_t n);

  // The receiving side only.
  WebSocketReadState ReadState;
  // Set by the receiving side when the browser broke the protocol, before
  // the close 1002 is queued: no frame of the door's may follow that close.
  std::atomic<bool> FailSeen{false};
  // Send passes only (under SendTurn): the rest of a frame a short send
  // began, in SendWork from OwedFrom to OwedTo. Nothing else may go out
  // before it, or the browser would read another frame's header as payload.
  int32_t OwedFrom = 0;
  int32_t OwedTo = 0;
};

}  // namespace slangor

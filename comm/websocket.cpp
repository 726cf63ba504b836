#include "comm/websocket.h"

#include <cstring>

#include "platform/sockets.h"

namespace slangor {

namespace {

using Phase = WebSocketReadState::Phase;

bool IsControl(uint8_t opcode) { return (opcode & 0x8) != 0; }

// The checks of a frame's first byte; null when it is a frame the door takes.
const char* FirstByteFault(const WebSocketReadState& state, uint8_t b) {
  const uint8_t opcode = b & 0x0F;
  // No extension was agreed in the handshake, so no reserved bit has a meaning.
  if ((b & 0x70) != 0) return "a reserved bit set without an extension";
  switch (opcode) {
    case WebSocketContinuation:
      if (!state.messageOpen) return "a continuation frame without a message to continue";
      return nullptr;
    case WebSocketText:
    case WebSocketBinary:
      if (state.messageOpen) return "a new message inside a fragmented one";
      return nullptr;
    case WebSocketClose:
    case WebSocketPing:
    case WebSocketPong:
      if ((b & WebSocketFinal) == 0) return "a fragmented control frame";
      return nullptr;
    default: return "an unknown opcode";
  }
}

}  // namespace

int32_t WebSocketReadBytes(WebSocketReadState& state, const uint8_t* in, int32_t n, uint8_t* out,
                           WebSocketPeerEvents& events) {
  int32_t kept = 0;
  int32_t i = 0;
  auto fail = [&](const char* why) {
    state.phase = Phase::Over;
    events.Failed(why);
  };
  // The frame's payload has all come: a data frame leaves its message open
  // unless it was the last; a control frame is acted on.
  auto frameDone = [&]() {
    state.phase = Phase::First;
    const uint8_t opcode = state.first & 0x0F;
    if (!IsControl(opcode)) {
      state.messageOpen = (state.first & WebSocketFinal) == 0;
      return;
    }
    if (opcode == WebSocketPing) {
      events.Ping(state.control, state.controlLength);
    } else if (opcode == WebSocketClose) {
      if (state.controlLength == 1) {
        fail("a close frame with a one-byte status");
        return;
      }
      const uint16_t code = state.controlLength >= 2
                                ? uint16_t(state.control[0] << 8 | state.control[1])
                                : uint16_t(1005);
      state.phase = Phase::Over;
      events.Closed(code);
    }
  };
  // The header is whole: the payload follows, unless there is none.
  auto headerDone = [&]() {
    state.maskAt = 0;
    state.controlLength = 0;
    state.phase = Phase::Payload;
    if (state.left == 0) frameDone();
  };

  while (i < n && state.phase != Phase::Over) {
    const uint8_t b = in[i];
    switch (state.phase) {
      case Phase::First:
        if (const char* why = FirstByteFault(state, b)) {
          fail(why);
          break;
        }
        state.first = b;
        state.phase = Phase::Second;
        ++i;
        break;
      case Phase::Second: {
        ++i;
        if ((b & WebSocketMasked) == 0) {
          fail("an unmasked frame");
          break;
        }
        const uint8_t length = b & 0x7F;
        if (IsControl(state.first & 0x0F) && length > WebSocketControlLimit) {
          fail("a control frame over 125 bytes");
          break;
        }
        state.fieldAt = 0;
        state.left = 0;
        if (length < 126) {
          state.left = length;
          state.phase = Phase::Mask;
        } else {
          state.lengthBytes = length == 126 ? 2 : 8;
          state.phase = Phase::Length;
        }
        break;
      }
      case Phase::Length:
        ++i;
        if (state.fieldAt == 0 && state.lengthBytes == 8 && (b & 0x80) != 0) {
          fail("a 64-bit length with its top bit set");
          break;
        }
        state.left = state.left << 8 | b;
        if (++state.fieldAt == state.lengthBytes) {
          state.fieldAt = 0;
          state.phase = Phase::Mask;
        }
        break;
      case Phase::Mask:
        ++i;
        state.mask[state.fieldAt] = b;
        if (++state.fieldAt == 4) headerDone();
        break;
      case Phase::Payload: {
        // As much of the payload as this receive holds, unmasked on the way.
        const uint64_t here = uint64_t(n - i);
        const int32_t take = int32_t(state.left < here ? state.left : here);
        const bool control = IsControl(state.first & 0x0F);
        uint8_t* to = control ? state.control + state.controlLength : out + kept;
        for (int32_t k = 0; k < take; ++k) {
          to[k] = uint8_t(in[i + k] ^ state.mask[state.maskAt]);
          state.maskAt = uint8_t((state.maskAt + 1) & 3);
        }
        if (control) {
          state.controlLength += take;
        } else {
          kept += take;
        }
        i += take;
        state.left -= uint64_t(take);
        if (state.left == 0) frameDone();
        break;
      }
      case Phase::Over: break;
    }
  }
  return kept;
}

int32_t WebSocketFrameHeader(uint8_t opcode, uint64_t length, uint8_t* out) {
  out[0] = uint8_t(WebSocketFinal | opcode);
  if (length < 126) {
    out[1] = uint8_t(length);
    return 2;
  }
  if (length <= 0xFFFF) {
    out[1] = 126;
    out[2] = uint8_t(length >> 8);
    out[3] = uint8_t(length);
    return 4;
  }
  out[1] = 127;
  for (int k = 0; k < 8; ++k) out[2 + k] = uint8_t(length >> (56 - 8 * k));
  return 10;
}

// The receiving side's answers: a pong for each ping, the end of the call
// for a close or a failure.
class WebSocketChannel::Events : public WebSocketPeerEvents {
 public:
  explicit Events(WebSocketChannel& channel) : channel_(channel) {}

  void Ping(const uint8_t* payload, int32_t n) override {
    uint8_t frame[WebSocketLongestHeader + WebSocketControlLimit];
    const int32_t h = WebSocketFrameHeader(WebSocketPong, uint64_t(n), frame);
    std::memcpy(frame + h, payload, std::size_t(n));
    if (channel_.QueueReply(frame, h + n)) answered = true;
  }

  void Closed(uint16_t code) override {
    // A hang-up. The door does not answer the close itself: the BBS sends
    // its farewell and then the closing frame once the door has ended, and
    // a frame of the BBS's after a close of the door's would break the
    // protocol in turn.
    channel_.LoseCarrierBecause(Text("WebSocket: the browser closed the connection (") +
                                IntToStr(code) + Text(")"));
  }

  void Failed(const char* why) override {
    channel_.FailSeen.store(true);
    uint8_t frame[4];
    WebSocketFrameHeader(WebSocketClose, 2, frame);
    frame[2] = uint8_t(WebSocketProtocolError >> 8);
    frame[3] = uint8_t(WebSocketProtocolError & 0xFF);
    if (channel_.QueueReply(frame, 4)) answered = true;
    channel_.LoseCarrierBecause(Text("WebSocket: the browser sent ") + Text(why) +
                                Text(": closed with 1002"));
  }

  bool answered = false;

 private:
  WebSocketChannel& channel_;
};

WebSocketChannel::~WebSocketChannel() {
  // The workers first: after them nothing else sends on the socket.
  StopWorkers();
  if (Socket == -1) return;
  if (FailSeen.load() || OwedTo > OwedFrom) platform::SocketShutdown(Socket);
}

int32_t WebSocketChannel::TakeReceived(uint8_t* area, int32_t n, bool& answered) {
  Events events(*this);
  const int32_t kept = WebSocketReadBytes(ReadState, area, n, area, events);
  answered = events.answered;
  return kept;
}

int32_t WebSocketChannel::Frame(const uint8_t* data, int32_t n) {
  uint8_t* work = SendWork.get();
  const int32_t h = WebSocketFrameHeader(WebSocketBinary, uint64_t(n), work);
  std::memcpy(work + h, data, std::size_t(n));
  return h + n;
}

bool WebSocketChannel::SendOwed(bool fromDoor) {
  if (OwedTo == OwedFrom) return true;
  const int32_t w = Send(SendWork.get() + OwedFrom, OwedTo - OwedFrom, fromDoor);
  const int32_t code = platform::LastSocketError();
  if (w > 0) OwedFrom += w;
  if (OwedFrom == OwedTo) {
    OwedFrom = OwedTo = 0;
    return true;
  }
  SendAgainAfter(w, code);
  return false;
}

int32_t WebSocketChannel::WireForm(const uint8_t* source, int32_t n, const uint8_t*& wire) {
  wire = SendWork.get();
  return Frame(source, n);
}

int32_t WebSocketChannel::SentSource(const uint8_t* /*source*/, int32_t n, int32_t m, int32_t w) {
  // Once the frame has begun, its whole payload is committed: it is done
  // with as far as the queue goes, and its rest is owed ahead of anything
  // else (a purge cannot take back what the header promised).
  OwedFrom = w;
  OwedTo = m;
  return n;
}

int32_t WebSocketChannel::DoorSendDirect(const uint8_t* data, int32_t n) {
  // The frame is made in the worker's area (the send pass owns it under
  // SendTurn, as this does); before the worker has made it, the block is
  // queued as any other. The door's gathered blocks fit it whole, so that a
  // page goes out from this thread as the telnet channel's does, with no
  // hand-over of a block's rest to the worker.
  if (!SendWork || OwedTo > OwedFrom || StopRequested.load()) return 0;
  if (!SendReplies(true) || !OutputAllowed()) return 0;
  constexpr int32_t room = SendWorkRoom - WebSocketLongestHeader;
  const int32_t chunk = n < room ? n : room;
  const int32_t m = Frame(data, chunk);
  const int32_t w = Send(SendWork.get(), m, true);
  if (w == m) return chunk;
  const int32_t code = platform::LastSocketError();
  if (w > 0) SentSource(data, chunk, m, w);
  SendAgainAfter(w, code);
  return w > 0 ? chunk : 0;
}

}  // namespace slangor

// The channel over a caller's TCP socket. It speaks just enough telnet to
// keep the byte stream clean: 255 is doubled on the way out, commands are
// taken out of what arrives, DO, DONT, WILL and WONT are answered, and at
// opening the door says it will echo and send eight-bit data.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "comm/queued_channel.h"
#include "platform/threads.h"

namespace slangor {

constexpr uint8_t TelnetIac = 255;
constexpr uint8_t TelnetDont = 254;
constexpr uint8_t TelnetDo = 253;
constexpr uint8_t TelnetWont = 252;
constexpr uint8_t TelnetWill = 251;
constexpr uint8_t TelnetSb = 250;
constexpr uint8_t TelnetSe = 240;
constexpr uint8_t TelnetOptionBinary = 0;
constexpr uint8_t TelnetOptionEcho = 1;
constexpr uint8_t TelnetOptionSuppressGoAhead = 3;

// The door does echo and eight-bit data, and it never sends GA, so going
// ahead suppressed costs it nothing; nothing else.
inline bool TelnetDoorWants(uint8_t option) {
  return option == TelnetOptionBinary || option == TelnetOptionEcho ||
         option == TelnetOptionSuppressGoAhead;
}

// Of the client's own options the door takes only eight-bit data: the keys
// it reads are eight-bit (code page 437, UTF-8). Window size, terminal type,
// environment and the rest it has no use for.
inline bool TelnetDoorTakesFromPeer(uint8_t option) { return option == TelnetOptionBinary; }

// The longest subnegotiation taken out of the stream. A caller's client
// sends a few dozen bytes at most (window size, terminal type); one whose
// IAC SE never comes would otherwise swallow every key that follows.
constexpr int32_t TelnetSubnegotiationLimit = 512;
// Answers the door gives about one option in a whole call. A client that
// keeps the rules needs two or three; a peer that takes every answer for a
// new request would otherwise keep both sides talking for ever.
constexpr uint8_t TelnetAnswersPerOption = 4;

// What the receiving side remembers from one receive to the next: a command
// or subnegotiation the end of a receive cut off, whether the last data byte
// was a CR, and where the door's side of each option stands.
struct TelnetFilterState {
  enum class Phase : uint8_t { Data, Command, Request, PeerOption, Sub, SubIac };
  // The door's side of an option: off, offered (WILL sent, not answered yet)
  // or in force.
  enum OptionState : uint8_t { OptionOff, OptionOffered, OptionOn };

  // Echo and eight-bit data are offered when the channel opens.
  TelnetFilterState();

  // The reply to DO or DONT option, or 0 for none: a request for the state
  // the option is already in, and the peer's answer to the door's offer, are
  // not answered; a stop is always agreed to (WONT).
  uint8_t Answer(uint8_t command, uint8_t option);
  // The reply to the client's WILL or WONT option, or 0 for none: an offer
  // of what the door takes is accepted (DO), any other refused (DONT); a
  // stop of what was in force is agreed to (DONT); an offer of what is in
  // force already, and a WONT of what is off, are not answered. Replies
  // count against the same bound as those to DO and DONT.
  uint8_t AnswerPeer(uint8_t command, uint8_t option);

  Phase phase = Phase::Data;
  // DO, DONT, WILL or WONT, while its option byte is awaited.
  uint8_t request = 0;
  // Bytes taken so far by the subnegotiation under way.
  int32_t subLength = 0;
  uint8_t options[256] = {};
  // The client's side of each option: true while in force.
  bool peerOptions[256] = {};
  uint8_t answers[256] = {};
};

// The byte after an IAC (also one inside a subnegotiation that is not SE
// or IAC); a doubled 255 is data and goes to out[kept].
inline void TelnetCommandByte(TelnetFilterState& state, uint8_t b, uint8_t* out, int32_t& kept) {
  using Phase = TelnetFilterState::Phase;
  if (b == TelnetIac) {
    out[kept++] = b;
    state.phase = Phase::Data;
  } else if (b == TelnetDo || b == TelnetDont) {
    state.request = b;
    state.phase = Phase::Request;
  } else if (b == TelnetWill || b == TelnetWont) {
    state.request = b;
    state.phase = Phase::PeerOption;
  } else if (b == TelnetSb) {
    state.subLength = 0;
    state.phase = Phase::Sub;
  } else {
    // Every other command is two bytes.
    state.phase = Phase::Data;
  }
}

// Takes the telnet commands out of n received bytes and writes the data to
// out, which may be in itself (the data never outgrows what came in).
// reply(command, option) is called with the answer to each DO, DONT, WILL
// and WONT that gets one. IAC SB ... IAC SE
// goes whole (IAC IAC inside it included), unless it outgrows the limit: then
// what follows is data again. An IAC inside it followed by a command other
// than SE ends it too, and the command is taken as a command.
// Clients send Enter as CR LF or CR NUL; both pass as data, and the door's
// key fetch takes the pair as one Enter, as it does on every kind of line.
// Returns the data count.
template <typename Reply>
int32_t TelnetFilterBytes(TelnetFilterState& state, const uint8_t* in, int32_t n, uint8_t* out,
                          Reply&& reply) {
  using Phase = TelnetFilterState::Phase;
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    switch (state.phase) {
      case Phase::Data:
        if (b == TelnetIac)
          state.phase = Phase::Command;
        else
          out[kept++] = b;
        break;
      case Phase::Command: TelnetCommandByte(state, b, out, kept); break;
      case Phase::Request:
        if (const uint8_t answer = state.Answer(state.request, b)) reply(answer, b);
        state.phase = Phase::Data;
        break;
      case Phase::PeerOption:
        if (const uint8_t answer = state.AnswerPeer(state.request, b)) reply(answer, b);
        state.phase = Phase::Data;
        break;
      case Phase::Sub:
      case Phase::SubIac:
        if (++state.subLength > TelnetSubnegotiationLimit) {
          // Too long to be a subnegotiation: this byte and the rest are data.
          state.phase = Phase::Data;
          --i;
          break;
        }
        if (state.phase == Phase::Sub) {
          if (b == TelnetIac) state.phase = Phase::SubIac;
        } else if (b == TelnetSe) {
          state.phase = Phase::Data;
        } else if (b == TelnetIac) {
          state.phase = Phase::Sub;
        } else {
          TelnetCommandByte(state, b, out, kept);
        }
        break;
    }
  }
  return kept;
}

// Doubles every 255 of the n bytes into out (room for 2 n); returns the count.
int32_t TelnetEscape(const uint8_t* in, int32_t n, uint8_t* out);

// After sent bytes of the escaped form of the n bytes went out: how many of
// the n bytes are done with. A 255 whose first half went out and whose
// second did not counts as done, with secondHalfOwed set: only that one byte
// may follow, or the peer would see a command or a doubled 255 too many.
int32_t TelnetSentSourceBytes(const uint8_t* in, int32_t n, int32_t sent, bool& secondHalfOwed);

// The socket channel: the telnet wire protocol on the socket workers, loss
// detection and send passes. A kind with another wire protocol on the same
// machinery (WebSocketChannel) replaces the hooks under "The wire protocol".
class TelnetChannel : public QueuedChannel {
 public:
  TelnetChannel();
  // Ends the workers; the socket is never closed here, it is the BBS's.
  ~TelnetChannel() override;

  void OpenOnHandle(int32_t handle) override;
  bool OpenPort(int32_t port, int32_t speed, uint8_t dataBits, char parity,
                uint8_t stopBits) override;
  bool OpenPortNumber(int32_t port) override;
  void GetModemStatus(uint8_t& lineStatus, uint8_t& modemStatus) override;
  void SetLine(int32_t speed, char parity, uint8_t dataBits, uint8_t stopBits) override;
  int32_t GetSpeed() override;
  void SetDtr(bool on) override;
  bool CharAvailable() override;
  bool Carrier() override;
  int32_t GetHandle() override;
  void Close() override;
  void Resume(bool reopen) override;

  // The workers' loops. The door's worker procedures call these on the
  // worker threads; the parameter is not used.
  void ReceiveLoop(void* parameter);
  void SendLoop(void* parameter);

  // The error text, when the peer's own doing ended the connection; the
  // transfer errors' texts say only where a transfer failed.
  Text LossReason() override { return LossIsPeers.load() ? ErrorText : Text(); }

  // False for good once the peer closed the connection or a receive failed.
  std::atomic<bool> CarrierUp{true};
  // Taken by the first worker to find the connection lost: both workers can
  // find it at once, and only one may write the error text.
  std::atomic<bool> LossRecorded{false};
  // Set before the carrier goes when the error text is the peer's doing.
  std::atomic<bool> LossIsPeers{false};
  int32_t Socket = -1;
  // The socket's coalescing setting before the door turned it off (-1: no TCP
  // socket, nothing changed), given back when the channel goes.
  int SavedNoDelay = -1;
  // The socket's holding of part-filled packets as the BBS handed it over
  // (-1: the socket has no such setting, and the channel never holds). A
  // socket found holding is let go at opening, or every echo would wait
  // for the system to give up holding it; it gets the setting back when
  // the channel goes, as it does a page cut short while holding.
  int SavedHold = -1;

  // The socket library is started at most once per process.
  static bool SocketLibraryStarted;

 protected:
  // The wire protocol. Announce: what goes out at opening, before the
  // workers start. TakeReceived: the caller's bytes out of n received ones,
  // in place; answered says a reply was queued (QueueReply). SendOwed: the
  // rest of what a short send cut off, first in every pass; false while
  // some of it is still unsent. OutputAllowed: whether the door's output may
  // still go. WireForm: the n queued bytes as they go on the wire (wire may
  // stay source); returns the wire count m. SentSource: after a short send
  // of w of the m wire bytes, how many of the n are done with, noting what
  // is owed. All but TakeReceived run under SendTurn.
  virtual void Announce();
  virtual int32_t TakeReceived(uint8_t* area, int32_t n, bool& answered);
  virtual bool SendOwed(bool fromDoor);
  virtual bool OutputAllowed() { return true; }
  virtual int32_t WireForm(const uint8_t* source, int32_t n, const uint8_t*& wire);
  virtual int32_t SentSource(const uint8_t* source, int32_t n, int32_t m, int32_t w);

  // Queues n bytes for the peer, whole or not at all (false: no room).
  bool QueueReply(const uint8_t* bytes, int32_t n);
  void LoseCarrier(const char* message, int32_t code);
  // The same for a loss the peer's own doing explains (what it sent, or
  // that it closed): text is the error text, and the call log's reason.
  void LoseCarrierBecause(const Text& text);
  bool SendReplies(bool fromDoor);
  int32_t Send(const uint8_t* area, int32_t n, bool fromDoor);
  int32_t DoorSendDirect(const uint8_t* data, int32_t n) override;
  void SendAgainAfter(int32_t result, int32_t code);

  // Send passes only (under SendTurn): the queue's bytes escaped (twice
  // their count at most), or a block framed with its header.
  std::unique_ptr<uint8_t[]> SendWork;
  static constexpr int32_t SendWorkRoom = 2 * ChannelBufferSize + 16;

 private:
  static constexpr int32_t ReceiveChunk = 1024;
  static constexpr int32_t ReplyRoom = 1024;

  static bool StartSocketLibrary(int32_t& code);
  void SendOptionReply(uint8_t command, uint8_t option);
  void QueueOptionReply(uint8_t command, uint8_t option);
  void ReceivePass();
  // One receive into the queue's free space (at most ReceiveChunk), its
  // commands taken out and answered. From the door's thread (fromDoor) it
  // never waits, and the answers go out on that thread when no send is in
  // flight. True when bytes came off the device.
  bool Receive(bool fromDoor);
  bool DoorReceivePass(uint32_t waitMs) override;
  // True when it took bytes off the queue. From the door's thread
  // (fromDoor) no send waits for room. Under SendTurn.
  bool SendPass(bool fromDoor);
  void DoorSendPass() override;
  bool HoldDevice(bool on) override;

  // Whoever receives: the receiving worker, or (DoorReceives) the door's thread.
  TelnetFilterState FilterState;

  // Answers to the client's option commands, queued by the receiving side
  // and written by a send pass, so that only the holder of SendTurn ever
  // writes to the socket once the workers run: a second writer could land
  // between the two halves of a doubled 255. An answer that finds the queue full is dropped; a
  // peer that sends so many requests without reading is not owed them.
  platform::Lock ReplyLock;
  uint8_t ReplyQueue[ReplyRoom] = {};
  int32_t ReplyQueued = 0;

  // Send passes only (under SendTurn).
  uint8_t ReplyOut[ReplyRoom] = {};
  int32_t ReplyOutCount = 0;
  bool SecondHalfOwed = false;
};

}  // namespace slangor

// The channel over a caller's TCP socket. It speaks just enough telnet to
// keep the byte stream clean: 255 is doubled on the way out, commands are
// taken out of what arrives, DO and DONT are answered, and at opening the
// door says it will echo and send eight-bit data.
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
constexpr uint8_t TelnetOptionBinary = 0;
constexpr uint8_t TelnetOptionEcho = 1;

// The door does echo and eight-bit data and nothing else: it agrees to those
// two whether asked to start or to stop, and refuses every other option.
inline uint8_t TelnetAnswer(uint8_t option) {
  return option == TelnetOptionBinary || option == TelnetOptionEcho ? TelnetWill : TelnetWont;
}

// What the receiving side remembers from one receive to the next: a command
// the end of a receive cut in two, and whether the last data byte was a CR.
struct TelnetFilterState {
  enum class Phase : uint8_t { Data, Command, Option };
  Phase phase = Phase::Data;
  bool afterCr = false;
};

// Takes the telnet commands out of n received bytes and writes the data to
// out, which may be in itself (the data never outgrows what came in).
// reply(command, option) is called with the answer to each DO and DONT.
// Clients send Enter as CR LF or CR NUL; the door wants the CR alone, so the
// one LF or NUL right after a CR is dropped. Returns the data count.
template <typename Reply>
int32_t TelnetFilterBytes(TelnetFilterState& state, const uint8_t* in, int32_t n, uint8_t* out,
                          Reply&& reply) {
  using Phase = TelnetFilterState::Phase;
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    switch (state.phase) {
      case Phase::Data:
        if (b == TelnetIac) {
          state.phase = Phase::Command;
        } else if (state.afterCr && (b == '\n' || b == 0)) {
          state.afterCr = false;
        } else {
          out[kept++] = b;
          state.afterCr = b == '\r';
        }
        break;
      case Phase::Command:
        if (b == TelnetIac) {
          out[kept++] = b;
          state.afterCr = false;
          state.phase = Phase::Data;
        } else if (b == TelnetDo || b == TelnetDont) {
          state.phase = Phase::Option;
        } else {
          // Any other command is two bytes; what follows is data again, the
          // option byte of WILL and WONT included.
          state.phase = Phase::Data;
        }
        break;
      case Phase::Option:
        reply(TelnetAnswer(b), b);
        state.phase = Phase::Data;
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

  // False for good once the peer closed the connection or a receive failed.
  std::atomic<bool> CarrierUp{true};
  int32_t Socket = -1;
  // The socket's coalescing setting before the door turned it off (-1: no TCP
  // socket, nothing changed), given back when the channel goes.
  int SavedNoDelay = -1;

  // The socket library is started at most once per process.
  static bool SocketLibraryStarted;

 private:
  static constexpr int32_t ReceiveChunk = 1024;
  static constexpr int32_t ReplyRoom = 1024;
  // Empty looks at the queue the sending worker makes before it sleeps.
  static constexpr int SendLingerPasses = 64;
  // While output keeps coming, the sending worker waits for this much before
  // it sends, so that a page goes out in large sends.
  static constexpr int32_t SendBatch = 16384;

  static bool StartSocketLibrary(int32_t& code);
  void SendOptionReply(uint8_t command, uint8_t option);
  void QueueOptionReply(uint8_t command, uint8_t option);
  void LoseCarrier(const char* message, int32_t code);
  void ReceivePass();
  // True when it took bytes off the queue.
  bool SendPass();
  bool SendReplies();
  void SendAgainAfter(int32_t result, int32_t code);

  // Receiving worker only.
  TelnetFilterState FilterState;

  // Answers to DO and DONT, queued by the receiving worker and written by
  // the sending worker, so that only one thread ever writes to the socket
  // once the workers run: a second writer could land between the two halves
  // of a doubled 255. An answer that finds the queue full is dropped; a
  // peer that sends so many requests without reading is not owed them.
  platform::Lock ReplyLock;
  uint8_t ReplyQueue[ReplyRoom] = {};
  int32_t ReplyQueued = 0;

  // Sending worker only.
  std::unique_ptr<uint8_t[]> SendWork;
  uint8_t ReplyOut[ReplyRoom] = {};
  int32_t ReplyOutCount = 0;
  bool SecondHalfOwed = false;
};

}  // namespace slangor

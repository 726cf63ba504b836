// The base behaviours every channel kind inherits.
#include "comm/channel.h"
#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace slangor {
namespace {

// A channel whose send-queue fill and carrier follow a script; it records
// what the base operations ask of it.
class ScriptedChannel : public CommChannel {
 public:
  std::vector<int32_t> OutUsedScript;  // one entry per GetBufferStatus; the last repeats
  bool CarrierScript = true;
  int StatusCalls = 0;
  int CarrierCalls = 0;
  std::vector<std::vector<uint8_t>> Blocks;

  void RecordError(const char* message, int32_t code) { SetErrorText(message, code); }

  void GetBufferStatus(int32_t& inFree, int32_t& outFree, int32_t& inUsed,
                       int32_t& outUsed) override {
    // The number of calls so far picks the entry, and calls past the end stay on the last one. The
    // script needs at least one entry before the first call, since size minus one of an empty
    // vector wraps to a huge index.
    const std::size_t i = std::size_t(StatusCalls) < OutUsedScript.size()
                              ? std::size_t(StatusCalls)
                              : OutUsedScript.size() - 1;
    ++StatusCalls;
    outUsed = OutUsedScript[i];
    outFree = 32768 - outUsed;
    inUsed = 0;
    inFree = 32768;
  }
  bool Carrier() override {
    ++CarrierCalls;
    return CarrierScript;
  }
  void SendBlock(const uint8_t* data, int32_t length, int32_t& written) override {
    // The bytes are copied because the caller's memory need not outlast the call. The whole length
    // is reported as written, so no rest is left for a second send.
    Blocks.emplace_back(data, data + length);
    written = length;
  }

  void OpenOnHandle(int32_t) override {}
  bool OpenPort(int32_t, int32_t, uint8_t, char, uint8_t) override { return false; }
  bool OpenPortNumber(int32_t) override { return false; }
  void GetModemStatus(uint8_t&, uint8_t&) override {}
  void SetLine(int32_t, char, uint8_t, uint8_t) override {}
  int32_t GetSpeed() override { return 0; }
  void SetDtr(bool) override {}
  bool CharAvailable() override { return false; }
  bool ReadyToSend(int32_t) override { return false; }
  uint8_t GetChar() override { return 0; }
  bool SendChar(uint8_t) override { return false; }
  int32_t GetHandle() override { return -1; }
  void Close() override {}
  void ReadBlock(uint8_t*, int32_t, int32_t& got) override { got = 0; }
  void PurgeOutput() override {}
  void PurgeInput() override {}
  void Suspend(bool) override {}
  void Resume(bool) override {}
  void SetWorkers(WorkerProc, WorkerProc) override {}
};

// The idle procedure is passed as a plain function pointer and cannot carry a counter of its own,
// so the count is global and each test that reads it sets it to zero first.
int g_idleCalls = 0;
void CountIdle() { ++g_idleCalls; }

// The wait ends when at most one byte is queued or the carrier is gone. With 5, 3, 1 it looks
// three times and idles twice after each of the first two looks, which makes four calls; without a
// procedure the looks stay the same.
TEST(CommChannelTest, WaitUntilSentFollowsTheQueueAndTheCarrier) {
  struct Case {
    const char* name;
    std::vector<int32_t> outUsed;
    bool carrier;
    bool withIdle;
    int statusCalls;
    int idleCalls;
  };
  const Case cases[] = {
      {"empty queue returns at once", {0}, true, true, 1, 0},
      {"one byte left is sent enough", {1}, true, true, 1, 0},
      {"drains in steps, idle twice per look", {5, 3, 1}, true, true, 3, 4},
      {"no idle procedure", {5, 3, 1}, true, false, 3, 0},
      {"carrier gone returns at once", {5}, false, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChannel channel;
    channel.OutUsedScript = c.outUsed;
    channel.CarrierScript = c.carrier;
    g_idleCalls = 0;
    channel.WaitUntilSent(c.withIdle ? CountIdle : nullptr);
    EXPECT_EQ(channel.StatusCalls, c.statusCalls);
    EXPECT_EQ(g_idleCalls, c.idleCalls);
  }
}

// The bytes must arrive unchanged, FF included, in one block per call. The count starts at -1, so
// the 2 can only have come through from the override.
TEST(CommChannelTest, SendStringAndSendBlockIdleHandTheirBytesToOneSendBlock) {
  ScriptedChannel channel;
  channel.SendString(Text("AB\xFF"));
  int32_t written = -1;
  const uint8_t bytes[] = {1, 2};
  g_idleCalls = 0;
  channel.SendBlockIdle(bytes, 2, written, CountIdle);
  ASSERT_EQ(channel.Blocks.size(), 2u);
  EXPECT_EQ(channel.Blocks[0], (std::vector<uint8_t>{'A', 'B', 0xFF}));
  EXPECT_EQ(channel.Blocks[1], (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(written, 2);
  EXPECT_EQ(g_idleCalls, 0);
}

TEST(CommChannelTest, ErrorTextIsMessageCodeAndSystemTextCutAt255) {
  const std::string long250(250, 'm');
  const std::string long300(300, 'm');
  struct Case {
    std::string message;
    int32_t code;
    std::string expected;
  };
  // The connection-reset code of the system's socket layer; its text is the
  // system's own (strerror, FormatMessageA), which differs between them.
#ifdef _WIN32
  const int32_t reset = 10054;
#else
  const int32_t reset = 104;
  ASSERT_EQ(platform::SystemErrorText(reset).str(), "Connection reset by peer");
#endif
  const std::string resetText = platform::SystemErrorText(reset).str();
  ASSERT_FALSE(resetText.empty());
  // FormatMessageA ends its texts with a line end, which has to be gone before the text goes into
  // a one-line message.
  ASSERT_EQ(resetText.find_first_of("\r\n"), std::string::npos);
  // The two long messages test the cut at 255. 250 letters, "#" and "104" make 254 characters, so
  // only the first blank of " / " still fits; with 300 letters neither the code nor the system's
  // text gets in.
  const Case cases[] = {
      {"Error in communications(2), #", reset,
       "Error in communications(2), #" + std::to_string(reset) + " / " + resetText},
      // A code the system has no text for keeps the separator and nothing after.
      {"Error in communications(2), #", 1234567, "Error in communications(2), #1234567 / "},
      {long250 + "#", 104, long250 + "#104 "},
      {long300, 32, long300.substr(0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScriptedChannel channel;
    // The new error has to replace the old text, not follow it.
    channel.ErrorText = "older error";
    channel.RecordError(c.message.c_str(), c.code);
    EXPECT_EQ(channel.ErrorText.str(), c.expected);
  }
}

}  // namespace
}  // namespace slangor

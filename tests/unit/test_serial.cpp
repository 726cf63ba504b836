// The serial channel against a fake port (fake_serial.h) that records every
// request the channel makes of the line, and serves reads and writes from
// lists the test fills and reads. What the OS/2 program makes of the same
// requests, packet by packet, is in test_os2_device_control.cpp.
#include "comm/serial.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/fake_serial.h"

namespace slangor {
namespace {

using namespace std::chrono_literals;
using platform::InputWait;

using testing::FakeSerialDevice;
using testing::FakeSerialPorts;

// The worker procedures are plain functions that get no channel, so they reach the one under test
// through this pointer. It has to be set before an open starts the workers and must stay set until
// they have ended.
SerialChannel* running = nullptr;
void Receive(void*) { running->ReceiveLoop(nullptr); }
void Send(void*) { running->SendLoop(nullptr); }

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = std::make_unique<SerialChannel>(ports);
    running = channel.get();
    // Has to come before any open, because opening a port is what starts the workers.
    channel->SetWorkers(&Receive, &Send);
    // With KeepOpen set, Close leaves the port and the workers alone. Tests that want a real close
    // turn it off first.
    channel->KeepOpen = true;
  }
  void TearDown() override {
    // The channel goes before the pointer is cleared: a worker still running during the
    // destruction calls through running.
    channel.reset();
    running = nullptr;
  }
  // Opens by handle and returns the fake behind it. ports.last is read only after the open, since
  // it is the open that provides the device.
  FakeSerialDevice& OpenOnHandle(int32_t handle = 7) {
    channel->OpenOnHandle(handle);
    EXPECT_TRUE(channel->OpenedOk());
    return *ports.last;
  }
  // Asks for n bytes and cuts the result to the count ReadBlock reports, so a read that ends early
  // gives a shorter string instead of trailing zero bytes.
  std::string ReadAll(int32_t n) {
    std::string got(std::size_t(n), '\0');
    int32_t count = 0;
    channel->ReadBlock(reinterpret_cast<uint8_t*>(&got[0]), n, count);
    got.resize(std::size_t(count));
    return got;
  }

  FakeSerialPorts ports;
  std::unique_ptr<SerialChannel> channel;
};

// Turns a format into text so that two of them compare with EXPECT_EQ and a mismatch prints
// readably. Parity and stop bits appear as the numbers of their enumerators.
std::string Format(const platform::CharacterFormat& f) {
  return std::to_string(f.DataBits) + "/" + std::to_string(int(f.ParityKind)) + "/" +
         std::to_string(int(f.Stop));
}

TEST_F(SerialTest, OpenOnHandleTakesThePortOverWithoutTouchingTheLine) {
  FakeSerialDevice& port = OpenOnHandle(7);
  EXPECT_EQ(ports.openedHandles, std::vector<int32_t>{7});
  EXPECT_EQ(channel->GetHandle(), 7);
  // Opening by handle alone makes no format, speed or flow request, whereas OpenPort sets format
  // and speed.
  EXPECT_TRUE(port.Copy(port.formats).empty());
  EXPECT_TRUE(port.Copy(port.speedsSet).empty());
  EXPECT_TRUE(port.Copy(port.flowsSet).empty());
}

TEST_F(SerialTest, SetLineMapsItsArgumentsIntoTheLineSettings) {
  using platform::Parity;
  using platform::StopBits;
  struct Case {
    uint8_t dataBits;
    char parity;
    uint8_t stopBits;
    platform::CharacterFormat format;
  };
  const Case cases[] = {
      {8, 'N', 1, {8, Parity::None, StopBits::One}},
      {7, 'E', 2, {7, Parity::Even, StopBits::Two}},
      {5, 'O', 1, {5, Parity::Odd, StopBits::One}},
      {6, 'N', 1, {8, Parity::None, StopBits::One}},  // only 5, 7 and 8 data bits exist
      {8, 'M', 0, {8, Parity::Mark, StopBits::One}},
      {8, 'S', 1, {8, Parity::Space, StopBits::One}},
      {8, 'X', 1, {8, Parity::None, StopBits::One}},  // an unknown letter is no parity
      {8, 'N', 3, {8, Parity::None, StopBits::One}},  // more than two stop bits is one
  };
  FakeSerialDevice& port = OpenOnHandle();
  for (const Case& c : cases) {
    port.ClearCalls();
    channel->SetLine(57600, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(port.Copy(port.calls), (std::vector<std::string>{"SetCharacterFormat", "SetSpeed"}));
    auto formats = port.Copy(port.formats);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(Format(formats[0]), Format(c.format))
        << int(c.dataBits) << c.parity << int(c.stopBits);
    EXPECT_EQ(port.Copy(port.speedsSet), std::vector<uint32_t>{57600});
  }
}

TEST_F(SerialTest, SetDtrRaisesOrDropsTheLine) {
  FakeSerialDevice& port = OpenOnHandle();
  channel->SetDtr(true);
  channel->SetDtr(false);
  auto modem = port.Copy(port.modemOutputs);
  // An ASSERT, because the indexing below would run past a shorter list.
  ASSERT_EQ(modem.size(), 2u);
  EXPECT_EQ(modem[0], std::make_pair(platform::ModemOutput::Dtr, true));
  EXPECT_EQ(modem[1], std::make_pair(platform::ModemOutput::Dtr, false));
}

TEST_F(SerialTest, SetFlowControlTurnsOnOnlyWhatItIsAskedTo) {
  // before is what the port answers when asked for its flow control; the After fields are what the
  // channel must write back.
  struct Case {
    bool softSend, softReceive, hardware;
    platform::FlowControl before;
    bool sendAfter, receiveAfter, hardwareAfter;
  };
  // Each expected flag is the old one or the one asked for. In the last row, send asked for over a
  // port with receive and hardware on gives all three on.
  const Case cases[] = {
      {false, false, true, {false, false, false, 0x55, 0x66}, false, false, true},
      {true, false, false, {false, false, false, 0x55, 0x66}, true, false, false},
      {false, true, false, {false, false, false, 0x55, 0x66}, false, true, false},
      // Nothing asked: what the port has stays, and nothing is turned off.
      {false, false, false, {true, true, true, 0x55, 0x66}, true, true, true},
      {true, false, false, {false, true, true, 0x55, 0x66}, true, true, true},
  };
  FakeSerialDevice& port = OpenOnHandle();
  for (const Case& c : cases) {
    port.ClearCalls();
    port.flowAnswer = c.before;
    channel->SetFlowControl(c.softSend, c.softReceive, c.hardware);
    // The settings are read, changed and written back, even when nothing was asked for.
    EXPECT_EQ(port.Copy(port.calls),
              (std::vector<std::string>{"GetFlowControl", "SetFlowControl"}));
    auto set = port.Copy(port.flowsSet);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].SoftwareSend, c.sendAfter);
    EXPECT_EQ(set[0].SoftwareReceive, c.receiveAfter);
    EXPECT_EQ(set[0].Hardware, c.hardwareAfter);
    // Xon and Xoff are written whatever the port had. The cases start from 0x55 and 0x66, so
    // values left alone would show here.
    EXPECT_EQ(set[0].Xon, 0x11);
    EXPECT_EQ(set[0].Xoff, 0x13);
  }
}

TEST_F(SerialTest, OpenPortOpensByNumberAndSetsTheLine) {
  EXPECT_FALSE(channel->OpenPort(4, 2400, 8, 'N', 1));
  EXPECT_FALSE(channel->OpenedOk());
  EXPECT_TRUE(channel->OpenPort(3, 2400, 7, 'E', 1));
  EXPECT_EQ(ports.openedPorts, (std::vector<int32_t>{4, 3}));
  auto formats = ports.last->Copy(ports.last->formats);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(Format(formats[0]), Format({7, platform::Parity::Even, platform::StopBits::One}));
  EXPECT_EQ(ports.last->Copy(ports.last->speedsSet), std::vector<uint32_t>{2400});
  EXPECT_TRUE(channel->OpenedOk());
}

TEST_F(SerialTest, AHandleThatIsNoPortFailsTheOpen) {
  ports.available = false;
  // Calls the channel directly, because the fixture's helper expects the open to succeed.
  channel->OpenOnHandle(999);
  EXPECT_FALSE(channel->OpenedOk());
  EXPECT_FALSE(channel->WorkersRunning.load());
  EXPECT_EQ(channel->InputArrived(), nullptr);
}

TEST_F(SerialTest, GetSpeedAndModemStatusComeFromThePort) {
  FakeSerialDevice& port = OpenOnHandle();
  port.speed = 115200;
  EXPECT_EQ(channel->GetSpeed(), 115200);
  // Both start at values other than the expected ones, so the checks prove that the call wrote
  // them.
  uint8_t line = 1, modem = 0;
  channel->GetModemStatus(line, modem);
  EXPECT_EQ(line, 0);
  // 0x80 is the carrier's bit: after a drop the same port reports 0x08.
  EXPECT_EQ(modem, 0x88);
}

TEST_F(SerialTest, BytesFromTheLineReachTheDoorUnchanged) {
  FakeSerialDevice& port = OpenOnHandle();
  // The length is given because the text holds a zero byte, at which the string would otherwise
  // end.
  const std::string bytes("a\xff\x00\r\n\x1b[A", 8);
  port.Feed(bytes);
  EXPECT_EQ(ReadAll(8), bytes);
}

TEST_F(SerialTest, AReadNeverAsksForMoreThanTheDriverCountsOr1024) {
  // With the large cap the 1024 limit decides, so 3000 bytes take at least three reads; with a cap
  // of 10 the driver's count decides, and they take at least 300.
  for (int32_t cap : {1 << 20, 10}) {
    SetUp();
    FakeSerialDevice& port = OpenOnHandle();
    port.countCap = cap;
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += char('a' + i % 26);
    port.Feed(bytes);
    EXPECT_EQ(ReadAll(3000), bytes);
    auto reads = port.Copy(port.reads);
    auto counts = port.Copy(port.countsReported);
    ASSERT_FALSE(reads.empty());
    for (int32_t n : reads) {
      EXPECT_LE(n, 1024);
      EXPECT_LE(n, cap);
    }
    // Each read follows a count of at least its size.
    int32_t largestCount = 0;
    for (int32_t c : counts) largestCount = std::max(largestCount, c);
    EXPECT_LE(*std::max_element(reads.begin(), reads.end()), largestCount);
    // The fixture runs TearDown once more after the last round, which then only resets a pointer
    // that is already null.
    TearDown();
  }
}

TEST_F(SerialTest, APartialWriteKeepsTheRestQueuedAndSendsItNext) {
  FakeSerialDevice& port = OpenOnHandle();
  port.writeLimit = 5;
  const std::string text = "hello, caller";
  int32_t written = 0;
  channel->SendBlock(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), written);
  // The count is what the channel accepted into its queue, so it is the full 13 although the port
  // takes 5 at a time.
  EXPECT_EQ(written, int32_t(text.size()));
  ASSERT_TRUE(port.WaitForSent(text.size()));
  EXPECT_EQ(port.Sent(), text);
  auto writes = port.Copy(port.writes);
  ASSERT_GE(writes.size(), 3u);
  // The fake records the size offered, not the size taken: 13 offered and 5 taken leaves 8, and 5
  // more taken leaves 3.
  EXPECT_EQ(writes[0], 13);
  EXPECT_EQ(writes[1], 8);
  EXPECT_EQ(writes[2], 3);
}

TEST_F(SerialTest, CarrierDropEndsWaitsAndComesBackWithTheLine) {
  FakeSerialDevice& port = OpenOnHandle();
  EXPECT_TRUE(channel->Carrier());
  port.DropCarrier();
  // A door waiting for a key is woken by the loss and gets nothing.
  EXPECT_EQ(channel->GetChar(), 0);
  EXPECT_FALSE(channel->Carrier());
  uint8_t line = 0, modem = 0;
  channel->GetModemStatus(line, modem);
  EXPECT_EQ(modem, 0x08);
  // The modem raises carrier detect again.
  port.RaiseCarrier();
  // A worker notices the change on its own thread, so the test polls. The deadline turns a missed
  // change into a failed check instead of a hang.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!channel->Carrier() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(channel->Carrier());
}

// The two kinds of line: a modem's, whose carrier detect can drop with
// nothing to wake the worker, and one whose end wakes it as bytes do.
struct LineKind {
  const char* what;
  bool carrierUnseen;
};
const LineKind kLineKinds[] = {{"modem line", true}, {"pty, pipe or socket", false}};

TEST_F(SerialTest, KeysTypedJustBeforeAHangUpAreKept) {
  for (const LineKind& kind : kLineKinds) {
    SetUp();
    ports.carrierUnseen = kind.carrierUnseen;
    FakeSerialDevice& port = OpenOnHandle();
    port.Feed("q\r");
    port.DropCarrier();
    EXPECT_EQ(ReadAll(2), "q\r") << kind.what;
    // The loss follows the keys, and a door waiting for more is woken.
    EXPECT_EQ(channel->GetChar(), 0) << kind.what;
    EXPECT_FALSE(channel->Carrier()) << kind.what;
    TearDown();
  }
}

TEST_F(SerialTest, TheWorkerWaitsOnATimerOnlyWhereCarrierCanDropUnseen) {
  struct Case {
    LineKind kind;
    uint32_t wait;
  };
  const Case cases[] = {{kLineKinds[0], SerialChannel::CarrierPoll},
                        {kLineKinds[1], platform::WaitForever}};
  for (const Case& c : cases) {
    SetUp();
    ports.carrierUnseen = c.kind.carrierUnseen;
    FakeSerialDevice& port = OpenOnHandle();
    port.Feed("abc");
    EXPECT_EQ(ReadAll(3), "abc") << c.kind.what;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (port.Copy(port.waitTimes).size() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    const auto waits = port.Copy(port.waitTimes);
    ASSERT_GE(waits.size(), 2u) << c.kind.what;
    for (uint32_t wait : waits) EXPECT_EQ(wait, c.wait) << c.kind.what;
    // A stop ends even a wait without a time-out at once: no worker is
    // left behind its grace.
    channel->KeepOpen = false;
    channel->Close();
    EXPECT_FALSE(channel->WorkersRunning.load()) << c.kind.what;
    EXPECT_EQ(channel->AbandonedWorkers, 0) << c.kind.what;
    TearDown();
  }
}

TEST_F(SerialTest, AModemThatDropsCarrierUnseenIsStillHeard) {
  FakeSerialDevice& port = OpenOnHandle();
  port.DropCarrierUnseen();
  // Nothing wakes the worker: its look on the timer finds the loss.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (channel->Carrier() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(channel->Carrier());
  EXPECT_TRUE(channel->InputArrived()->IsSet());
}

TEST_F(SerialTest, ALineWhoseEndIsAnEventIsNotLookedAtOnceOver) {
  for (const LineKind& kind : kLineKinds) {
    SetUp();
    ports.carrierUnseen = kind.carrierUnseen;
    FakeSerialDevice& port = OpenOnHandle();
    port.DropCarrier();
    EXPECT_EQ(channel->GetChar(), 0) << kind.what;
    const int looks = port.ModemLooks();
    if (kind.carrierUnseen) {
      // A modem may raise carrier detect again: its line is looked at on.
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (port.ModemLooks() == looks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      EXPECT_GT(port.ModemLooks(), looks) << kind.what;
    } else {
      // Over for good: the worker sleeps until the door reads or the
      // workers stop, and looks no more in the time of several looks.
      std::this_thread::sleep_for(std::chrono::milliseconds(3 * SerialChannel::CarrierPoll));
      EXPECT_EQ(port.ModemLooks(), looks) << kind.what;
    }
    channel->KeepOpen = false;
    channel->Close();
    EXPECT_EQ(channel->AbandonedWorkers, 0) << kind.what;
    TearDown();
  }
}

TEST_F(SerialTest, AWriteTheLineRefusesIsALostCarrier) {
  FakeSerialDevice& port = OpenOnHandle();
  port.writeFails = true;
  // SendChar reports no failure itself; the refused write happens on the send worker and shows
  // only in Carrier, hence the polling below.
  channel->SendChar('x');
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (channel->Carrier() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(channel->Carrier());
}

TEST_F(SerialTest, CloseWithKeepOpenLeavesPortAndWorkers) {
  OpenOnHandle();
  channel->Close();
  EXPECT_EQ(ports.closes, 0);
  EXPECT_TRUE(channel->WorkersRunning.load());
  // Without KeepOpen the same call closes the port, stops the workers and sets the handle to -1.
  channel->KeepOpen = false;
  channel->Close();
  EXPECT_EQ(ports.closes, 1);
  EXPECT_FALSE(channel->WorkersRunning.load());
  EXPECT_EQ(channel->GetHandle(), -1);
}

TEST_F(SerialTest, ResumeReopensWhatCanBeReopened) {
  // Workers stopped on an open port: reopening starts them again on it.
  OpenOnHandle(7);
  channel->Suspend(false);
  EXPECT_FALSE(channel->WorkersRunning.load());
  channel->Resume(true);
  EXPECT_TRUE(channel->OpenedOk());
  EXPECT_TRUE(channel->WorkersRunning.load());
  // Still a single 7: the port had stayed open, so Resume restarted the workers without opening it
  // again.
  EXPECT_EQ(ports.openedHandles, std::vector<int32_t>{7});

  // A closed port the channel opened itself is opened again by its number.
  SetUp();
  channel->KeepOpen = false;
  ASSERT_TRUE(channel->OpenPortNumber(3));
  channel->Close();
  // ports outlives the channel that SetUp replaced. A count of 1 means that only this Close closed
  // a port, not the end of the first channel.
  EXPECT_EQ(ports.closes, 1);
  channel->Resume(true);
  EXPECT_TRUE(channel->OpenedOk());
  EXPECT_EQ(ports.openedPorts, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(channel->GetHandle(), 3);

  // A closed handle of the BBS's cannot be had back.
  SetUp();
  channel->KeepOpen = false;
  OpenOnHandle(7);
  channel->Close();
  channel->Resume(true);
  EXPECT_FALSE(channel->OpenedOk());
  // One 7 is from the first part and one from this part's open, so Resume did not try the handle
  // again.
  EXPECT_EQ(ports.openedHandles, (std::vector<int32_t>{7, 7}));
}

TEST_F(SerialTest, WaitUntilSentLetsTheDriverFinishTheQueue) {
  FakeSerialDevice& port = OpenOnHandle();
  channel->SendChar('a');
  channel->SendChar('b');
  channel->WaitUntilSent(nullptr);
  // One reset is made for the whole wait, and both characters must still reach the line.
  EXPECT_EQ(port.resets, 1);
  ASSERT_TRUE(port.WaitForSent(2));
}

}  // namespace
}  // namespace slangor

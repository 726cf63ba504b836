// The single-worker serial channel against a fake communications API: the
// line settings it writes, the port it opens, the modem bits it reports,
// and its one worker moving bytes both ways, pending transfers included.
#include "comm/serial_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/wait_for.h"

namespace slangor {
namespace {

using platform::PortLine;
using platform::TransferDirection;
using platform::TransferStart;
using platform::TransferWait;
using Bytes = std::vector<uint8_t>;
using testing::WaitFor;

constexpr int32_t kDoorHandle = 42;

// The port as the fake driver has it. The worker thread and the test both
// call in, so everything is under one mutex.
struct FakeState {
  std::mutex mutex;
  std::vector<std::string> openedNames;
  std::vector<std::string> existing{"\\\\.\\COM1", "\\\\.\\COM3"};
  uint32_t setupIn = 0, setupOut = 0;
  bool readImmediately = false;
  PortLine line;
  int lineWrites = 0;
  uint32_t modem = 0;
  std::deque<uint8_t> driverIn;  // bytes the driver holds for reading
  Bytes wire;                    // bytes written to the line
  // How the transfers behave.
  uint32_t writeLimit = 1u << 30;  // the most one write takes
  bool writesFail = false;
  bool writesPendAndTimeOut = false;  // pending, then 20 s pass
  uint32_t movedBeforeCancel = 0;     // what a cancelled transfer moved
  bool readsPendAndTimeOut = false;
  // What the worker did.
  int writes = 0, reads = 0, zeroReads = 0, cancels = 0, waitingAsks = 0;
  bool pending[2] = {false, false};
  int recordReused = 0;
  std::vector<std::string> order;
  // The area a pending transfer was started on, written into at the cancel.
  uint8_t* pendingArea = nullptr;
  // A driver that never lets go: the wait for a pending transfer looks at
  // no stop and lasts until the test clears this.
  bool awaitHeld = false;
  std::condition_variable awaitReleased;
  bool awaiting = false;
  // Transfer records made or released while a worker was waiting on them.
  int recordsTouchedInUse = 0;
};

class FakeCommPort : public platform::CommPort {
 public:
  explicit FakeCommPort(FakeState& s) : s_(s) {}
  int32_t Open(const std::string& name, uint32_t& error) override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    s_.openedNames.push_back(name);
    for (const std::string& e : s_.existing)
      if (e == name) {
        error = 0;
        return kDoorHandle;
      }
    error = 2;
    return -1;
  }
  void Close(int32_t) override {}
  uint32_t LastError() override { return 87; }
  bool SetupQueues(int32_t, uint32_t in, uint32_t out) override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    s_.setupIn = in;
    s_.setupOut = out;
    return true;
  }
  bool SetReadImmediately(int32_t) override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    s_.readImmediately = true;
    return true;
  }
  bool GetLine(int32_t, PortLine& line) override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    line = s_.line;
    return true;
  }
  bool SetLine(int32_t, const PortLine& line) override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    s_.line = line;
    ++s_.lineWrites;
    return true;
  }
  bool ModemStatus(int32_t, uint32_t& status) override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    status = s_.modem;
    return true;
  }
  bool SetDtr(int32_t, bool) override { return true; }
  bool WaitingBytes(int32_t, uint32_t& count) override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    ++s_.waitingAsks;
    count = uint32_t(s_.driverIn.size());
    return true;
  }
  void Purge(int32_t, bool) override {}
  void Flush(int32_t) override {}
  bool PrepareTransfers() override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    if (s_.awaiting) ++s_.recordsTouchedInUse;
    return true;
  }
  void ReleaseTransfers() override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    if (s_.awaiting) ++s_.recordsTouchedInUse;
  }

  TransferStart StartTransfer(TransferDirection d, int32_t, uint8_t* area, uint32_t n,
                              uint32_t& count) override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    count = 0;
    const int i = d == TransferDirection::Read ? 0 : 1;
    if (s_.pending[i]) ++s_.recordReused;
    if (d == TransferDirection::Read) {
      ++s_.reads;
      s_.order.push_back("read");
      if (n == 0) ++s_.zeroReads;
      if (s_.readsPendAndTimeOut) {
        s_.pending[i] = true;
        s_.pendingArea = area;
        return TransferStart::Pending;
      }
      while (count < n && !s_.driverIn.empty()) {
        area[count++] = s_.driverIn.front();
        s_.driverIn.pop_front();
      }
      return TransferStart::Done;
    }
    ++s_.writes;
    s_.order.push_back("write");
    if (s_.writesFail) return TransferStart::Failed;
    if (s_.writesPendAndTimeOut) {
      s_.pending[i] = true;
      s_.pendingArea = area;
      return TransferStart::Pending;
    }
    count = n < s_.writeLimit ? n : s_.writeLimit;
    s_.wire.insert(s_.wire.end(), area, area + count);
    return TransferStart::Done;
  }
  TransferWait AwaitTransfer(TransferDirection, int32_t, uint32_t, const platform::WakeDescriptor*,
                             uint32_t& count) override {
    count = 0;
    std::unique_lock<std::mutex> hold(s_.mutex);
    s_.awaiting = true;
    s_.awaitReleased.wait(hold, [this] { return !s_.awaitHeld; });
    s_.awaiting = false;
    return TransferWait::TimedOut;
  }
  void CancelTransfer(TransferDirection d, int32_t, uint32_t& count) override {
    std::lock_guard<std::mutex> hold(s_.mutex);
    const int i = d == TransferDirection::Read ? 0 : 1;
    ++s_.cancels;
    count = 0;
    if (!s_.pending[i]) return;
    s_.pending[i] = false;
    // What the transfer moved before the cancel took effect.
    if (d == TransferDirection::Read) {
      while (count < s_.movedBeforeCancel && !s_.driverIn.empty()) {
        s_.pendingArea[count++] = s_.driverIn.front();
        s_.driverIn.pop_front();
      }
      s_.readsPendAndTimeOut = false;
    } else {
      count = s_.movedBeforeCancel;
      s_.wire.insert(s_.wire.end(), s_.pendingArea, s_.pendingArea + count);
      s_.writesPendAndTimeOut = false;
    }
  }

 private:
  FakeState& s_;
};

Win32SerialChannel* g_serial = nullptr;
// Counts the workers whose procedure has returned: after that a worker
// touches nothing of the channel, so a test may free what an abandoned one
// was left (its done signal is still being set when the flag shows).
std::atomic<int> g_serialWorkersReturned{0};
void RunSerialWorker(void* parameter) {
  g_serial->RunWorker(parameter);
  g_serialWorkersReturned.fetch_add(1);
}
void NoSendWorker(void*) { ADD_FAILURE() << "the single-worker form started a send worker"; }

class Win32SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.line.BaudRate = 2400;
    state.line.ByteSize = 7;
    state.line.Parity = 2;
    state.line.StopBits = 2;
    state.line.ParityCheck = true;
    state.line.DtrControl = 2;  // handshake, as some BBS leave it
    state.modem = platform::ModemCarrier;
    state.lineWrites = 0;
    channel = std::make_unique<Win32SerialChannel>(std::make_unique<FakeCommPort>(state));
    g_serial = channel.get();
    channel->SetWorkers(&RunSerialWorker, &NoSendWorker);
    channel->KeepOpen = true;
  }
  void TearDown() override {
    channel.reset();
    g_serial = nullptr;
  }
  template <typename F>
  auto Locked(F f) {
    std::lock_guard<std::mutex> hold(state.mutex);
    return f();
  }
  void Send(const std::string& text) {
    int32_t written = 0;
    channel->SendBlock(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()),
                       written);
    ASSERT_EQ(written, int32_t(text.size()));
  }
  std::string Wire() {
    return Locked([&] { return std::string(state.wire.begin(), state.wire.end()); });
  }
  void Arrive(const std::string& text) {
    Locked([&] {
      state.driverIn.insert(state.driverIn.end(), text.begin(), text.end());
      return 0;
    });
  }
  std::string Read(int32_t n) {
    std::string out(std::size_t(n), '\0');
    int32_t got = 0;
    channel->ReadBlock(reinterpret_cast<uint8_t*>(&out[0]), n, got);
    out.resize(std::size_t(got));
    return out;
  }

  FakeState state;
  std::unique_ptr<Win32SerialChannel> channel;
};

TEST_F(Win32SerialTest, SetLineTable) {
  struct Case {
    const char* name;
    int32_t speed;
    char parity;
    uint8_t dataBits, stopBits;
    uint32_t baud;
    uint8_t parityCode, stopCode;
  };
  const Case cases[] = {
      {"11520 means 115200", 11520, 'N', 8, 1, 115200, 0, 0},
      {"-1 keeps the speed", -1, 'N', 8, 1, 2400, 0, 0},
      {"odd", 19200, 'O', 8, 1, 19200, 1, 0},
      {"even", 19200, 'E', 7, 1, 19200, 2, 0},
      {"mark", 19200, 'M', 8, 1, 19200, 3, 0},
      {"space is no parity here", 19200, 'S', 8, 1, 19200, 0, 0},
      {"unknown letter is no parity", 19200, 'X', 8, 1, 19200, 0, 0},
      {"two stop bits", 9600, 'N', 8, 2, 9600, 0, 2},
      {"three stop bits are one", 9600, 'N', 8, 3, 9600, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    channel->SetLine(c.speed, c.parity, c.dataBits, c.stopBits);
    const PortLine& line = state.line;
    EXPECT_EQ(line.BaudRate, c.baud);
    EXPECT_EQ(line.Parity, c.parityCode);
    EXPECT_EQ(line.StopBits, c.stopCode);
    EXPECT_EQ(line.ByteSize, c.dataBits);
    EXPECT_TRUE(line.Binary);
    // Enable, never handshake with enable added (the invalid 3).
    EXPECT_EQ(line.DtrControl, platform::DtrControlEnable);
    EXPECT_TRUE(line.ParityCheck);  // not the channel's to touch
  }
}

TEST_F(Win32SerialTest, OpenOnHandleSetsTheQueuesTimeoutsAndEightNoneOne) {
  channel->OpenOnHandle(kDoorHandle);
  EXPECT_TRUE(channel->OpenedOk());
  EXPECT_EQ(channel->GetHandle(), kDoorHandle);
  EXPECT_EQ(channel->SavedHandle, kDoorHandle);
  EXPECT_EQ(state.setupIn, 256u);
  EXPECT_EQ(state.setupOut, 256u);
  EXPECT_TRUE(state.readImmediately);
  EXPECT_EQ(state.line.BaudRate, 2400u);  // the BBS's speed stays
  EXPECT_EQ(state.line.ByteSize, 8);
  EXPECT_EQ(state.line.Parity, 0);
  EXPECT_EQ(state.line.StopBits, 0);
  EXPECT_EQ(channel->GetSpeed(), 2400);
  EXPECT_TRUE(channel->WorkersRunning);
  EXPECT_TRUE(channel->ReceiveThread && channel->ReceiveThread->Started());
  EXPECT_FALSE(channel->SendThread);  // one worker for both directions
}

TEST_F(Win32SerialTest, OpenPortNumberNamesTheDeviceAndAMissingPortStartsNothing) {
  EXPECT_TRUE(channel->OpenPortNumber(3));
  ASSERT_EQ(state.openedNames.size(), 1u);
  EXPECT_EQ(state.openedNames[0], "\\\\.\\COM3");
  EXPECT_EQ(channel->PortNumber, 3);
  EXPECT_EQ(channel->GetHandle(), kDoorHandle);
  EXPECT_TRUE(channel->WorkersRunning);
  EXPECT_EQ(channel->ErrorText.str(), "");

  SetUp();
  EXPECT_FALSE(channel->OpenPortNumber(7));
  EXPECT_EQ(state.openedNames.back(), "\\\\.\\COM7");
  EXPECT_EQ(channel->ErrorText.str(), "Unable to open communications port");
  EXPECT_EQ(channel->GetHandle(), -1);
  EXPECT_FALSE(channel->WorkersRunning);
  EXPECT_FALSE(channel->ReceiveThread);
  EXPECT_FALSE(channel->OpenedOk());

  // OpenPort sets the line of a port that opened, and leaves a missing one.
  SetUp();
  EXPECT_TRUE(channel->OpenPort(1, 38400, 8, 'N', 1));
  EXPECT_EQ(state.line.BaudRate, 38400u);
  SetUp();
  EXPECT_FALSE(channel->OpenPort(9, 38400, 8, 'N', 1));
  EXPECT_EQ(state.lineWrites, 0);
}

TEST_F(Win32SerialTest, ModemStatusAddsThePortsLinesAndCarrierFollowsDcd) {
  state.modem = platform::ModemCts | platform::ModemCarrier;
  uint8_t line = 0x55, modem = 0x0F;
  channel->GetModemStatus(line, modem);
  EXPECT_EQ(modem, 0x9F);
  EXPECT_EQ(line, 0x55);
  EXPECT_TRUE(channel->Carrier());
  state.modem = platform::ModemCts | platform::ModemDsr;
  EXPECT_FALSE(channel->Carrier());
  state.modem = platform::ModemCarrier;
  EXPECT_TRUE(channel->Carrier());
}

TEST_F(Win32SerialTest, HardwareFlowControlLeavesSoftwareFlowAsItWas) {
  state.line.OutX = true;
  state.line.InX = false;
  channel->SetFlowControl(false, false, true);
  EXPECT_TRUE(state.line.OutxCtsFlow);
  EXPECT_EQ(state.line.RtsControl, platform::RtsControlHandshake);
  EXPECT_TRUE(state.line.OutX);
  EXPECT_FALSE(state.line.InX);
  EXPECT_TRUE(state.readImmediately);
}

TEST_F(Win32SerialTest, TheOneWorkerMovesBytesBothWays) {
  channel->OpenOnHandle(kDoorHandle);
  Send("hello");
  ASSERT_TRUE(WaitFor([&] { return Wire() == "hello"; })) << Wire();
  Arrive("abc");
  EXPECT_EQ(Read(3), "abc");
  // Longer than one write takes: the rest follows after each bit of progress.
  state.writeLimit = 7;
  const std::string page(100, 'p');
  Send(page);
  ASSERT_TRUE(WaitFor([&] { return Wire() == "hello" + page; })) << Wire().size();
  EXPECT_EQ(Locked([&] { return state.zeroReads; }), 0);
  channel->StopPortWorkers();
  EXPECT_EQ(channel->AbandonedWorkers, 0);
}

// Both signals set: the worker writes first, then reads.
TEST_F(Win32SerialTest, SendWakeIsReportedFirst) {
  platform::ManualResetSignal first, second;
  first.Set();
  second.Set();
  EXPECT_EQ(platform::WaitForEither(first, second, 0), 0);
  first.Reset();
  EXPECT_EQ(platform::WaitForEither(first, second, 0), 1);
  second.Reset();
  EXPECT_EQ(platform::WaitForEither(first, second, 5), -1);

  // The worker's own thread is held off until both directions have work.
  channel->SetWorkers([](void*) { g_serial->ReceiveDone->Set(); }, nullptr);
  channel->OpenOnHandle(kDoorHandle);
  ASSERT_TRUE(WaitFor([&] { return channel->ReceiveDone->IsSet(); }));
  Arrive("in");
  Send("out");
  channel->ReceiveWake->Set();
  std::thread worker([&] { channel->RunWorker(nullptr); });
  ASSERT_TRUE(WaitFor([&] { return Locked([&] { return state.reads; }) > 0; }));
  channel->StopRequested.store(true);
  channel->SendWake->Set();
  worker.join();
  ASSERT_GE(state.order.size(), 2u);
  EXPECT_EQ(state.order[0], "write");
  EXPECT_EQ(state.order[1], "read");
  EXPECT_EQ(Wire(), "out");
}

// A write still pending when the wait ends is cancelled and its real count
// taken before the record is used again: nothing is sent twice or lost.
TEST_F(Win32SerialTest, AWriteThatTimesOutIsCancelledAndNeverDoubled) {
  state.writesPendAndTimeOut = true;
  state.movedBeforeCancel = 2;
  channel->OpenOnHandle(kDoorHandle);
  Send("hello");
  ASSERT_TRUE(WaitFor([&] { return Wire() == "hello"; })) << Wire();
  platform::RealPauseMs(20);
  EXPECT_EQ(Wire(), "hello");
  EXPECT_EQ(Locked([&] { return state.cancels; }), 1);
  EXPECT_EQ(Locked([&] { return state.recordReused; }), 0);
}

TEST_F(Win32SerialTest, BytesOfAReadCancelledAfterItsWaitAreKept) {
  state.readsPendAndTimeOut = true;
  state.movedBeforeCancel = 2;
  channel->OpenOnHandle(kDoorHandle);
  Arrive("xyz");
  EXPECT_EQ(Read(3), "xyz");
  EXPECT_EQ(Locked([&] { return state.cancels; }), 1);
  EXPECT_EQ(Locked([&] { return state.recordReused; }), 0);
}

// A port that refuses every write is not hammered: the worker tries once
// per wake-up, and the bytes stay queued for the next try.
TEST_F(Win32SerialTest, AFailedWriteDoesNotSpinAndAnIdlePassDoesNotReadNothing) {
  state.writesFail = true;
  channel->OpenOnHandle(kDoorHandle);
  Send("abc");
  ASSERT_TRUE(WaitFor([&] { return Locked([&] { return state.writes; }) >= 1; }));
  platform::RealPauseMs(50);
  EXPECT_EQ(Locked([&] { return state.writes; }), 1);
  EXPECT_EQ(channel->OutBuffer->Count(), 3);

  // Woken with nothing in the driver: one look, no zero-byte read, no loop.
  const int asksBefore = Locked([&] { return state.waitingAsks; });
  channel->ReceiveWake->Set();
  ASSERT_TRUE(WaitFor([&] { return !channel->ReceiveWake->IsSet(); }));
  platform::RealPauseMs(50);
  EXPECT_LE(Locked([&] { return state.waitingAsks; }) - asksBefore, 2);
  EXPECT_EQ(Locked([&] { return state.reads; }), 0);
}

TEST_F(Win32SerialTest, CloseWithKeepOpenTouchesNothingAndResumeReopensTheSameWay) {
  channel->OpenOnHandle(kDoorHandle);
  channel->Close();
  EXPECT_TRUE(channel->WorkersRunning);
  EXPECT_EQ(channel->GetHandle(), kDoorHandle);
  channel->Suspend(false);
  EXPECT_FALSE(channel->WorkersRunning);
  channel->Resume(false);
  EXPECT_TRUE(channel->WorkersRunning);
  EXPECT_TRUE(channel->OpenedOk());
  channel->Suspend(false);
  channel->Resume(true);  // no port number: the saved handle again
  EXPECT_TRUE(channel->WorkersRunning);
  EXPECT_EQ(channel->GetHandle(), kDoorHandle);
  EXPECT_TRUE(state.openedNames.empty());
}

// A worker that misses the stop's grace is left running, maybe still in the
// wait for its pending transfer: whatever restarts the channel then (a
// resume either way, a second stop) must leave the transfer records it waits
// on alone, and start no worker beside it.
TEST_F(Win32SerialTest, ARestartAfterAnAbandonedWorkerLeavesItsTransferRecordsAlone) {
  state.writesPendAndTimeOut = true;
  state.awaitHeld = true;
  auto* port = new FakeCommPort(state);
  channel = std::make_unique<Win32SerialChannel>(std::unique_ptr<platform::CommPort>(port));
  g_serial = channel.get();
  channel->SetWorkers(&RunSerialWorker, &NoSendWorker);
  channel->KeepOpen = true;
  channel->OpenOnHandle(kDoorHandle);
  Send("x");
  ASSERT_TRUE(WaitFor([&] { return Locked([&] { return state.awaiting; }); }));

  channel->StopPortWorkers();
  ASSERT_EQ(channel->AbandonedWorkers, 1);
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "resume reopening" : "resume");
    channel->Resume(reopen);
    EXPECT_FALSE(channel->OpenedOk());
    EXPECT_FALSE(channel->WorkersRunning);
    channel->Suspend(false);
  }
  channel->StopPortWorkers();
  EXPECT_EQ(Locked([&] { return state.recordsTouchedInUse; }), 0);

  // The worker, let go, finds the stop and ends on the parts left to it.
  const int returnedBefore = g_serialWorkersReturned.load();
  Locked([&] {
    state.awaitHeld = false;
    state.awaitReleased.notify_all();
    return 0;
  });
  ASSERT_TRUE(WaitFor([&] { return g_serialWorkersReturned.load() > returnedBefore; }));
  EXPECT_TRUE(channel->ReceiveDone->IsSet());
  EXPECT_EQ(Locked([&] { return state.cancels; }), 1);
  // The channel keeps its port for a worker that might still run; this one
  // has ended, so the test can free it.
  channel.reset();
  delete port;
}

}  // namespace
}  // namespace slangor

// The worker machinery and queue operations shared by the queued channel
// kinds, over a fake device that the test feeds and drains.
#include "comm/queued_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/unit/wait_for.h"

namespace slangor {
namespace {

using Clock = std::chrono::steady_clock;
using testing::WaitFor;

// A queued channel whose device is two byte lists: Incoming, which the
// receiving worker moves into InBuffer when woken, and Sent, which the
// sending worker fills from OutBuffer while Draining is on and the test
// reads back.
class RecordingQueuedChannel : public QueuedChannel {
 public:
  std::atomic<bool> CarrierOn{true};
  std::atomic<bool> Draining{true};
  std::atomic<bool> StallSends{false};
  std::atomic<bool> SendStalled{false};

  ~RecordingQueuedChannel() override { StopWorkers(); }

  void Feed(const std::vector<uint8_t>& bytes) {
    {
      std::lock_guard<std::mutex> hold(deviceMutex_);
      incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    }
    ReceiveWake->Set();  // as a device interrupt would
  }
  void StartDraining() {
    Draining = true;
    SendWake->Set();
  }
  std::vector<uint8_t> Sent() {
    std::lock_guard<std::mutex> hold(deviceMutex_);
    return sent_;
  }

  void ReceiveLoop() {
    RunWorkerLoop(
        *ReceiveWake, *ReceiveDone,
        [this] {
          LockHolderPass(*InLock, [this] {
            ReceiveWake->Reset();
            std::lock_guard<std::mutex> hold(deviceMutex_);
            const int32_t stored = InBuffer->Put(int32_t(incoming_.size()), incoming_.data());
            incoming_.erase(incoming_.begin(), incoming_.begin() + stored);
          });
        },
        [] {});
  }
  void SendLoop() {
    if (KindsLoop) {
      RunSendLoop([this] { return KindsPass(); }, [] {});
      return;
    }
    RunWorkerLoop(
        *SendWake, *SendDone,
        [this] {
          LockHolderPass(*OutLock, [this] {
            SendWake->Reset();
            // A worker that is not scheduled for a long time, as far as the
            // stop can tell: it looks at no wake signal or descriptor.
            while (StallSends) {
              SendStalled = true;
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!Draining) return;
            std::vector<uint8_t> area(std::size_t(OutBuffer->Count()));
            OutBuffer->Get(true, int32_t(area.size()), area.data());
            std::lock_guard<std::mutex> hold(deviceMutex_);
            sent_.insert(sent_.end(), area.begin(), area.end());
          });
        },
        [] {});
  }

  // The send loop the telnet and serial kinds run, with a pass shaped as
  // theirs: copy out under the lock, send without it (at most SendChunk
  // bytes, and held in the middle while HoldSend is on), take the sent
  // bytes off the queue.
  std::atomic<bool> KindsLoop{false};
  std::atomic<int32_t> SendChunk{ChannelBufferSize};
  std::atomic<bool> HoldSend{false};
  std::atomic<bool> SendHeld{false};

  bool KindsPass() {
    SendWake->Reset();
    std::vector<uint8_t> area(std::size_t(OutBuffer->Size));
    uint32_t purgeMark = 0;
    const int32_t n = CopyOutput(area.data(), SendChunk, purgeMark);
    if (n == 0) return false;
    while (HoldSend && !StopRequested.load()) {
      SendHeld = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
      std::lock_guard<std::mutex> hold(deviceMutex_);
      sent_.insert(sent_.end(), area.begin(), area.begin() + n);
    }
    TakeSentOutput(n, purgeMark);
    return true;
  }

  void OpenOnHandle(int32_t) override { InitFailed = !StartWorkers(); }
  bool OpenPort(int32_t, int32_t, uint8_t, char, uint8_t) override { return false; }
  bool OpenPortNumber(int32_t) override { return false; }
  void GetModemStatus(uint8_t&, uint8_t&) override {}
  void SetLine(int32_t, char, uint8_t, uint8_t) override {}
  int32_t GetSpeed() override { return 0; }
  void SetDtr(bool) override {}
  bool CharAvailable() override { return InBuffer && InBuffer->Count() > 0; }
  bool Carrier() override { return CarrierOn; }
  int32_t GetHandle() override { return 0; }
  void Close() override {
    if (!KeepOpen) StopWorkers();
  }
  void Resume(bool) override { StartWorkers(); }

 private:
  template <typename F>
  static void LockHolderPass(platform::Lock& lock, F&& f) {
    platform::LockHolder hold(lock);
    f();
  }
  std::mutex deviceMutex_;
  std::vector<uint8_t> incoming_;
  std::vector<uint8_t> sent_;
};

RecordingQueuedChannel* g_queued = nullptr;
void FakeReceiveWorker(void*) { g_queued->ReceiveLoop(); }
std::atomic<bool> g_sendWorkerReturned{false};
void FakeSendWorker(void*) {
  g_queued->SendLoop();
  g_sendWorkerReturned = true;
}

class QueuedChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_ = std::make_unique<RecordingQueuedChannel>();
    g_queued = channel_.get();
    channel_->SetWorkers(FakeReceiveWorker, FakeSendWorker);
  }
  void TearDown() override {
    channel_.reset();
    g_queued = nullptr;
  }
  void Start() {
    channel_->OpenOnHandle(0);
    ASSERT_TRUE(channel_->OpenedOk());
  }
  // Runs f on another thread after a short delay, as a peer or modem would.
  std::thread Later(std::function<void()> f) {
    return std::thread([f] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      f();
    });
  }
  std::unique_ptr<RecordingQueuedChannel> channel_;
};

TEST_F(QueuedChannelTest, SecondStartChangesNothing) {
  Start();
  ChannelBuffer* in = channel_->InBuffer.get();
  platform::WorkerThread* sender = channel_->SendThread.get();
  platform::ManualResetSignal* wake = channel_->SendWake.get();
  EXPECT_FALSE(channel_->StartWorkers());
  EXPECT_TRUE(channel_->WorkersRunning);
  EXPECT_EQ(channel_->InBuffer.get(), in);
  EXPECT_EQ(channel_->SendThread.get(), sender);
  EXPECT_EQ(channel_->SendWake.get(), wake);
  // And the workers still work.
  EXPECT_TRUE(channel_->SendChar('z'));
  EXPECT_TRUE(WaitFor([&] { return channel_->Sent() == std::vector<uint8_t>{'z'}; }));
}

TEST_F(QueuedChannelTest, StopReleasesEverythingAndMayBeRepeated) {
  channel_->StopWorkers();  // nothing started yet
  Start();
  channel_->StopWorkers();
  channel_->StopWorkers();
  EXPECT_FALSE(channel_->WorkersRunning);
  EXPECT_EQ(channel_->AbandonedWorkers, 0);
  EXPECT_FALSE(channel_->InBuffer || channel_->OutBuffer || channel_->SendWake ||
               channel_->ReceiveWake || channel_->SendDone || channel_->ReceiveDone ||
               channel_->InLock || channel_->OutLock || channel_->SendThread ||
               channel_->ReceiveThread || channel_->DeviceWake);
  // A stopped channel starts again, as Resume does after Suspend.
  ASSERT_TRUE(channel_->StartWorkers());
  channel_->Feed({'r'});
  EXPECT_EQ(channel_->GetChar(), 'r');
}

TEST_F(QueuedChannelTest, StopEndsIdleWorkersThroughTheirDoneSignals) {
  Start();
  platform::RealPauseMs(5);  // let both workers reach their wait
  const auto began = Clock::now();
  channel_->StopWorkers();
  const auto took = Clock::now() - began;
  EXPECT_EQ(channel_->AbandonedWorkers, 0);
  // Sanity bound only: the wake signals end the waits, the grace is never used.
  EXPECT_LT(took, std::chrono::milliseconds(900));
}

TEST_F(QueuedChannelTest, AWorkerThatMissesItsGraceKeepsEverythingItUses) {
  Start();
  channel_->StallSends = true;
  g_sendWorkerReturned = false;
  EXPECT_TRUE(channel_->SendChar('a'));
  ASSERT_TRUE(WaitFor([&] { return channel_->SendStalled.load(); }));

  // The end of the call: the receiving worker stops, the sending one misses
  // its grace and is left running. Neither the channel nor any part of it
  // may go while it runs.
  RecordingQueuedChannel* channel = channel_.release();
  ReleaseChannel(channel);
  EXPECT_EQ(channel->AbandonedWorkers, 1);
  EXPECT_TRUE(channel->OutBuffer && channel->OutLock && channel->SendWake && channel->SendDone &&
              channel->DeviceWake && channel->InBuffer);
  EXPECT_FALSE(channel->StartWorkers());
  channel->StopWorkers();  // a second stop releases nothing either
  EXPECT_TRUE(channel->OutBuffer && channel->SendDone);

  // The worker wakes up at last and goes on with the parts it uses: the
  // queue, its lock, the device, its done signal (the sanitizers would see
  // a freed one).
  channel->StallSends = false;
  ASSERT_TRUE(WaitFor([] { return g_sendWorkerReturned.load(); }));
  EXPECT_EQ(channel->Sent(), std::vector<uint8_t>{'a'});
  delete channel;
}

TEST_F(QueuedChannelTest, FailedStartKeepsWhatWasMadeUntilStopped) {
  // The receiving thread cannot start without a procedure.
  channel_->SetWorkers(nullptr, FakeSendWorker);
  channel_->OpenOnHandle(0);
  EXPECT_FALSE(channel_->OpenedOk());
  EXPECT_TRUE(channel_->WorkersRunning);
  EXPECT_TRUE(channel_->OutBuffer && channel_->SendThread && channel_->SendThread->Started());
  EXPECT_FALSE(channel_->ReceiveThread->Started());
  EXPECT_FALSE(channel_->StartWorkers());

  channel_->StopWorkers();
  EXPECT_EQ(channel_->AbandonedWorkers, 0);
  channel_->SetWorkers(FakeReceiveWorker, FakeSendWorker);
  EXPECT_TRUE(channel_->StartWorkers());
}

TEST_F(QueuedChannelTest, SendBlockWithFullQueueAndNoCarrierQueuesNothing) {
  Start();
  channel_->Draining = false;
  const std::vector<uint8_t> fill(ChannelBufferSize, 'f');
  int32_t written = 0;
  channel_->SendBlock(fill.data(), int32_t(fill.size()), written);
  ASSERT_EQ(written, ChannelBufferSize);
  channel_->CarrierOn = false;
  const uint8_t ten[10] = {};
  written = -1;
  channel_->SendBlock(ten, 10, written);
  EXPECT_EQ(written, 0);
  EXPECT_FALSE(channel_->SendChar('x'));
}

TEST_F(QueuedChannelTest, SendBlockLargerThanTheQueueQueuesWhatFits) {
  Start();
  channel_->Draining = false;
  const std::vector<uint8_t> big(40000, 'b');
  // Such a block is ready for an empty queue, which takes what fits of it,
  // and for nothing less, so the door asking first never waits forever.
  EXPECT_TRUE(channel_->ReadyToSend(int32_t(big.size())));
  int32_t written = 0;
  channel_->SendBlock(big.data(), int32_t(big.size()), written);  // must not wait forever
  EXPECT_EQ(written, ChannelBufferSize);
  EXPECT_FALSE(channel_->ReadyToSend(int32_t(big.size())));
  channel_->StartDraining();
  EXPECT_TRUE(WaitFor([&] { return channel_->ReadyToSend(int32_t(big.size())); }));
  EXPECT_EQ(channel_->Sent(), std::vector<uint8_t>(big.begin(), big.begin() + ChannelBufferSize));
}

TEST_F(QueuedChannelTest, SendBlockWaitsForRoomWhileTheCarrierHolds) {
  Start();
  channel_->Draining = false;
  std::vector<uint8_t> fill(ChannelBufferSize);
  for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = uint8_t(i % 199);
  int32_t written = 0;
  channel_->SendBlock(fill.data(), int32_t(fill.size()), written);
  ASSERT_EQ(written, ChannelBufferSize);
  EXPECT_FALSE(channel_->ReadyToSend(10));

  std::thread device = Later([this] { channel_->StartDraining(); });
  const std::vector<uint8_t> tail = {'t', 'a', 'i', 'l', '!', 1, 2, 3, 4, 5};
  channel_->SendBlock(tail.data(), 10, written);
  device.join();
  EXPECT_EQ(written, 10);
  std::vector<uint8_t> expected = fill;
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_TRUE(WaitFor([&] { return channel_->Sent().size() >= expected.size(); }));
  EXPECT_EQ(channel_->Sent(), expected);
}

// The kinds' send loop, in small sends while the door goes on queueing
// blocks of every size: every byte reaches the device once, in order.
TEST_F(QueuedChannelTest, TheSendLoopSendsEveryByteOnceInOrderWhileTheDoorQueues) {
  channel_->KindsLoop = true;
  channel_->SendChunk = 7;
  Start();
  std::vector<uint8_t> expected;
  std::vector<uint8_t> block;
  for (int b = 0; b < 400; ++b) {
    block.assign(std::size_t(1 + (b * 37) % 300), 0);
    for (auto& c : block) c = uint8_t(expected.size() + (&c - block.data()));
    int32_t written = 0;
    channel_->SendBlock(block.data(), int32_t(block.size()), written);
    ASSERT_EQ(written, int32_t(block.size()));
    expected.insert(expected.end(), block.begin(), block.end());
  }
  ASSERT_TRUE(WaitFor([&] { return channel_->Sent().size() >= expected.size(); }));
  EXPECT_EQ(channel_->Sent(), expected);
  EXPECT_EQ(channel_->OutBuffer->Count(), 0);
}

// A block queued while the worker is in the middle of a send is sent once
// that send is done, without a later wake: the worker does not sleep on
// bytes it has not sent (a lost wake would hold them for WakeTimeout).
TEST_F(QueuedChannelTest, ABlockQueuedDuringASendIsServedWithoutAnotherWake) {
  channel_->KindsLoop = true;
  channel_->HoldSend = true;
  Start();
  const uint8_t first[3] = {'a', 'b', 'c'};
  const uint8_t second[3] = {'d', 'e', 'f'};
  int32_t written = 0;
  channel_->SendBlock(first, 3, written);
  ASSERT_TRUE(WaitFor([&] { return channel_->SendHeld.load(); }));
  channel_->SendBlock(second, 3, written);
  channel_->HoldSend = false;
  ASSERT_TRUE(WaitFor([&] { return channel_->Sent().size() >= 6; }));
  EXPECT_EQ(channel_->Sent(), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
  // Nothing was waiting for a wake: the worker sleeps with an empty queue.
  EXPECT_EQ(channel_->OutBuffer->Count(), 0);
}

TEST_F(QueuedChannelTest, GetCharWaitsForAByte) {
  Start();
  std::thread device = Later([this] { channel_->Feed({'k'}); });
  EXPECT_EQ(channel_->GetChar(), 'k');
  device.join();
}

TEST_F(QueuedChannelTest, GetCharGivesZeroWhenTheCarrierDropsFirst) {
  Start();
  std::thread modem = Later([this] { channel_->CarrierOn = false; });
  EXPECT_EQ(channel_->GetChar(), 0);
  modem.join();
}

TEST_F(QueuedChannelTest, ReadBlockTakesWhatIsThereWhenTheCarrierDrops) {
  Start();
  channel_->Feed({'a', 'b', 'c'});
  ASSERT_TRUE(WaitFor([&] { return channel_->InBuffer->Count() == 3; }));
  std::thread modem = Later([this] { channel_->CarrierOn = false; });
  uint8_t area[10] = {};
  int32_t got = 0;
  channel_->ReadBlock(area, 10, got);
  modem.join();
  ASSERT_EQ(got, 3);
  EXPECT_EQ(std::vector<uint8_t>(area, area + 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(QueuedChannelTest, StatusCountsAndPurges) {
  Start();
  channel_->Draining = false;
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  int32_t written = 0;
  channel_->SendBlock(five, 5, written);
  channel_->Feed({7, 8, 9});
  ASSERT_TRUE(
      WaitFor([&] { return channel_->CharAvailable() && channel_->InBuffer->Count() == 3; }));

  int32_t inFree, outFree, inUsed, outUsed;
  channel_->GetBufferStatus(inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(inFree, ChannelBufferSize - 3);
  EXPECT_EQ(outFree, ChannelBufferSize - 5);
  EXPECT_EQ(inUsed, 3);
  EXPECT_EQ(outUsed, 5);
  EXPECT_TRUE(channel_->ReadyToSend(ChannelBufferSize - 5));
  EXPECT_FALSE(channel_->ReadyToSend(ChannelBufferSize - 4));

  channel_->PurgeInput();
  channel_->PurgeOutput();
  channel_->GetBufferStatus(inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(inUsed, 0);
  EXPECT_EQ(outUsed, 0);
  EXPECT_FALSE(channel_->CharAvailable());
  // Purged bytes are gone for good: neither side ever delivers them.
  channel_->StartDraining();
  EXPECT_TRUE(channel_->SendChar('m'));
  EXPECT_TRUE(WaitFor([&] { return !channel_->Sent().empty(); }));
  EXPECT_EQ(channel_->Sent(), std::vector<uint8_t>{'m'});
  channel_->Feed({'n'});
  EXPECT_EQ(channel_->GetChar(), 'n');
}

TEST_F(QueuedChannelTest, SuspendStopsTheWorkersAndResumeStartsThem) {
  Start();
  channel_->Suspend(false);
  EXPECT_FALSE(channel_->WorkersRunning);
  EXPECT_FALSE(channel_->InBuffer);
  channel_->Resume(false);
  EXPECT_TRUE(channel_->WorkersRunning);
  EXPECT_TRUE(channel_->SendChar('s'));
  EXPECT_TRUE(WaitFor([&] { return channel_->Sent() == std::vector<uint8_t>{'s'}; }));
}

}  // namespace
}  // namespace slangor

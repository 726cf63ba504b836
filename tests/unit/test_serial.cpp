// The serial channel against a fake port that records every device-control
// request with its packet bytes, and serves reads and writes from lists the
// test fills and reads.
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

namespace slangor {
namespace {

using namespace std::chrono_literals;
using platform::InputWait;

struct Request {
  uint8_t Function;
  std::vector<uint8_t> Parameter;
  uint32_t DataLength;
};

class FakePort : public platform::SerialDevice {
 public:
  // Device-control requests, in order, but for the receiving worker's own
  // looks at the modem input and the queue count.
  std::vector<Request> requests;
  // Answers to the requests that fill a data packet.
  std::vector<uint8_t> dcbAnswer = std::vector<uint8_t>(platform::DcbInfoSize, 0);
  uint32_t speed = 19200;
  bool carrier = true;
  // The driver's count of waiting bytes is never more than this.
  int32_t countCap = 1 << 20;
  // A write takes at most this many bytes.
  int32_t writeLimit = 1 << 20;
  bool writeFails = false;
  int handle = 7;
  bool closed = false;

  uint32_t DeviceControl(uint8_t function, const uint8_t* parameter, uint32_t parameterLength,
                         uint8_t* data, uint32_t dataLength) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (function != platform::AsyncGetModemInput && function != platform::AsyncGetInQueCount)
      requests.push_back({function, std::vector<uint8_t>(parameter, parameter + parameterLength),
                          dataLength});
    switch (function) {
      case platform::AsyncGetDcbInfo:
        std::copy(dcbAnswer.begin(), dcbAnswer.end(), data);
        break;
      case platform::AsyncExtGetBaudRate:
        for (int i = 0; i < 4; ++i) data[i] = uint8_t(speed >> (8 * i));
        break;
      case platform::AsyncGetModemInput: data[0] = carrier ? 0x80 : 0; break;
      case platform::AsyncGetInQueCount: {
        const int32_t count = Waiting();
        data[0] = uint8_t(count);
        data[1] = uint8_t(count >> 8);
        data[2] = 0x00;
        data[3] = 0x10;
        countsReported.push_back(count);
        break;
      }
      default: break;
    }
    return 0;
  }

  InputWait WaitForInput(const platform::WakeDescriptor* wake, uint32_t milliseconds) override {
    pollfd watch[2] = {{ready_.Handle(), POLLIN, 0}, {wake->Handle(), POLLIN, 0}};
    poll(watch, 2, int(milliseconds));
    {
      // Ready while bytes wait or the line is down, as a device is.
      std::lock_guard<std::mutex> hold(mutex_);
      if (incoming_.empty() && carrier) ready_.Reset();
    }
    if (watch[1].revents) return InputWait::Woken;
    return watch[0].revents ? InputWait::Ready : InputWait::TimedOut;
  }

  int32_t Read(uint8_t* area, int32_t n) override {
    std::lock_guard<std::mutex> hold(mutex_);
    reads.push_back(n);
    int32_t got = 0;
    while (got < n && !incoming_.empty()) {
      area[got++] = incoming_.front();
      incoming_.pop_front();
    }
    if (incoming_.empty()) ready_.Reset();
    return got;
  }

  int32_t Write(const uint8_t* area, int32_t n, const platform::WakeDescriptor*) override {
    std::lock_guard<std::mutex> hold(mutex_);
    writes.push_back(n);
    if (writeFails) return -1;
    const int32_t w = n < writeLimit ? n : writeLimit;
    sent_.append(reinterpret_cast<const char*>(area), std::size_t(w));
    changed_.notify_all();
    return w;
  }

  void ResetBuffer() override { ++resets; }
  void Close() override {
    closed = true;
    if (closes) ++*closes;
  }
  // Counts the closes beyond the port's life: a closed port is released.
  int* closes = nullptr;
  int32_t Handle() const override { return closed ? -1 : handle; }

  void Feed(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    ready_.Trigger();
  }
  void DropCarrier() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      carrier = false;
    }
    ready_.Trigger();  // a hang-up wakes the device wait as data does
  }
  void RaiseCarrier() {
    std::lock_guard<std::mutex> hold(mutex_);
    carrier = true;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> hold(mutex_);
    requests.clear();
  }
  std::vector<Request> Requests() { return Copy(requests); }
  std::string Sent() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sent_;
  }
  bool WaitForSent(std::size_t n) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, 10s, [&] { return sent_.size() >= n; });
  }
  std::vector<Request> RequestsOf(uint8_t function) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Request> found;
    for (const Request& r : requests)
      if (r.Function == function) found.push_back(r);
    return found;
  }
  template <typename T>
  std::vector<T> Copy(const std::vector<T>& v) {
    std::lock_guard<std::mutex> hold(mutex_);
    return v;
  }

  std::vector<int32_t> reads;
  std::vector<int32_t> countsReported;
  std::vector<int32_t> writes;
  int resets = 0;

 private:
  int32_t Waiting() const {
    const int32_t held = int32_t(incoming_.size());
    return held < countCap ? held : countCap;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint8_t> incoming_;
  std::string sent_;
  platform::WakeDescriptor ready_;
};

class FakePorts : public platform::SerialPorts {
 public:
  std::unique_ptr<platform::SerialDevice> OpenHandle(int32_t handle) override {
    openedHandles.push_back(handle);
    return Hand(handle);
  }
  std::unique_ptr<platform::SerialDevice> OpenPort(int32_t port) override {
    openedPorts.push_back(port);
    return port == existingPort ? Hand(port) : nullptr;
  }
  std::unique_ptr<platform::SerialDevice> Hand(int32_t handle) {
    if (!available) return nullptr;
    auto port = std::make_unique<FakePort>();
    port->handle = handle;
    port->closes = &closes;
    last = port.get();
    return port;
  }
  bool available = true;
  int closes = 0;
  int32_t existingPort = 3;
  FakePort* last = nullptr;
  std::vector<int32_t> openedHandles;
  std::vector<int32_t> openedPorts;
};

SerialChannel* running = nullptr;
void Receive(void*) { running->ReceiveLoop(nullptr); }
void Send(void*) { running->SendLoop(nullptr); }

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = std::make_unique<SerialChannel>(ports);
    running = channel.get();
    channel->SetWorkers(&Receive, &Send);
    channel->KeepOpen = true;
  }
  void TearDown() override {
    channel.reset();
    running = nullptr;
  }
  FakePort& OpenOnHandle(int32_t handle = 7) {
    channel->OpenOnHandle(handle);
    EXPECT_TRUE(channel->OpenedOk());
    return *ports.last;
  }
  std::string ReadAll(int32_t n) {
    std::string got(std::size_t(n), '\0');
    int32_t count = 0;
    channel->ReadBlock(reinterpret_cast<uint8_t*>(&got[0]), n, count);
    got.resize(std::size_t(count));
    return got;
  }

  FakePorts ports;
  std::unique_ptr<SerialChannel> channel;
};

TEST_F(SerialTest, OpenOnHandleTakesThePortOverWithoutTouchingTheLine) {
  FakePort& port = OpenOnHandle(7);
  EXPECT_EQ(ports.openedHandles, std::vector<int32_t>{7});
  EXPECT_EQ(channel->GetHandle(), 7);
  EXPECT_TRUE(port.RequestsOf(platform::AsyncSetLineCtrl).empty());
  EXPECT_TRUE(port.RequestsOf(platform::AsyncExtSetBaudRate).empty());
  EXPECT_TRUE(port.RequestsOf(platform::AsyncSetDcbInfo).empty());
}

TEST_F(SerialTest, AHandleThatIsNoPortFailsTheOpen) {
  ports.available = false;
  channel->OpenOnHandle(999);
  EXPECT_FALSE(channel->OpenedOk());
  EXPECT_FALSE(channel->WorkersRunning.load());
  EXPECT_EQ(channel->InputArrived(), nullptr);
}

TEST_F(SerialTest, SetLineMapsItsArgumentsIntoTheTwoPackets) {
  struct Case {
    uint8_t dataBits;
    char parity;
    uint8_t stopBits;
    std::vector<uint8_t> lineControl;
  };
  const Case cases[] = {
      {8, 'N', 1, {8, 0, 0}}, {7, 'E', 2, {7, 2, 2}}, {5, 'O', 1, {5, 1, 0}},
      {6, 'N', 1, {8, 0, 0}},  // only 5, 7 and 8 data bits exist
      {8, 'M', 0, {8, 3, 0}},  {8, 'S', 1, {8, 4, 0}},
      {8, 'X', 1, {8, 0, 0}},  // an unknown letter is no parity
      {8, 'N', 3, {8, 0, 0}},  // more than two stop bits is one
  };
  FakePort& port = OpenOnHandle();
  for (const Case& c : cases) {
    port.ClearRequests();
    channel->SetLine(57600, c.parity, c.dataBits, c.stopBits);
    auto line = port.RequestsOf(platform::AsyncSetLineCtrl);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].Parameter, c.lineControl) << int(c.dataBits) << c.parity << int(c.stopBits);
    EXPECT_EQ(line[0].DataLength, 3u);
    auto rate = port.RequestsOf(platform::AsyncExtSetBaudRate);
    ASSERT_EQ(rate.size(), 1u);
    EXPECT_EQ(rate[0].Parameter, (std::vector<uint8_t>{0x00, 0xE1, 0x00, 0x00, 0x00}));
  }
}

TEST_F(SerialTest, SetDtrRaisesOrMasksTheLine) {
  FakePort& port = OpenOnHandle();
  channel->SetDtr(true);
  channel->SetDtr(false);
  auto modem = port.RequestsOf(platform::AsyncSetModemCtrl);
  ASSERT_EQ(modem.size(), 2u);
  EXPECT_EQ(modem[0].Parameter, (std::vector<uint8_t>{0x01, 0xFF}));
  EXPECT_EQ(modem[1].Parameter, (std::vector<uint8_t>{0x00, 0xFE}));
}

TEST_F(SerialTest, SetFlowControlChangesOnlyWhatItIsAskedTo) {
  struct Case {
    bool softSend, softReceive, hardware;
    uint8_t handshakeBefore, flowBefore;
    uint8_t handshake, flow;
  };
  const Case cases[] = {
      // CTS output handshake and RTS input handshake (10b in bits 6 and 7).
      {false, false, true, 0x00, 0x00, 0x08, 0x80},
      // A port in another RTS mode (01b) gets 10b, not 11b.
      {false, false, true, 0x01, 0x40, 0x09, 0x80},
      {true, false, false, 0x00, 0x00, 0x00, 0x01},
      {false, true, false, 0x00, 0x40, 0x00, 0x42},
      // Nothing asked: the port's flags stay.
      {false, false, false, 0x08, 0x80, 0x08, 0x80},
  };
  FakePort& port = OpenOnHandle();
  for (const Case& c : cases) {
    port.ClearRequests();
    port.dcbAnswer.assign(platform::DcbInfoSize, 0);
    port.dcbAnswer[platform::DcbHandshake] = c.handshakeBefore;
    port.dcbAnswer[platform::DcbFlowReplace] = c.flowBefore;
    port.dcbAnswer[platform::DcbXonChar] = 0x55;
    channel->SetFlowControl(c.softSend, c.softReceive, c.hardware);
    const std::vector<Request> requests = port.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Function, platform::AsyncGetDcbInfo);
    EXPECT_EQ(requests[0].DataLength, 11u);
    const Request& set = requests[1];
    EXPECT_EQ(set.Function, platform::AsyncSetDcbInfo);
    ASSERT_EQ(set.Parameter.size(), 11u);
    EXPECT_EQ(set.Parameter[platform::DcbHandshake], c.handshake);
    EXPECT_EQ(set.Parameter[platform::DcbFlowReplace], c.flow);
    EXPECT_EQ(set.Parameter[platform::DcbTimeoutFlags], 0x05);
    EXPECT_EQ(set.Parameter[platform::DcbXonChar], 0x11);
    EXPECT_EQ(set.Parameter[platform::DcbXoffChar], 0x13);
  }
}

TEST_F(SerialTest, GetSpeedAndModemStatusComeFromThePort) {
  FakePort& port = OpenOnHandle();
  port.speed = 115200;
  EXPECT_EQ(channel->GetSpeed(), 115200);
  uint8_t line = 1, modem = 0;
  channel->GetModemStatus(line, modem);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(modem, 0x88);
}

TEST_F(SerialTest, BytesFromTheLineReachTheDoorUnchanged) {
  FakePort& port = OpenOnHandle();
  const std::string bytes("a\xff\x00\r\n\x1b[A", 8);
  port.Feed(bytes);
  EXPECT_EQ(ReadAll(8), bytes);
}

TEST_F(SerialTest, AReadNeverAsksForMoreThanTheDriverCountsOr1024) {
  for (int32_t cap : {1 << 20, 10}) {
    SetUp();
    FakePort& port = OpenOnHandle();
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
    TearDown();
  }
}

TEST_F(SerialTest, APartialWriteKeepsTheRestQueuedAndSendsItNext) {
  FakePort& port = OpenOnHandle();
  port.writeLimit = 5;
  const std::string text = "hello, caller";
  int32_t written = 0;
  channel->SendBlock(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), written);
  EXPECT_EQ(written, int32_t(text.size()));
  ASSERT_TRUE(port.WaitForSent(text.size()));
  EXPECT_EQ(port.Sent(), text);
  auto writes = port.Copy(port.writes);
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[0], 13);
  EXPECT_EQ(writes[1], 8);
  EXPECT_EQ(writes[2], 3);
}

TEST_F(SerialTest, CarrierDropEndsWaitsAndComesBackWithTheLine) {
  FakePort& port = OpenOnHandle();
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
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!channel->Carrier() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(channel->Carrier());
}

TEST_F(SerialTest, KeysTypedJustBeforeAHangUpAreKept) {
  FakePort& port = OpenOnHandle();
  port.Feed("q\r");
  port.DropCarrier();
  EXPECT_EQ(ReadAll(2), "q\r");
}

TEST_F(SerialTest, AWriteTheLineRefusesIsALostCarrier) {
  FakePort& port = OpenOnHandle();
  port.writeFails = true;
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
  channel->KeepOpen = false;
  channel->Close();
  EXPECT_EQ(ports.closes, 1);
  EXPECT_FALSE(channel->WorkersRunning.load());
  EXPECT_EQ(channel->GetHandle(), -1);
}

TEST_F(SerialTest, OpenPortOpensByNumberAndSetsTheLine) {
  EXPECT_FALSE(channel->OpenPort(4, 2400, 8, 'N', 1));
  EXPECT_FALSE(channel->OpenedOk());
  EXPECT_TRUE(channel->OpenPort(3, 2400, 7, 'E', 1));
  EXPECT_EQ(ports.openedPorts, (std::vector<int32_t>{4, 3}));
  auto line = ports.last->RequestsOf(platform::AsyncSetLineCtrl);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].Parameter, (std::vector<uint8_t>{7, 2, 0}));
  EXPECT_TRUE(channel->OpenedOk());
}

TEST_F(SerialTest, ResumeReopensWhatCanBeReopened) {
  // Workers stopped on an open port: reopening starts them again on it.
  OpenOnHandle(7);
  channel->Suspend(false);
  EXPECT_FALSE(channel->WorkersRunning.load());
  channel->Resume(true);
  EXPECT_TRUE(channel->OpenedOk());
  EXPECT_TRUE(channel->WorkersRunning.load());
  EXPECT_EQ(ports.openedHandles, std::vector<int32_t>{7});

  // A closed port the channel opened itself is opened again by its number.
  SetUp();
  channel->KeepOpen = false;
  ASSERT_TRUE(channel->OpenPortNumber(3));
  channel->Close();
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
  EXPECT_EQ(ports.openedHandles, (std::vector<int32_t>{7, 7}));
}

TEST_F(SerialTest, WaitUntilSentLetsTheDriverFinishTheQueue) {
  FakePort& port = OpenOnHandle();
  channel->SendChar('a');
  channel->SendChar('b');
  channel->WaitUntilSent(nullptr);
  EXPECT_EQ(port.resets, 1);
  ASSERT_TRUE(port.WaitForSent(2));
}

}  // namespace
}  // namespace slangor

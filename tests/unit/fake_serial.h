// A serial device in memory for the serial channel's tests: it records the
// requests the channel makes of the line, and serves reads and writes from
// lists the test fills and reads. The channel's workers and the test call in
// at once, so everything is under one mutex.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_device.h"

namespace slangor::testing {

class FakeSerialDevice : public platform::SerialDevice {
 public:
  // What the line is set to, in the order the channel set it.
  std::vector<platform::CharacterFormat> formats;
  std::vector<uint32_t> speedsSet;
  std::vector<std::pair<platform::ModemOutput, bool>> modemOutputs;
  std::vector<platform::FlowControl> flowsSet;
  // Every request but the receiving worker's own looks at the modem inputs
  // and the count of waiting bytes, by name, in order.
  std::vector<std::string> calls;
  // What a get of the flow control finds.
  platform::FlowControl flowAnswer{};
  uint32_t speed = 19200;
  bool carrier = true;
  // A modem line, whose carrier detect the channel must look at on a timer;
  // false for a line whose end always ends the device's wait (a pty, a
  // pipe, a socket).
  bool carrierUnseen = true;
  // The driver's count of waiting bytes is never more than this.
  int32_t countCap = 1 << 20;
  // A write takes at most this many bytes.
  int32_t writeLimit = 1 << 20;
  bool writeFails = false;
  int handle = 7;
  bool closed = false;
  // Counts the closes beyond the port's life: a closed port is released.
  int* closes = nullptr;

  bool SetCharacterFormat(const platform::CharacterFormat& format) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("SetCharacterFormat");
    formats.push_back(format);
    return true;
  }
  bool SetSpeed(uint32_t bitsPerSecond) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("SetSpeed");
    speedsSet.push_back(bitsPerSecond);
    return true;
  }
  uint32_t GetSpeed() override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("GetSpeed");
    return speed;
  }
  bool SetModemOutput(platform::ModemOutput line, bool raised) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("SetModemOutput");
    modemOutputs.emplace_back(line, raised);
    return true;
  }
  bool GetModemInputs(platform::ModemInputs& inputs) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++modemLooks_;
    inputs = platform::ModemInputs{};
    inputs.Carrier = carrier;
    return true;
  }
  bool GetFlowControl(platform::FlowControl& flow) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("GetFlowControl");
    flow = flowAnswer;
    return true;
  }
  bool SetFlowControl(const platform::FlowControl& flow) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.push_back("SetFlowControl");
    flowsSet.push_back(flow);
    return true;
  }
  int32_t BytesWaiting() override {
    std::lock_guard<std::mutex> hold(mutex_);
    const int32_t held = int32_t(incoming_.size());
    const int32_t count = held < countCap ? held : countCap;
    countsReported.push_back(count);
    return count;
  }

  platform::InputWait WaitForInput(const platform::WakeDescriptor* wake,
                                   uint32_t milliseconds) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      waitTimes.push_back(milliseconds);
    }
    pollfd watch[2] = {{ready_.Handle(), POLLIN, 0}, {wake->Handle(), POLLIN, 0}};
    poll(watch, 2, milliseconds == platform::WaitForever ? -1 : int(milliseconds));
    {
      // Ready while bytes wait or the line is down, as a device is.
      std::lock_guard<std::mutex> hold(mutex_);
      if (incoming_.empty() && carrier) ready_.Reset();
    }
    if (watch[1].revents) return platform::InputWait::Woken;
    return watch[0].revents ? platform::InputWait::Ready : platform::InputWait::TimedOut;
  }

  int32_t Read(uint8_t* area, int32_t n) override {
    std::lock_guard<std::mutex> hold(mutex_);
    reads.push_back(n);
    int32_t got = 0;
    while (got < n && !incoming_.empty()) {
      area[got++] = incoming_.front();
      incoming_.pop_front();
    }
    // A line that is down stays ready, as a hang-up does.
    if (incoming_.empty() && carrier) ready_.Reset();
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

  void DrainOutput() override { ++resets; }
  void Close() override {
    closed = true;
    if (closes) ++*closes;
  }
  int32_t Handle() const override { return closed ? -1 : handle; }
  bool CarrierChangesUnseen() const override { return carrierUnseen; }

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
  // A modem that drops carrier detect on a port that ignores the modem
  // lines: nothing ends the device's wait.
  void DropCarrierUnseen() {
    std::lock_guard<std::mutex> hold(mutex_);
    carrier = false;
  }
  void RaiseCarrier() {
    std::lock_guard<std::mutex> hold(mutex_);
    carrier = true;
  }
  bool Carrier() {
    std::lock_guard<std::mutex> hold(mutex_);
    return carrier;
  }
  // The looks at the modem inputs so far.
  int ModemLooks() {
    std::lock_guard<std::mutex> hold(mutex_);
    return modemLooks_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> hold(mutex_);
    calls.clear();
    formats.clear();
    speedsSet.clear();
    modemOutputs.clear();
    flowsSet.clear();
  }
  std::string Sent() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sent_;
  }
  bool WaitForSent(std::size_t n) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return sent_.size() >= n; });
  }
  template <typename T>
  std::vector<T> Copy(const std::vector<T>& v) {
    std::lock_guard<std::mutex> hold(mutex_);
    return v;
  }

  std::vector<int32_t> reads;
  // The time of each wait for input the receiving worker made.
  std::vector<uint32_t> waitTimes;
  std::vector<int32_t> countsReported;
  std::vector<int32_t> writes;
  int resets = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint8_t> incoming_;
  std::string sent_;
  int modemLooks_ = 0;
  platform::WakeDescriptor ready_;
};

// The ports the fake devices come from. Devices is what each open hands
// out, made by the test's choice of maker.
template <typename Device>
class FakePortsOf {
 public:
  std::unique_ptr<Device> Hand(int32_t handle) {
    if (!available) return nullptr;
    auto port = std::make_unique<Device>();
    port->handle = handle;
    port->closes = &closes;
    last = port.get();
    return port;
  }
  bool available = true;
  int closes = 0;
  int32_t existingPort = 3;
  Device* last = nullptr;
  std::vector<int32_t> openedHandles;
  std::vector<int32_t> openedPorts;
};

class FakeSerialPorts : public platform::SerialPorts, public FakePortsOf<FakeSerialDevice> {
 public:
  std::unique_ptr<platform::SerialDevice> OpenHandle(int32_t handle) override {
    openedHandles.push_back(handle);
    return Kinded(Hand(handle));
  }
  std::unique_ptr<platform::SerialDevice> OpenPort(int32_t port) override {
    openedPorts.push_back(port);
    if (port != existingPort) return nullptr;
    return Kinded(Hand(port));
  }
  // The kind of line every device handed out is, from before its workers
  // start (FakeSerialDevice::carrierUnseen).
  bool carrierUnseen = true;

 private:
  std::unique_ptr<FakeSerialDevice> Kinded(std::unique_ptr<FakeSerialDevice> port) {
    if (port) port->carrierUnseen = carrierUnseen;
    return port;
  }
};

}  // namespace slangor::testing

// The OS/2 program's serial line: the serial channel's requests as their
// category-1 device-control packets, byte by byte, against a fake COM
// handle; and the emulated driver reading the packets back, onto a fake line
// and onto a pty or pipe through termios.
#include "platform/emulated/os2_device_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "comm/serial.h"
#include "tests/unit/fake_serial.h"

namespace slangor {
namespace {

using namespace std::chrono_literals;
using testing::FakePortsOf;
using testing::FakeSerialDevice;

// One recorded call. The parameter bytes are copied, because the caller's buffer need not outlast
// the call; of the data packet only the offered size is kept.
struct Request {
  uint8_t Function;
  std::vector<uint8_t> Parameter;
  uint32_t DataLength;
};

// A COM handle that records every device-control request with its packet
// bytes; reads, writes and the carrier are its line's.
class FakeOs2Handle : public platform::Os2ComHandle {
 public:
  FakeSerialDevice line;
  // These two are references into line, so setting or reading them here is setting or reading the
  // line's own fields. They must stay declared after line, which has to exist when they are bound.
  int& handle = line.handle;
  int*& closes = line.closes;
  // Device-control requests, in order, but for the receiving worker's own
  // looks at the modem input and the queue count.
  std::vector<Request> requests;
  // Answers to the requests that fill a data packet.
  std::vector<uint8_t> dcbAnswer = std::vector<uint8_t>(platform::DcbInfoSize, 0);
  // The rate given to AsyncExtGetBaudRate until a test sets another.
  uint32_t speed = 19200;

  // Records the request, then fills the data packet for the four requests that ask for something.
  // Every call returns 0, the set requests included, so the channel under test only meets a port
  // that accepts what it is told. The data area must have room for the whole answer, since
  // dataLength is recorded but not checked.
  uint32_t DeviceControl(uint8_t function, const uint8_t* parameter, uint32_t parameterLength,
                         uint8_t* data, uint32_t dataLength) override {
    // The channel's receiving worker comes in here on its own thread while the test reads or
    // clears the list, so every access to requests through the methods holds this mutex.
    std::lock_guard<std::mutex> hold(mutex_);
    // How often the worker polls depends on timing. Were its polls recorded, checks for an exact
    // number of requests, such as the two of a flow control change, would pass or fail by chance.
    if (function != platform::AsyncGetModemInput && function != platform::AsyncGetInQueCount)
      requests.push_back(
          {function, std::vector<uint8_t>(parameter, parameter + parameterLength), dataLength});
    switch (function) {
      case platform::AsyncGetDcbInfo: std::copy(dcbAnswer.begin(), dcbAnswer.end(), data); break;
      // Only the first four bytes of the answer are written, low byte first; the rest of the
      // caller's 15 stay as they were.
      case platform::AsyncExtGetBaudRate: PutDword(data, speed); break;
      case platform::AsyncGetModemInput: data[0] = line.Carrier() ? 0x80 : 0; break;
      case platform::AsyncGetInQueCount:
        // Two little-endian words: the bytes waiting, then the size of the queue. Three bytes
        // waiting give 03 00 00 10.
        PutWord(data, uint16_t(line.BytesWaiting()));
        PutWord(data + 2, 0x1000);
        break;
      default: break;
    }
    return 0;
  }
  platform::InputWait WaitForInput(const platform::WakeDescriptor* wake,
                                   uint32_t milliseconds) override {
    return line.WaitForInput(wake, milliseconds);
  }
  int32_t Read(uint8_t* area, int32_t n) override { return line.Read(area, n); }
  int32_t Write(const uint8_t* area, int32_t n, const platform::WakeDescriptor* wake) override {
    return line.Write(area, n, wake);
  }
  void ResetBuffer() override { line.DrainOutput(); }
  void Close() override { line.Close(); }
  int32_t Handle() const override { return line.Handle(); }

  // Forgets what opening or an earlier case has asked for, so that the next count starts from
  // nothing.
  void ClearRequests() {
    std::lock_guard<std::mutex> hold(mutex_);
    requests.clear();
  }
  // Hands out a copy, which the test can walk without the lock while the worker goes on calling.
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests;
  }
  std::vector<Request> RequestsOf(uint8_t function) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Request> found;
    for (const Request& r : requests)
      if (r.Function == function) found.push_back(r);
    return found;
  }

 private:
  std::mutex mutex_;
};

// Stands in for the system's handles: it takes any handle number but knows a single port, and
// notes each number it is asked for.
class FakeOs2Handles : public platform::Os2ComHandles, public FakePortsOf<FakeOs2Handle> {
 public:
  std::unique_ptr<platform::Os2ComHandle> OpenHandle(int32_t handle) override {
    openedHandles.push_back(handle);
    return Hand(handle);
  }
  std::unique_ptr<platform::Os2ComHandle> OpenPort(int32_t port) override {
    // Noted before the check, so a refused port is listed too: asking for 4 and then 3 leaves {4,
    // 3}.
    openedPorts.push_back(port);
    if (port != existingPort) return nullptr;
    return Hand(port);
  }
};

// The workers are plain functions that ignore their argument, so this pointer is their one way to
// the channel. It allows for one channel at a time.
SerialChannel* running = nullptr;
void Receive(void*) { running->ReceiveLoop(nullptr); }
void Send(void*) { running->SendLoop(nullptr); }

// The serial channel of the OS/2 program, its workers running.
class Os2SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = std::make_unique<SerialChannel>(os2Ports);
    // Set before the workers are handed over, since each goes through this pointer as soon as it
    // runs.
    running = channel.get();
    channel->SetWorkers(&Receive, &Send);
    channel->KeepOpen = true;
  }
  void TearDown() override {
    // The channel goes first and the pointer after it: a worker just starting would otherwise find
    // null there.
    channel.reset();
    running = nullptr;
  }
  // Returns the fake behind the open channel. The reference is good only while the owner of that
  // handle keeps it. The check is an EXPECT because an ASSERT cannot be used in a function that
  // returns a value.
  FakeOs2Handle& OpenOnHandle(int32_t handle = 7) {
    channel->OpenOnHandle(handle);
    EXPECT_TRUE(channel->OpenedOk());
    return *ports.last;
  }

  // The order of these three matters: each is built on the one before, and destruction runs
  // backwards, so the channel goes while its ports still exist.
  FakeOs2Handles ports;
  platform::Os2SerialPorts os2Ports{ports};
  std::unique_ptr<SerialChannel> channel;
};

// The three requests looked for are those that would change the format, the speed or the
// handshake. Others may be made on opening without failing this test.
TEST_F(Os2SerialTest, OpenOnHandleTakesThePortOverWithoutTouchingTheLine) {
  FakeOs2Handle& port = OpenOnHandle(7);
  EXPECT_EQ(ports.openedHandles, std::vector<int32_t>{7});
  EXPECT_EQ(channel->GetHandle(), 7);
  EXPECT_TRUE(port.RequestsOf(platform::AsyncSetLineCtrl).empty());
  EXPECT_TRUE(port.RequestsOf(platform::AsyncExtSetBaudRate).empty());
  EXPECT_TRUE(port.RequestsOf(platform::AsyncSetDcbInfo).empty());
}

// The line control packet is data bits, parity, stop bits. Parity counts N, O, E, M, S from 0 to
// 4, and the stop code is 0 for one and 2 for two, so 7-E-2 becomes {7, 2, 2}.
TEST_F(Os2SerialTest, SetLineMapsItsArgumentsIntoTheTwoPackets) {
  struct Case {
    uint8_t dataBits;
    char parity;
    uint8_t stopBits;
    std::vector<uint8_t> lineControl;
  };
  const Case cases[] = {
      {8, 'N', 1, {8, 0, 0}}, {7, 'E', 2, {7, 2, 2}},
      {5, 'O', 1, {5, 1, 0}}, {6, 'N', 1, {8, 0, 0}},  // only 5, 7 and 8 data bits exist
      {8, 'M', 0, {8, 3, 0}}, {8, 'S', 1, {8, 4, 0}},
      {8, 'X', 1, {8, 0, 0}},  // an unknown letter is no parity
      {8, 'N', 3, {8, 0, 0}},  // more than two stop bits is one
  };
  FakeOs2Handle& port = OpenOnHandle();
  for (const Case& c : cases) {
    // All cases share one open port, so each must drop the requests of the last for the counts of
    // one to hold.
    port.ClearRequests();
    channel->SetLine(57600, c.parity, c.dataBits, c.stopBits);
    auto line = port.RequestsOf(platform::AsyncSetLineCtrl);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].Parameter, c.lineControl) << int(c.dataBits) << c.parity << int(c.stopBits);
    EXPECT_EQ(line[0].DataLength, 3u);
    auto rate = port.RequestsOf(platform::AsyncExtSetBaudRate);
    ASSERT_EQ(rate.size(), 1u);
    // 57600 is 0xE100, sent as a four-byte number with the low byte first; the fifth byte, the
    // fraction of the rate, is zero.
    EXPECT_EQ(rate[0].Parameter, (std::vector<uint8_t>{0x00, 0xE1, 0x00, 0x00, 0x00}));
  }
}

// The packet is a mask of bits to turn on and a mask of bits to keep. {01, FF} sets bit 0, DTR,
// and clears nothing; {00, FE} clears bit 0 alone. RTS, bit 1, is left as it was both times.
TEST_F(Os2SerialTest, SetDtrRaisesOrMasksTheLine) {
  FakeOs2Handle& port = OpenOnHandle();
  channel->SetDtr(true);
  channel->SetDtr(false);
  auto modem = port.RequestsOf(platform::AsyncSetModemCtrl);
  ASSERT_EQ(modem.size(), 2u);
  EXPECT_EQ(modem[0].Parameter, (std::vector<uint8_t>{0x01, 0xFF}));
  EXPECT_EQ(modem[1].Parameter, (std::vector<uint8_t>{0x00, 0xFE}));
}

// The change is a read of the whole DCBINFO, an edit and a write back. In the flow byte bit 0 is
// software flow control for sending and bit 1 for receiving; bit 3 of the handshake byte is CTS.
// From 0x01 and 0x40, asking for hardware gives 0x01 | 0x08 = 0x09, and 0x40 is cleared before
// 0x80 goes in.
TEST_F(Os2SerialTest, SetFlowControlChangesOnlyWhatItIsAskedTo) {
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
  FakeOs2Handle& port = OpenOnHandle();
  for (const Case& c : cases) {
    port.ClearRequests();
    port.dcbAnswer.assign(platform::DcbInfoSize, 0);
    port.dcbAnswer[platform::DcbHandshake] = c.handshakeBefore;
    port.dcbAnswer[platform::DcbFlowReplace] = c.flowBefore;
    // A value that is not XON, so finding 0x11 afterwards proves that the character was written
    // and not merely left over.
    port.dcbAnswer[platform::DcbXonChar] = 0x55;
    channel->SetFlowControl(c.softSend, c.softReceive, c.hardware);
    const std::vector<Request> requests = port.Requests();
    // Exactly one read and one write, in that order; a write without the read would lose the flags
    // the port already had.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Function, platform::AsyncGetDcbInfo);
    EXPECT_EQ(requests[0].DataLength, 11u);
    const Request& set = requests[1];
    EXPECT_EQ(set.Function, platform::AsyncSetDcbInfo);
    ASSERT_EQ(set.Parameter.size(), 11u);
    EXPECT_EQ(set.Parameter[platform::DcbHandshake], c.handshake);
    EXPECT_EQ(set.Parameter[platform::DcbFlowReplace], c.flow);
    // The timeout flags and both flow characters are set in every case, even the one that asks for
    // no flow control and keeps its flags.
    EXPECT_EQ(set.Parameter[platform::DcbTimeoutFlags], 0x05);
    EXPECT_EQ(set.Parameter[platform::DcbXonChar], 0x11);
    EXPECT_EQ(set.Parameter[platform::DcbXoffChar], 0x13);
  }
}

// Unlike taking over a handle, opening by number does set the line format. The refused port comes
// first, to show that a failed open leaves the channel fit for another try.
TEST_F(Os2SerialTest, OpenPortOpensByNumberAndSetsTheLine) {
  EXPECT_FALSE(channel->OpenPort(4, 2400, 8, 'N', 1));
  EXPECT_FALSE(channel->OpenedOk());
  EXPECT_TRUE(channel->OpenPort(3, 2400, 7, 'E', 1));
  EXPECT_EQ(ports.openedPorts, (std::vector<int32_t>{4, 3}));
  auto line = ports.last->RequestsOf(platform::AsyncSetLineCtrl);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].Parameter, (std::vector<uint8_t>{7, 2, 0}));
  EXPECT_TRUE(channel->OpenedOk());
}

TEST_F(Os2SerialTest, GetSpeedAndTheCarrierComeFromTheirPackets) {
  FakeOs2Handle& port = OpenOnHandle();
  // More than 16 bits can hold, so an answer cut to a word would show.
  port.speed = 115200;
  EXPECT_EQ(channel->GetSpeed(), 115200);
  auto asked = port.RequestsOf(platform::AsyncExtGetBaudRate);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].Parameter.empty());
  EXPECT_EQ(asked[0].DataLength, 15u);
  port.line.Feed("k");
  EXPECT_EQ(channel->GetChar(), 'k');
  port.line.DropCarrier();
  // With the carrier gone and nothing left to read, GetChar gives 0 instead of waiting on.
  EXPECT_EQ(channel->GetChar(), 0);
  EXPECT_FALSE(channel->Carrier());
}

}  // namespace

namespace platform {
namespace {

// The emulated driver over a line in memory: each packet comes out as the
// request it stands for.
TEST(Os2Driver, ReadsEachPacketIntoItsRequest) {
  auto owned = std::make_unique<FakeSerialDevice>();
  // The driver takes ownership of the device, so this reference must be taken before the move and
  // is good only while the driver lives.
  FakeSerialDevice& line = *owned;
  auto driver = Os2DriverOn(std::move(owned));
  ASSERT_NE(driver, nullptr);

  const uint8_t format[3] = {7, 2, 2};
  uint8_t answer[15] = {};
  EXPECT_EQ(driver->DeviceControl(AsyncSetLineCtrl, format, 3, answer, 3), 0u);
  // Stop code 1 is one and a half stop bits, used here with five data bits; parity 3 is mark.
  const uint8_t mark[3] = {5, 3, 1};
  EXPECT_EQ(driver->DeviceControl(AsyncSetLineCtrl, mark, 3, answer, 3), 0u);
  auto formats = line.Copy(line.formats);
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].DataBits, 7);
  EXPECT_EQ(formats[0].ParityKind, Parity::Even);
  EXPECT_EQ(formats[0].Stop, StopBits::Two);
  EXPECT_EQ(formats[1].DataBits, 5);
  EXPECT_EQ(formats[1].ParityKind, Parity::Mark);
  EXPECT_EQ(formats[1].Stop, StopBits::OneAndAHalf);

  const uint8_t rate[5] = {0x00, 0xC2, 0x01, 0x00, 0x00};  // 115200
  EXPECT_EQ(driver->DeviceControl(AsyncExtSetBaudRate, rate, 5, answer, 5), 0u);
  EXPECT_EQ(line.Copy(line.speedsSet), std::vector<uint32_t>{115200});
  line.speed = 38400;
  EXPECT_EQ(driver->DeviceControl(AsyncExtGetBaudRate, nullptr, 0, answer, 15), 0u);
  EXPECT_EQ(GetDword(answer), 38400u);

  // Raise DTR; then keep DTR and drop RTS.
  const uint8_t raise[2] = {0x01, 0xFF};
  // 0xFD lacks only bit 1, RTS. A bit that is in neither mask's change makes no request of the
  // line, so the two packets end as two modem outputs and not four.
  const uint8_t dropRts[2] = {0x00, 0xFD};
  EXPECT_EQ(driver->DeviceControl(AsyncSetModemCtrl, raise, 2, answer, 2), 0u);
  EXPECT_EQ(driver->DeviceControl(AsyncSetModemCtrl, dropRts, 2, answer, 2), 0u);
  auto modem = line.Copy(line.modemOutputs);
  ASSERT_EQ(modem.size(), 2u);
  EXPECT_EQ(modem[0], std::make_pair(ModemOutput::Dtr, true));
  EXPECT_EQ(modem[1], std::make_pair(ModemOutput::Rts, false));

  // Either half of the hardware handshake is the one termios switch.
  uint8_t dcb[DcbInfoSize] = {};
  // The RTS half alone, with the CTS bit left clear, is already enough for Hardware to come out
  // true.
  dcb[DcbFlowReplace] = 0x80 | 0x02;
  dcb[DcbXonChar] = 0x11;
  dcb[DcbXoffChar] = 0x13;
  EXPECT_EQ(driver->DeviceControl(AsyncSetDcbInfo, dcb, DcbInfoSize, nullptr, 0), 0u);
  auto flows = line.Copy(line.flowsSet);
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_TRUE(flows[0].Hardware);
  EXPECT_TRUE(flows[0].SoftwareReceive);
  EXPECT_FALSE(flows[0].SoftwareSend);
  EXPECT_EQ(flows[0].Xon, 0x11);
  EXPECT_EQ(flows[0].Xoff, 0x13);
  // Sending by software plus hardware, but not receiving. Read back, hardware shows as both
  // halves: 0x08 in the handshake byte, and 0x80 with the sending bit 0x01, so 0x81, in the flow
  // byte.
  line.flowAnswer = FlowControl{true, false, true, 0x11, 0x13};
  uint8_t got[DcbInfoSize] = {};
  EXPECT_EQ(driver->DeviceControl(AsyncGetDcbInfo, nullptr, 0, got, DcbInfoSize), 0u);
  EXPECT_EQ(std::vector<uint8_t>(got, got + DcbInfoSize),
            (std::vector<uint8_t>{0, 0, 0, 0, 0x08, 0x81, 0, 0, 0, 0x11, 0x13}));

  line.Feed("abc");
  EXPECT_EQ(driver->DeviceControl(AsyncGetInQueCount, nullptr, 0, answer, 4), 0u);
  EXPECT_EQ(std::vector<uint8_t>(answer, answer + 4), (std::vector<uint8_t>{3, 0, 0x00, 0x10}));
  uint8_t input = 0;
  EXPECT_EQ(driver->DeviceControl(AsyncGetModemInput, nullptr, 0, &input, 1), 0u);
  EXPECT_EQ(input, ModemInputCarrier);
  line.DropCarrier();
  EXPECT_EQ(driver->DeviceControl(AsyncGetModemInput, nullptr, 0, &input, 1), 0u);
  EXPECT_EQ(input, 0);

  // A packet too short for its request is refused and does nothing.
  EXPECT_EQ(driver->DeviceControl(AsyncSetLineCtrl, format, 2, answer, 2),
            Os2ErrorInvalidParameter);
  // Still the two formats from the start of the test; the refused packet added none.
  EXPECT_EQ(line.Copy(line.formats).size(), 2u);
}

// The OS/2 program's own requests, through the driver, end as the line's:
// what the program writes back of a DCBINFO is the block it read, changed
// only where it asked.
TEST(Os2Driver, FlowControlGoesRoundThroughTheDcb) {
  // Both translations run here, the program's into packets and the driver's out of them. A mistake
  // made alike in both would cancel out, which is why the tests above fix the bytes themselves.
  auto owned = std::make_unique<FakeSerialDevice>();
  FakeSerialDevice& line = *owned;
  Os2SerialDevice device(Os2DriverOn(std::move(owned)));
  line.flowAnswer = FlowControl{false, true, false, 0x11, 0x13};
  FlowControl flow;
  ASSERT_TRUE(device.GetFlowControl(flow));
  EXPECT_FALSE(flow.SoftwareSend);
  EXPECT_TRUE(flow.SoftwareReceive);
  EXPECT_FALSE(flow.Hardware);
  // Only this field changes, so receiving by software must survive the trip into the DCB and back.
  flow.Hardware = true;
  ASSERT_TRUE(device.SetFlowControl(flow));
  auto flows = line.Copy(line.flowsSet);
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_TRUE(flows[0].Hardware);
  EXPECT_TRUE(flows[0].SoftwareReceive);
  EXPECT_FALSE(flows[0].SoftwareSend);
}

bool CarrierOf(Os2ComHandle& device) {
  // Starts at zero, so a request that fills nothing in reads as no carrier.
  uint8_t input = 0;
  EXPECT_EQ(device.DeviceControl(AsyncGetModemInput, nullptr, 0, &input, 1), 0u);
  return (input & ModemInputCarrier) != 0;
}

// The count is the first word of the answer; the second, the size of the queue, is ignored.
int32_t Waiting(Os2ComHandle& device) {
  uint8_t queue[RxQueueSize] = {};
  EXPECT_EQ(device.DeviceControl(AsyncGetInQueCount, nullptr, 0, queue, sizeof queue), 0u);
  return GetWord(queue);
}

TEST(Os2DriverOnTermios, PtyLineTakesLineRequestsAndLosesCarrierWhenTheOtherSideCloses) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    // The inner block ends the device and its handles before the descriptor is looked at below.
    Os2DriverHandles handles(SystemSerialPorts());
    auto device = handles.OpenHandle(slave);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Handle(), slave);
    const uint8_t line[3] = {7, 2, 2};
    uint8_t answer[3] = {};
    EXPECT_EQ(device->DeviceControl(AsyncSetLineCtrl, line, 3, answer, 3), 0u);
    const uint8_t rate[5] = {0x80, 0x25, 0, 0, 0};  // 9600
    uint8_t rateAnswer[5] = {};
    EXPECT_EQ(device->DeviceControl(AsyncExtSetBaudRate, rate, 5, rateAnswer, 5), 0u);
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    // A pty keeps eight data bits without parity whatever it is told; the
    // stop bits and the speed it does keep.
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    uint8_t speed[15] = {};
    EXPECT_EQ(device->DeviceControl(AsyncExtGetBaudRate, nullptr, 0, speed, 15), 0u);
    // Two bytes are enough to compare, as 9600 is 0x2580.
    EXPECT_EQ(speed[0] | speed[1] << 8, 9600);

    // Raw mode is needed for the rest: a terminal in line mode would hold "hi" back until a line
    // end, and its echo would reach the master ahead of the "ok". The settings were read after the
    // requests above, so writing them back keeps the speed and the stop bits.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    EXPECT_TRUE(CarrierOf(*device));
    ASSERT_EQ(write(master, "hi", 2), 2);
    EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
    EXPECT_EQ(Waiting(*device), 2);
    uint8_t area[8] = {};
    EXPECT_EQ(device->Read(area, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 2), "hi");
    EXPECT_EQ(device->Write(reinterpret_cast<const uint8_t*>("ok"), 2, nullptr), 2);
    char back[2] = {};
    EXPECT_EQ(read(master, back, 2), 2);
    EXPECT_EQ(std::string(back, 2), "ok");

    // Closing the master hangs up the slave. The wait reports that as Ready, not as a timeout, and
    // it is the carrier that tells an end from data.
    close(master);
    EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
    EXPECT_FALSE(CarrierOf(*device));
  }
  // The device went; the BBS's descriptor did not.
  EXPECT_NE(fcntl(slave, F_GETFD), -1);
  // The descriptor still belongs to the test, which has to close it itself.
  close(slave);
}

// The caller on a pipe pair, as on standard input and output: the test
// writes to toDoor and reads fromDoor.
struct PipePair {
  PipePair() {
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
  }
  // Closes what is still open. A test that closes an end early must set it to -1, or the number
  // would be closed twice and might by then belong to another file.
  ~PipePair() {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) close(fd);
  }
  // The door gets the reading end of one pipe and the writing end of the other; the test keeps the
  // opposite ends.
  std::unique_ptr<Os2ComHandle> Open() { return Os2DriverOn(OpenStreamPair(in[0], out[1])); }
  // A reference, so that a test can mark the end as closed through it.
  int& toDoor() { return in[1]; }
  int& fromDoor() { return out[0]; }
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
};

// A pipe has no line settings to change, yet the format request must still answer 0, so that a
// program setting its line works the same on a pipe.
TEST(Os2DriverOnTermios, PipeStreamSkipsLineRequestsAndEndsWithItsInput) {
  PipePair pipes;
  auto device = pipes.Open();
  ASSERT_NE(device, nullptr);
  const uint8_t line[3] = {8, 0, 0};
  uint8_t answer[3] = {};
  EXPECT_EQ(device->DeviceControl(AsyncSetLineCtrl, line, 3, answer, 3), 0u);
  ASSERT_EQ(write(pipes.toDoor(), "last", 4), 4);
  // With the only writing end gone, the reader meets the end of input right after the four bytes.
  close(pipes.toDoor());
  pipes.toDoor() = -1;
  // What came before the end is still read, and only then is the line over.
  EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
  EXPECT_TRUE(CarrierOf(*device));
  uint8_t area[8] = {};
  EXPECT_EQ(device->Read(area, Waiting(*device)), 4);
  // Nothing is left but the end of input, which also wakes the wait; only now does the carrier
  // read as lost.
  EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
  EXPECT_FALSE(CarrierOf(*device));
}

}  // namespace
}  // namespace platform
}  // namespace slangor

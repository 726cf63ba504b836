// The POSIX serial device over real descriptors: a pty pair for a line, a
// pipe for a plain stream.
#include "platform/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace slangor::platform {
namespace {

bool CarrierOf(SerialDevice& device) {
  ModemInputs inputs;
  EXPECT_TRUE(device.GetModemInputs(inputs));
  return inputs.Carrier;
}

int32_t Waiting(SerialDevice& device) { return device.BytesWaiting(); }

TEST(SerialDevice, PtyLineTakesItsSettingsThroughTermiosAndLosesCarrierWhenTheOtherSideCloses) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    auto device = SystemSerialPorts().OpenHandle(slave);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Handle(), slave);
    EXPECT_TRUE(device->SetCharacterFormat({7, Parity::Even, StopBits::Two}));
    EXPECT_TRUE(device->SetSpeed(9600));
    EXPECT_FALSE(device->SetSpeed(12345));  // no such speed
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    // A pty keeps eight data bits without parity whatever it is told; the
    // stop bits and the speed it does keep.
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(device->GetSpeed(), 9600u);
    EXPECT_TRUE(device->SetCharacterFormat({8, Parity::None, StopBits::One}));
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);

    FlowControl flow{true, true, false, 0x11, 0x13};
    EXPECT_TRUE(device->SetFlowControl(flow));
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    EXPECT_TRUE(tio.c_iflag & IXON);
    EXPECT_TRUE(tio.c_iflag & IXOFF);
    EXPECT_EQ(tio.c_cc[VSTART], 0x11);
    EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
    FlowControl found;
    EXPECT_TRUE(device->GetFlowControl(found));
    EXPECT_TRUE(found.SoftwareSend);
    EXPECT_TRUE(found.SoftwareReceive);
    EXPECT_EQ(found.Xon, 0x11);
    EXPECT_EQ(found.Xoff, 0x13);
    EXPECT_TRUE(device->SetFlowControl(FlowControl{false, false, false, 0x11, 0x13}));
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));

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

    close(master);
    EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
    EXPECT_FALSE(CarrierOf(*device));
  }
  // The device went; the BBS's descriptor did not.
  EXPECT_NE(fcntl(slave, F_GETFD), -1);
  close(slave);
}

// The caller on a pipe pair, as on standard input and output: the test
// writes to toDoor and reads fromDoor.
struct PipePair {
  PipePair() {
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
  }
  ~PipePair() {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) close(fd);
  }
  std::unique_ptr<SerialDevice> Open() { return OpenStreamPair(in[0], out[1]); }
  int& toDoor() { return in[1]; }
  int& fromDoor() { return out[0]; }
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
};

TEST(SerialDevice, PipeStreamHasNoLineToSetAndEndsWithItsInput) {
  PipePair pipes;
  auto device = pipes.Open();
  ASSERT_NE(device, nullptr);
  // No line to set: taken, and nothing done.
  EXPECT_TRUE(device->SetCharacterFormat({8, Parity::None, StopBits::One}));
  EXPECT_TRUE(device->SetSpeed(9600));
  EXPECT_EQ(device->GetSpeed(), 0u);
  ASSERT_EQ(write(pipes.toDoor(), "last", 4), 4);
  close(pipes.toDoor());
  pipes.toDoor() = -1;
  // What came before the end is still read, and only then is the line over.
  EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
  EXPECT_TRUE(CarrierOf(*device));
  uint8_t area[8] = {};
  EXPECT_EQ(device->Read(area, Waiting(*device)), 4);
  EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
  EXPECT_FALSE(CarrierOf(*device));
}

TEST(SerialDevice, WritingToAPipeWithoutReaderIsALostLineNotASignal) {
  PipePair pipes;
  auto device = pipes.Open();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Write(reinterpret_cast<const uint8_t*>("ok"), 2, nullptr), 2);
  char back[2] = {};
  EXPECT_EQ(read(pipes.fromDoor(), back, 2), 2);
  close(pipes.fromDoor());
  pipes.fromDoor() = -1;
  EXPECT_EQ(device->Write(reinterpret_cast<const uint8_t*>("x"), 1, nullptr), -1);
  EXPECT_FALSE(CarrierOf(*device));
}

// A caller who closes a TCP connection leaves a socket that polls readable
// and not hung up; the line is over all the same, once what came before is
// read.
TEST(SerialDevice, ATcpSocketWhoseCallerClosedItIsAnEndedLine) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int caller = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int line = accept(listener, nullptr, nullptr);
  ASSERT_GE(line, 0);
  close(listener);
  {
    auto device = SystemSerialPorts().OpenHandle(line);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(write(caller, "bye", 3), 3);
    close(caller);
    EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
    EXPECT_TRUE(CarrierOf(*device));
    uint8_t area[8] = {};
    EXPECT_EQ(device->Read(area, Waiting(*device)), 3);
    EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
    EXPECT_FALSE(CarrierOf(*device));
  }
  close(line);
}

// Only a modem's carrier detect drops with nothing to end a wait for input:
// every line here ends as an event, so the channel need not look on a timer.
TEST(SerialDevice, NoLineWithoutModemLinesHasACarrierThatChangesUnseen) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const int nullBoth = open("/dev/null", O_RDWR);
  PipePair pipes;
  struct Case {
    const char* what;
    std::unique_ptr<SerialDevice> device;
  };
  Case cases[] = {
      {"a pty", SystemSerialPorts().OpenHandle(slave)},
      {"a socket", SystemSerialPorts().OpenHandle(sockets[0])},
      {"a device that is no terminal", SystemSerialPorts().OpenHandle(nullBoth)},
      {"a pipe pair", pipes.Open()},
      {"a pty as standard input and output", OpenStreamPair(slave, slave)},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.device, nullptr) << c.what;
    EXPECT_FALSE(c.device->CarrierChangesUnseen()) << c.what;
  }
  for (Case& c : cases) c.device.reset();
  for (int fd : {master, slave, sockets[0], sockets[1], nullBoth}) close(fd);
}

TEST(SerialDevice, WakeCutsAWaitForInputShort) {
  PipePair pipes;
  auto device = pipes.Open();
  ASSERT_NE(device, nullptr);
  WakeDescriptor wake;
  wake.Trigger();
  EXPECT_EQ(device->WaitForInput(&wake, 20000), InputWait::Woken);
}

// A line handed over by number is one descriptor for both ways. Anything
// else is refused at once, rather than ending in a lost line at the first
// byte or in the inactivity time-out minutes later.
TEST(SerialDevice, AHandleThatCannotCarryACallBothWaysIsRefused) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  char file[] = "/tmp/slangor-line-XXXXXX";
  const int regular = mkstemp(file);
  ASSERT_GE(regular, 0);
  unlink(file);
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  const int nullRead = open("/dev/null", O_RDONLY);
  const int nullBoth = open("/dev/null", O_RDWR);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  struct Case {
    const char* what;
    int fd;
    bool taken;
  };
  const Case cases[] = {
      {"a pipe's read end", ends[0], false},
      {"a pipe's write end", ends[1], false},
      {"a regular file opened both ways", regular, false},
      {"a directory", directory, false},
      {"a device opened for reading only", nullRead, false},
      {"a device opened both ways", nullBoth, true},
      {"a socket", sockets[0], true},
  };
  for (const Case& c : cases) {
    auto device = SystemSerialPorts().OpenHandle(c.fd);
    EXPECT_EQ(device != nullptr, c.taken) << c.what;
  }
  for (int fd : {ends[0], ends[1], regular, directory, nullRead, nullBoth, sockets[0], sockets[1]})
    close(fd);
}

TEST(SerialDevice, PortNumbersMapToDevicePaths) {
  unsetenv("SLANGOR_SERIAL_COM2");
  EXPECT_EQ(SerialPortDevice(2), "/dev/ttyS1");
  setenv("SLANGOR_SERIAL_COM2", "/dev/ttyUSB0", 1);
  EXPECT_EQ(SerialPortDevice(2), "/dev/ttyUSB0");
  unsetenv("SLANGOR_SERIAL_COM2");
  EXPECT_EQ(SystemSerialPorts().OpenPort(0), nullptr);
  EXPECT_EQ(SystemSerialPorts().OpenHandle(999), nullptr);
}

}  // namespace
}  // namespace slangor::platform

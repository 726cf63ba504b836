// The POSIX serial device over real descriptors: a pty pair for a line, a
// pipe for a plain stream.
#include "platform/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace slangor::platform {
namespace {

bool CarrierOf(SerialDevice& device) {
  uint8_t input = 0;
  EXPECT_EQ(device.DeviceControl(AsyncGetModemInput, nullptr, 0, &input, 1), 0u);
  return (input & ModemInputCarrier) != 0;
}

int32_t Waiting(SerialDevice& device) {
  uint8_t queue[RxQueueSize] = {};
  EXPECT_EQ(device.DeviceControl(AsyncGetInQueCount, nullptr, 0, queue, sizeof queue), 0u);
  return queue[0] | queue[1] << 8;
}

TEST(SerialDevice, PtyLineTakesLineRequestsAndLosesCarrierWhenTheOtherSideCloses) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    auto device = SystemSerialPorts().OpenHandle(slave);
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
    EXPECT_EQ(speed[0] | speed[1] << 8, 9600);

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

TEST(SerialDevice, PipeStreamSkipsLineRequestsAndEndsWithItsInput) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  auto device = SystemSerialPorts().OpenHandle(ends[0]);
  ASSERT_NE(device, nullptr);
  const uint8_t line[3] = {8, 0, 0};
  uint8_t answer[3] = {};
  EXPECT_EQ(device->DeviceControl(AsyncSetLineCtrl, line, 3, answer, 3), 0u);
  ASSERT_EQ(write(ends[1], "last", 4), 4);
  close(ends[1]);
  // What came before the end is still read, and only then is the line over.
  EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
  EXPECT_TRUE(CarrierOf(*device));
  uint8_t area[8] = {};
  EXPECT_EQ(device->Read(area, Waiting(*device)), 4);
  EXPECT_EQ(device->WaitForInput(nullptr, 5000), InputWait::Ready);
  EXPECT_FALSE(CarrierOf(*device));
  device.reset();
  close(ends[0]);
}

TEST(SerialDevice, WritingToAPipeWithoutReaderIsALostLineNotASignal) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  auto device = SystemSerialPorts().OpenHandle(ends[1]);
  ASSERT_NE(device, nullptr);
  close(ends[0]);
  EXPECT_EQ(device->Write(reinterpret_cast<const uint8_t*>("x"), 1, nullptr), -1);
  EXPECT_FALSE(CarrierOf(*device));
  device.reset();
  close(ends[1]);
}

TEST(SerialDevice, WakeCutsAWaitForInputShort) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  auto device = SystemSerialPorts().OpenHandle(ends[0]);
  ASSERT_NE(device, nullptr);
  WakeDescriptor wake;
  wake.Trigger();
  EXPECT_EQ(device->WaitForInput(&wake, 20000), InputWait::Woken);
  device.reset();
  close(ends[0]);
  close(ends[1]);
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

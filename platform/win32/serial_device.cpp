// The two-worker serial device is the OS/2 and POSIX form; the Win32 door
// reaches its ports through the comm API (comm_port.cpp) and its one-worker
// serial form instead, so this source opens nothing.
#include "platform/serial_device.h"

namespace slangor::platform {

namespace {

class NoSerialPorts : public SerialPorts {
 public:
  std::unique_ptr<SerialDevice> OpenHandle(int32_t) override { return nullptr; }
  std::unique_ptr<SerialDevice> OpenPort(int32_t) override { return nullptr; }
};

}  // namespace

SerialPorts& SystemSerialPorts() {
  static NoSerialPorts ports;
  return ports;
}

std::string SerialPortDevice(int32_t /*port*/) { return std::string(); }

}  // namespace slangor::platform

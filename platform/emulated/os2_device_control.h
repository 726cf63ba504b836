// The OS/2 program's serial port: a COM handle that takes asynchronous-
// communications device controls (category 1), each with its parameter and
// data packets laid out byte by byte, little-endian, beside plain reads and
// writes. The serial channel of the OS/2 program drives its line through an
// Os2SerialDevice, which puts each of its requests into its packet; the
// packets are carried out by the driver below, on a line of this system's
// own, as the OS/2 device driver carries them out on the port.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/serial_device.h"

namespace slangor::platform {

// The device-control functions the OS/2 program uses, with the packets
// each takes (P: parameter packet, D: data packet).
enum : uint8_t {
  AsyncSetLineCtrl = 0x42,     // P, D: LINECONTROL, 3 bytes
  AsyncExtSetBaudRate = 0x43,  // P, D: speed (32-bit) and fraction (8-bit), 5 bytes
  AsyncSetModemCtrl = 0x46,    // P, D: MODEMSTATUS, 2 bytes: lines to raise, AND mask
  AsyncSetDcbInfo = 0x53,      // P: DCBINFO, 11 bytes
  AsyncExtGetBaudRate = 0x63,  // D: 15 bytes, the current speed first (32-bit)
  AsyncGetModemInput = 0x67,   // D: 1 byte, bit 7 carrier detect
  AsyncGetInQueCount = 0x68,   // D: RXQUEUE, 4 bytes: bytes waiting, queue size (16-bit each)
  AsyncGetDcbInfo = 0x73,      // D: DCBINFO, 11 bytes
};

constexpr uint32_t LineControlSize = 3;
constexpr uint32_t ExtSpeedSize = 5;
constexpr uint32_t ModemStatusSize = 2;
constexpr uint32_t DcbInfoSize = 11;
constexpr uint32_t ExtSpeedAnswerSize = 15;
constexpr uint32_t ModemInputSize = 1;
constexpr uint32_t RxQueueSize = 4;

// Offsets in DCBINFO.
enum : uint32_t {
  DcbWriteTimeout = 0,
  DcbReadTimeout = 2,
  DcbHandshake = 4,
  DcbFlowReplace = 5,
  DcbTimeoutFlags = 6,
  DcbErrorChar = 7,
  DcbBreakChar = 8,
  DcbXonChar = 9,
  DcbXoffChar = 10,
};

constexpr uint8_t ModemInputCarrier = 0x80;
constexpr uint8_t ModemControlDtr = 0x01;
constexpr uint8_t ModemControlRts = 0x02;

// The system's answers to a request: 0, or its error code.
constexpr uint32_t Os2ErrorGeneralFailure = 31;
constexpr uint32_t Os2ErrorInvalidParameter = 87;

// A COM handle as the OS/2 program holds it.
class Os2ComHandle {
 public:
  virtual ~Os2ComHandle() = default;
  // One device-control request of category 1. Returns 0, or the system's
  // error code; a request the device has no use for does nothing and
  // returns 0.
  virtual uint32_t DeviceControl(uint8_t function, const uint8_t* parameter,
                                 uint32_t parameterLength, uint8_t* data, uint32_t dataLength) = 0;
  // The transfers, the wait and the close, as SerialDevice has them.
  virtual InputWait WaitForInput(const WakeDescriptor* wake, uint32_t milliseconds) = 0;
  virtual int32_t Read(uint8_t* area, int32_t n) = 0;
  virtual int32_t Write(const uint8_t* area, int32_t n, const WakeDescriptor* wake) = 0;
  // Waits until what was written has left the device.
  virtual void ResetBuffer() = 0;
  virtual void Close() = 0;
  virtual int32_t Handle() const = 0;
};

// Where the OS/2 program's COM handles come from: the same two ways as
// SerialPorts.
class Os2ComHandles {
 public:
  virtual ~Os2ComHandles() = default;
  virtual std::unique_ptr<Os2ComHandle> OpenHandle(int32_t handle) = 0;
  virtual std::unique_ptr<Os2ComHandle> OpenPort(int32_t port) = 0;
};

// The driver: each packet read back and carried out on line.
std::unique_ptr<Os2ComHandle> Os2DriverOn(std::unique_ptr<SerialDevice> line);

// The handles of the OS/2 program here: lines opened from lines, each
// behind the driver.
class Os2DriverHandles : public Os2ComHandles {
 public:
  explicit Os2DriverHandles(SerialPorts& lines) : lines_(lines) {}
  std::unique_ptr<Os2ComHandle> OpenHandle(int32_t handle) override;
  std::unique_ptr<Os2ComHandle> OpenPort(int32_t port) override;

 private:
  SerialPorts& lines_;
};

// The serial device of the OS/2 program: every request but the transfers
// goes to the handle as its device-control packet.
class Os2SerialDevice : public SerialDevice {
 public:
  explicit Os2SerialDevice(std::unique_ptr<Os2ComHandle> handle) : handle_(std::move(handle)) {}

  bool SetCharacterFormat(const CharacterFormat& format) override;
  bool SetSpeed(uint32_t bitsPerSecond) override;
  uint32_t GetSpeed() override;
  bool SetModemOutput(ModemOutput line, bool raised) override;
  bool GetModemInputs(ModemInputs& inputs) override;
  bool GetFlowControl(FlowControl& flow) override;
  bool SetFlowControl(const FlowControl& flow) override;
  int32_t BytesWaiting() override;
  InputWait WaitForInput(const WakeDescriptor* wake, uint32_t milliseconds) override;
  // The OS/2 program learns of the carrier only by asking for the modem
  // input, and nothing tells it to ask: it looks, as on a modem line.
  bool CarrierChangesUnseen() const override { return true; }
  int32_t Read(uint8_t* area, int32_t n) override;
  int32_t Write(const uint8_t* area, int32_t n, const WakeDescriptor* wake) override;
  void DrainOutput() override;
  void Close() override;
  int32_t Handle() const override;

 private:
  std::unique_ptr<Os2ComHandle> handle_;
  // The DCBINFO the last get read. It holds more than flow control (the
  // time-outs, the DTR and RTS modes, the error and break characters): a
  // set writes back this block with only what changed changed, as the
  // OS/2 program does.
  uint8_t dcb_[DcbInfoSize] = {};
  bool haveDcb_ = false;
};

// Serial ports whose devices are Os2SerialDevices on handles.
class Os2SerialPorts : public SerialPorts {
 public:
  explicit Os2SerialPorts(Os2ComHandles& handles) : handles_(handles) {}
  std::unique_ptr<SerialDevice> OpenHandle(int32_t handle) override;
  std::unique_ptr<SerialDevice> OpenPort(int32_t port) override;

 private:
  Os2ComHandles& handles_;
};

// The OS/2 program's ports: the system's lines behind the driver, driven by
// packets. The OS/2 program installs these (InstallSerialPorts).
SerialPorts& Os2SystemSerialPorts();

}  // namespace slangor::platform

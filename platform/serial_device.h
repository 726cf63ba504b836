// A serial port as the serial channel drives it: plain reads and writes, and
// every other request as an asynchronous-communications device control
// (category 1) with its parameter and data packets laid out byte by byte,
// little-endian. One implementation carries the requests out over termios;
// tests put a device of their own in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/threads.h"

namespace slangor::platform {

// The device-control functions the serial channel uses, with the packets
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

// What ended a wait for input.
enum class InputWait { Ready, Woken, TimedOut };

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // One device-control request of category 1. Returns 0, or the system's
  // error code; a request the device has no use for does nothing and
  // returns 0.
  virtual uint32_t DeviceControl(uint8_t function, const uint8_t* parameter,
                                 uint32_t parameterLength, uint8_t* data,
                                 uint32_t dataLength) = 0;
  // Sleeps until bytes (or the end of the line) can be read, wake is
  // triggered, or the time is up.
  virtual InputWait WaitForInput(const WakeDescriptor* wake, uint32_t milliseconds) = 0;
  // Reads at most n bytes and never waits: the count (0 when none is there),
  // or -1.
  virtual int32_t Read(uint8_t* area, int32_t n) = 0;
  // Writes n bytes at once where it can, and waits for room (or wake) only
  // when none is left: the count taken (0 when the wake came first), or -1
  // when the line takes no more bytes.
  virtual int32_t Write(const uint8_t* area, int32_t n, const WakeDescriptor* wake) = 0;
  // Waits until what was written has left the device.
  virtual void ResetBuffer() = 0;
  // Closes the port itself, not only the device's own hold on it.
  virtual void Close() = 0;
  // The handle the device works on (-1 when closed).
  virtual int32_t Handle() const = 0;
};

// Where the serial channel's devices come from.
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Takes over an open port handle the door inherited; -1 means the caller
  // is on standard input and output (OpenStreamPair of the two). None when
  // the handle is not open, or cannot carry a call both ways by itself (a
  // pipe, a file).
  virtual std::unique_ptr<SerialDevice> OpenHandle(int32_t handle) = 0;
  // Opens serial port number port (1 for the first). None when it cannot.
  virtual std::unique_ptr<SerialDevice> OpenPort(int32_t port) = 0;
};

SerialPorts& SystemSerialPorts();
#ifndef _WIN32
// The caller on two descriptors the door inherited: keys come from in, the
// door's output goes to out (a pipe pair, or one terminal or socket for
// both). A terminal is in raw mode for the call and gets its modes back at
// the end. None when either is not open.
std::unique_ptr<SerialDevice> OpenStreamPair(int in, int out);
#endif
// The device path of port number port: SLANGOR_SERIAL_COMn when set ("" for
// none), else /dev/ttyS(n-1).
std::string SerialPortDevice(int32_t port);

}  // namespace slangor::platform

// A serial port as the serial channel drives it: the line's settings, the
// modem's lines, flow control, the count of bytes waiting, and the transfers
// themselves. Each system carries the requests out its own way (termios
// here, the OS/2 program's device-control packets in platform/emulated);
// tests put a device of their own in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/threads.h"

namespace slangor::platform {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OneAndAHalf, Two };

// How each character is framed on the line; the speed is set apart, as a
// BBS may change one without the other.
struct CharacterFormat {
  uint8_t DataBits = 8;  // 5 to 8
  Parity ParityKind = Parity::None;
  StopBits Stop = StopBits::One;
};

// The lines the door drives towards the modem.
enum class ModemOutput : uint8_t { Dtr, Rts };

// The lines the modem drives towards the door.
struct ModemInputs {
  bool Carrier = false;  // DCD
  bool ClearToSend = false;
  bool DataSetReady = false;
  bool Ring = false;
};

struct FlowControl {
  // XON/XOFF from the caller holds the door's output back.
  bool SoftwareSend = false;
  // The port sends XON/XOFF when its input fills.
  bool SoftwareReceive = false;
  // CTS holds the output back and RTS holds the caller's: one switch for both
  // halves, as termios has it.
  bool Hardware = false;
  uint8_t Xon = 0x11;
  uint8_t Xoff = 0x13;
};

// What ended a wait for input.
enum class InputWait { Ready, Woken, TimedOut };

// The time of a wait for input that only bytes, the line's end or the wake
// can end.
constexpr uint32_t WaitForever = 0xFFFFFFFF;

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // The requests below return false when the port refuses them. A device
  // without a line to set (a pipe) takes the setters and does nothing.
  virtual bool SetCharacterFormat(const CharacterFormat& format) = 0;
  // Bits per second; a speed the port does not have is refused.
  virtual bool SetSpeed(uint32_t bitsPerSecond) = 0;
  // The speed the port runs at, 0 when it cannot say.
  virtual uint32_t GetSpeed() = 0;
  virtual bool SetModemOutput(ModemOutput line, bool raised) = 0;
  // No carrier when the line is gone, whatever the modem lines say.
  virtual bool GetModemInputs(ModemInputs& inputs) = 0;
  virtual bool GetFlowControl(FlowControl& flow) = 0;
  virtual bool SetFlowControl(const FlowControl& flow) = 0;
  // The received bytes the driver holds, -1 when it cannot say.
  virtual int32_t BytesWaiting() = 0;

  // Sleeps until bytes (or the end of the line) can be read, wake is
  // triggered, or the time is up (never for WaitForever).
  virtual InputWait WaitForInput(const WakeDescriptor* wake, uint32_t milliseconds) = 0;
  // True when the carrier can change with nothing to end WaitForInput: a
  // modem's carrier detect, which drops unseen on a port that ignores the
  // modem lines (CLOCAL), and may come back. False when the line's end
  // always ends the wait (a pty whose other side closed, a pipe whose
  // writer is gone, a socket, a terminal without modem lines): such a line
  // never needs a look on a timer, and once over it stays over.
  virtual bool CarrierChangesUnseen() const = 0;
  // Reads at most n bytes and never waits: the count (0 when none is there),
  // or -1.
  virtual int32_t Read(uint8_t* area, int32_t n) = 0;
  // Writes n bytes at once where it can, and waits for room (or wake) only
  // when none is left: the count taken (0 when the wake came first), or -1
  // when the line takes no more bytes.
  virtual int32_t Write(const uint8_t* area, int32_t n, const WakeDescriptor* wake) = 0;
  // Waits until what was written has left the device.
  virtual void DrainOutput() = 0;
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

// This system's own ports.
SerialPorts& SystemSerialPorts();
// The ports the serial channel opens by default: the system's, unless the
// program installed others (nullptr puts the system's back). The program
// chooses before the door starts; nothing changes them during a call.
void InstallSerialPorts(SerialPorts* ports);
SerialPorts& InstalledSerialPorts();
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

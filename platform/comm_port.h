// The communications-port calls of the single-worker serial channel, in the
// shape of the Win32 communications API: a port handle, a device control
// block, the modem lines, and one overlapped transfer at a time in each
// direction, each with its own record and completion event. The channel's
// logic sees only this interface; tests hand it a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/threads.h"

namespace slangor::platform {

// The fields of the device control block that the channel reads or sets.
struct PortLine {
  uint32_t BaudRate = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  bool Binary = false;
  bool ParityCheck = false;
  uint8_t DtrControl = 0;  // 0 disable, 1 enable, 2 handshake
  uint8_t RtsControl = 0;  // 0 disable, 1 enable, 2 handshake, 3 toggle
  bool OutxCtsFlow = false;
  bool OutX = false;
  bool InX = false;
};

constexpr uint8_t DtrControlEnable = 1;
constexpr uint8_t RtsControlHandshake = 2;
// The modem-status bits: clear to send, data set ready, ring, carrier.
constexpr uint32_t ModemCts = 0x10;
constexpr uint32_t ModemDsr = 0x20;
constexpr uint32_t ModemRing = 0x40;
constexpr uint32_t ModemCarrier = 0x80;

enum class TransferDirection { Read, Write };

// How a transfer went: done (count given), still pending, or failed.
enum class TransferStart { Done, Pending, Failed };
// How the wait for a pending transfer ended.
enum class TransferWait { Done, TimedOut, Stopped, Failed };

class CommPort {
 public:
  virtual ~CommPort() = default;

  // Opens the device by name for overlapped reading and writing, not
  // shared, its handle inheritable: the handle, or -1. error is the
  // system's code right after the call (0 when there was none).
  virtual int32_t Open(const std::string& name, uint32_t& error) = 0;
  virtual void Close(int32_t port) = 0;
  // The system's code of the last failed call.
  virtual uint32_t LastError() = 0;

  // Driver queue sizes.
  virtual bool SetupQueues(int32_t port, uint32_t input, uint32_t output) = 0;
  // Reads come back at once with whatever the driver holds; writes have no
  // time-out.
  virtual bool SetReadImmediately(int32_t port) = 0;
  virtual bool GetLine(int32_t port, PortLine& line) = 0;
  virtual bool SetLine(int32_t port, const PortLine& line) = 0;
  // The modem-status bits above.
  virtual bool ModemStatus(int32_t port, uint32_t& status) = 0;
  virtual bool SetDtr(int32_t port, bool on) = 0;
  // Clears a line error and tells the bytes waiting in the driver's
  // receive queue.
  virtual bool WaitingBytes(int32_t port, uint32_t& count) = 0;
  virtual void Purge(int32_t port, bool output) = 0;
  virtual void Flush(int32_t port) = 0;

  // The completion events of the two transfer records, made and released
  // with the workers. False when they cannot be made.
  virtual bool PrepareTransfers() = 0;
  virtual void ReleaseTransfers() = 0;
  // Starts a transfer on the direction's record; Done gives the count.
  virtual TransferStart StartTransfer(TransferDirection direction, int32_t port, uint8_t* area,
                                      uint32_t n, uint32_t& count) = 0;
  // Waits for the direction's pending transfer at most the time, or until
  // stop is triggered; Done gives the count.
  virtual TransferWait AwaitTransfer(TransferDirection direction, int32_t port,
                                     uint32_t milliseconds, const WakeDescriptor* stop,
                                     uint32_t& count) = 0;
  // Cancels the direction's pending transfer and waits until the system
  // has let go of its record and area; count is what it moved meanwhile.
  virtual void CancelTransfer(TransferDirection direction, int32_t port, uint32_t& count) = 0;
};

// The system's communications API (on POSIX: no such ports, every open fails).
std::unique_ptr<CommPort> CreateCommPort();

}  // namespace slangor::platform

// The channel over a serial port: the bytes pass unchanged both ways, the
// carrier is the modem's carrier-detect line. Two workers, one per
// direction, move bytes between the queues and the port; the line's settings
// and the modem lines are the serial device's requests, whatever the system
// makes of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "comm/queued_channel.h"
#include "platform/serial_device.h"

namespace slangor {

class SerialChannel : public QueuedChannel {
 public:
  explicit SerialChannel(platform::SerialPorts& ports = platform::InstalledSerialPorts());
  // Ends the workers; an inherited port is never closed here.
  ~SerialChannel() override;

  void OpenOnHandle(int32_t handle) override;
  bool OpenPort(int32_t port, int32_t speed, uint8_t dataBits, char parity,
                uint8_t stopBits) override;
  bool OpenPortNumber(int32_t port) override;
  void GetModemStatus(uint8_t& lineStatus, uint8_t& modemStatus) override;
  void SetLine(int32_t speed, char parity, uint8_t dataBits, uint8_t stopBits) override;
  int32_t GetSpeed() override;
  void SetDtr(bool on) override;
  bool CharAvailable() override;
  bool Carrier() override;
  int32_t GetHandle() override;
  void Close() override;
  void Resume(bool reopen) override;
  void WaitUntilSent(IdleProc idle) override;
  void SetFlowControl(bool softwareSend, bool softwareReceive, bool hardware) override;

  // The workers' loops. The door's worker procedures call these on the
  // worker threads; the parameter is not used.
  void ReceiveLoop(void* parameter);
  void SendLoop(void* parameter);

  // Longest sleep of the receiving worker between two looks at the modem
  // lines, on a line whose carrier can change unseen: a modem that drops
  // carrier detect wakes nobody. On any other line (a pty, a pipe, a
  // socket) the end wakes the worker as bytes do, and it sleeps until
  // something comes.
  static constexpr uint32_t CarrierPoll = 250;
  // The most one read takes from the driver.
  static constexpr int32_t ReceiveChunk = 1024;

  std::unique_ptr<platform::SerialDevice> Device;
  int32_t PortHandle = -1;
  // The port a reopen opens again: set by OpenPortNumber, -1 for a port
  // taken over from the BBS.
  int32_t PortNumber = -1;
  // What the receiving worker last read of the carrier-detect line.
  std::atomic<bool> CarrierUp{true};

 private:
  // The driver's count of received bytes waiting, 0 when it cannot say.
  int32_t BytesWaiting();
  bool ReadCarrier();
  void NoteCarrier(bool up);
  // The receiving worker's longest sleep before it looks at the carrier.
  uint32_t CarrierLook() const;
  void ReceivePass();
  bool SendPass();
  bool StartOn(std::unique_ptr<platform::SerialDevice> device);

  platform::SerialPorts& Ports;
};

}  // namespace slangor

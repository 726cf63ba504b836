// The serial channel in its single-worker form: one worker thread serves
// both directions with overlapped port transfers, woken by the send or the
// receive signal. The port calls go through platform::CommPort (the Win32
// communications API), so the logic here is the same wherever it runs.
#pragma once

#include <cstdint>
#include <memory>

#include "comm/queued_channel.h"
#include "platform/comm_port.h"

namespace slangor {

class Win32SerialChannel : public QueuedChannel {
 public:
  // Longest wait for one pending port transfer.
  static constexpr uint32_t TransferTimeout = 20000;
  // The driver's queue sizes asked for, each way.
  static constexpr uint32_t DriverQueueSize = 256;

  explicit Win32SerialChannel(
      std::unique_ptr<platform::CommPort> port = platform::CreateCommPort());
  ~Win32SerialChannel() override;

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
  void ReadBlock(uint8_t* destination, int32_t length, int32_t& got) override;
  void PurgeOutput() override;
  void PurgeInput() override;
  void Resume(bool reopen) override;
  void WaitUntilSent(IdleProc idle) override;
  void SetFlowControl(bool softwareSend, bool softwareReceive, bool hardware) override;
  void SetWorkers(WorkerProc receiveWorker, WorkerProc sendWorker) override;

  // The worker loop; the parameter is not used.
  void RunWorker(void* parameter);

  // The port's transfer records, then the queues, locks and the worker.
  bool StartPortWorkers();
  void StopPortWorkers();

  int32_t PortHandle = -1;
  int32_t PortNumber = -1;
  int32_t SavedHandle = -1;

  // One pass of each direction, as the worker runs them.
  void ReceivePass();
  void SendPass();

 private:
  void ApplyTimeouts();
  // Waits for a transfer that went pending; one that does not end in time
  // (or is stopped) is cancelled, and its real count is taken before the
  // record or the area is used again.
  uint32_t FinishTransfer(platform::TransferDirection direction, platform::TransferStart start,
                          uint32_t count);

  std::unique_ptr<platform::CommPort> port_;
};

}  // namespace slangor

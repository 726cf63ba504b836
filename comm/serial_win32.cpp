#include "comm/serial_win32.h"

#include <string>

namespace slangor {

using platform::PortLine;
using platform::TransferDirection;
using platform::TransferStart;
using platform::TransferWait;

Win32SerialChannel::Win32SerialChannel(std::unique_ptr<platform::CommPort> port)
    : port_(std::move(port)) {
  SingleWorker = true;
}

Win32SerialChannel::~Win32SerialChannel() {
  StopPortWorkers();
  // A worker left running still uses the port's transfer records.
  if (AbandonedWorkers > 0) static_cast<void>(port_.release());
}

bool Win32SerialChannel::StartPortWorkers() {
  if (WorkersRunning.load()) return false;
  // A worker left running may still wait on the transfer records' events or
  // have a transfer pending on a record: making the records afresh would
  // close those events under it. No worker starts beside it anyway.
  if (AbandonedWorkers > 0) return false;
  if (!port_->PrepareTransfers()) return false;
  return StartWorkers();
}

void Win32SerialChannel::StopPortWorkers() {
  StopWorkers();
  if (AbandonedWorkers == 0) port_->ReleaseTransfers();
}

void Win32SerialChannel::ApplyTimeouts() {
  if (!port_->SetReadImmediately(PortHandle))
    SetErrorText("Error setting communications timeout: #", int32_t(port_->LastError()));
}

void Win32SerialChannel::OpenOnHandle(int32_t handle) {
  PortHandle = handle;
  SavedHandle = handle;
  if (!port_->SetupQueues(PortHandle, DriverQueueSize, DriverQueueSize))
    SetErrorText("Error setting up communications buffer: #", int32_t(port_->LastError()));
  ApplyTimeouts();
  InitFailed = !StartPortWorkers();
  SetLine(-1, 'N', 8, 1);
}

bool Win32SerialChannel::OpenPort(int32_t port, int32_t speed, uint8_t dataBits, char parity,
                                  uint8_t stopBits) {
  const bool ok = OpenPortNumber(port);
  if (ok) SetLine(speed, parity, dataBits, stopBits);
  return ok;
}

bool Win32SerialChannel::OpenPortNumber(int32_t port) {
  PortNumber = port;
  uint32_t error = 0;
  const int32_t handle = port_->Open("\\\\.\\COM" + std::to_string(port), error);
  // The handle tells whether the port opened; a code left over from some
  // earlier call says nothing about this one.
  const bool ok = handle != -1;
  if (!ok) ErrorText = Text("Unable to open communications port");
  PortHandle = handle;
  if (!ok) {
    // No worker on a port that is not there: it would only fail its calls.
    InitFailed = true;
    return false;
  }
  ApplyTimeouts();
  if (!port_->SetupQueues(PortHandle, DriverQueueSize, DriverQueueSize))
    SetErrorText("Error setting up communications buffer: #", int32_t(port_->LastError()));
  InitFailed = !StartPortWorkers();
  return true;
}

void Win32SerialChannel::GetModemStatus(uint8_t& /*lineStatus*/, uint8_t& modemStatus) {
  uint32_t status = 0;
  port_->ModemStatus(PortHandle, status);
  modemStatus = uint8_t((modemStatus & 0x0F) + (status & 0xFF));
}

void Win32SerialChannel::SetLine(int32_t speed, char parity, uint8_t dataBits, uint8_t stopBits) {
  if (speed == 11520) speed = 115200;
  PortLine line;
  if (!port_->GetLine(PortHandle, line)) {
    // Without the port's own block nothing is written back: a made-up one
    // would change every setting the door does not know about.
    SetErrorText("Error setting up communications parameters: #", int32_t(port_->LastError()));
    return;
  }
  if (speed >= 0) line.BaudRate = uint32_t(speed);
  switch (parity) {
    case 'O': line.Parity = 1; break;
    case 'E': line.Parity = 2; break;
    case 'M': line.Parity = 3; break;
    default: line.Parity = 0; break;
  }
  line.StopBits = stopBits == 2 ? 2 : 0;
  line.ByteSize = dataBits;
  line.Binary = true;
  // Assigned, not added: the field holds a two-bit mode, and handshake (2)
  // with enable added would be the invalid 3.
  line.DtrControl = platform::DtrControlEnable;
  if (!port_->SetLine(PortHandle, line))
    SetErrorText("Error setting up communications parameters: #", int32_t(port_->LastError()));
}

int32_t Win32SerialChannel::GetSpeed() {
  PortLine line;
  return port_->GetLine(PortHandle, line) ? int32_t(line.BaudRate) : 0;
}

void Win32SerialChannel::SetDtr(bool on) { port_->SetDtr(PortHandle, on); }

bool Win32SerialChannel::CharAvailable() {
  if (!InBuffer) return false;
  uint32_t waiting = 0;
  if (InBuffer->Count() < 1 && port_->WaitingBytes(PortHandle, waiting) && waiting > 0 &&
      ReceiveWake)
    ReceiveWake->Set();
  return InBuffer->Count() > 0;
}

bool Win32SerialChannel::Carrier() {
  uint32_t status = 0;
  return port_->ModemStatus(PortHandle, status) && (status & platform::ModemCarrier) != 0;
}

int32_t Win32SerialChannel::GetHandle() { return PortHandle; }

void Win32SerialChannel::Close() {
  if (KeepOpen || PortHandle == -1) return;
  StopPortWorkers();
  port_->Close(PortHandle);
  PortHandle = -1;
}

void Win32SerialChannel::ReadBlock(uint8_t* destination, int32_t length, int32_t& got) {
  got = 0;
  if (!InBuffer || !ReceiveWake) return;
  // The worker reads only when woken: the wait keeps waking it while the
  // driver holds bytes.
  ReceiveWake->Set();
  const int32_t wanted = length < InBuffer->Size ? length : InBuffer->Size;
  while (InBuffer->Count() < wanted && Carrier()) {
    platform::RealPauseMs(1);
    CharAvailable();
  }
  QueuedChannel::ReadBlock(destination, length, got);
}

void Win32SerialChannel::PurgeOutput() {
  QueuedChannel::PurgeOutput();
  if (PortHandle != -1) port_->Purge(PortHandle, true);
}

void Win32SerialChannel::PurgeInput() {
  QueuedChannel::PurgeInput();
  if (PortHandle != -1) port_->Purge(PortHandle, false);
}

void Win32SerialChannel::Resume(bool reopen) {
  if (!reopen) {
    InitFailed = !StartPortWorkers();
  } else if (PortNumber != -1) {
    OpenPortNumber(PortNumber);
  } else {
    OpenOnHandle(SavedHandle);
  }
}

void Win32SerialChannel::WaitUntilSent(IdleProc idle) {
  port_->Flush(PortHandle);
  QueuedChannel::WaitUntilSent(idle);
}

void Win32SerialChannel::SetFlowControl(bool softwareSend, bool softwareReceive, bool hardware) {
  PortLine line;
  if (!port_->GetLine(PortHandle, line)) {
    SetErrorText("Error setting up communications parameters: #", int32_t(port_->LastError()));
    return;
  }
  if (softwareSend) line.OutX = true;
  if (softwareReceive) line.InX = true;
  if (hardware) {
    line.OutxCtsFlow = true;
    line.RtsControl = platform::RtsControlHandshake;
  }
  if (!port_->SetLine(PortHandle, line))
    SetErrorText("Error setting up communications parameters: #", int32_t(port_->LastError()));
  ApplyTimeouts();
}

void Win32SerialChannel::SetWorkers(WorkerProc receiveWorker, WorkerProc /*sendWorker*/) {
  ReceiveProc = receiveWorker;
}

void Win32SerialChannel::RunWorker(void* /*parameter*/) {
  for (;;) {
    // The send signal wins when both are set.
    const int woken = platform::WaitForEither(*SendWake, *ReceiveWake, WakeTimeout);
    if (StopRequested.load()) break;
    if (woken == 0) {
      SendPass();
    } else if (woken == 1) {
      ReceivePass();
    }
  }
  ReceiveDone->Set();
}

uint32_t Win32SerialChannel::FinishTransfer(TransferDirection direction, TransferStart start,
                                            uint32_t count) {
  if (start == TransferStart::Done) return count;
  if (start == TransferStart::Failed) return 0;
  uint32_t moved = 0;
  if (port_->AwaitTransfer(direction, PortHandle, TransferTimeout, DeviceWake.get(), moved) ==
      TransferWait::Done)
    return moved;
  // Timed out or stopped: the system still owns the record and the area
  // until the cancel has ended the transfer. What it moved till then counts.
  port_->CancelTransfer(direction, PortHandle, moved);
  return moved;
}

void Win32SerialChannel::ReceivePass() {
  // Reset first: a wake that comes during the pass brings another pass, and
  // a pass that finds nothing does not come back at once for ever.
  ReceiveWake->Reset();
  uint32_t waiting = 0;
  // The driver's own count: its receive queue size may be unknown (0).
  if (!port_->WaitingBytes(PortHandle, waiting) || waiting == 0) return;
  const int32_t room = InBuffer->FreeSpace();
  // A full queue: the door's next read takes bytes and wakes this worker.
  if (room <= 0) return;
  const uint32_t n = waiting < uint32_t(room) ? waiting : uint32_t(room);
  // The staging area belongs to this worker; the queue's lock is taken only
  // to store what came, never across the transfer.
  uint8_t* area = InBuffer->Staging.get();
  uint32_t count = 0;
  const TransferStart start =
      port_->StartTransfer(TransferDirection::Read, PortHandle, area, n, count);
  count = FinishTransfer(TransferDirection::Read, start, count);
  if (count == 0) return;
  QueueInput(area, int32_t(count));
  if (waiting > count) ReceiveWake->Set();
}

void Win32SerialChannel::SendPass() {
  SendWake->Reset();
  uint8_t* area = OutBuffer->Staging.get();
  uint32_t purgeMark = 0;
  const int32_t n = CopyOutput(area, OutBuffer->Size, purgeMark);
  if (n == 0 || StopRequested.load()) return;
  uint32_t count = 0;
  const TransferStart start =
      port_->StartTransfer(TransferDirection::Write, PortHandle, area, uint32_t(n), count);
  count = FinishTransfer(TransferDirection::Write, start, count);
  TakeSentOutput(int32_t(count), purgeMark);
  // The rest goes at once only after progress; a port that takes nothing
  // is tried again when the door queues or asks for the counts.
  if (count > 0 && int32_t(count) < n) SendWake->Set();
}

}  // namespace slangor

#include "comm/serial.h"

namespace slangor {

using platform::InputWait;

namespace {

platform::Parity ParityOf(char parity) {
  switch (parity) {
    case 'O': return platform::Parity::Odd;
    case 'E': return platform::Parity::Even;
    case 'M': return platform::Parity::Mark;
    case 'S': return platform::Parity::Space;
    default: return platform::Parity::None;  // "N", and any letter the line does not know
  }
}

}  // namespace

SerialChannel::SerialChannel(platform::SerialPorts& ports) : Ports(ports) {}

SerialChannel::~SerialChannel() {
  // Here and not in the base: the workers use this channel's device, which
  // is gone once this destructor's body has run. Releasing the device gives
  // back only the device's own hold on the port (and the line modes it
  // changed); the BBS's handle stays open.
  StopWorkers();
  if (AbandonedWorkers == 0)
    Device.reset();
  else
    static_cast<void>(Device.release());
}

bool SerialChannel::StartOn(std::unique_ptr<platform::SerialDevice> device) {
  if (!device) {
    // A handle that is no open port: workers on it would only report a
    // call that is already over.
    InitFailed = true;
    return false;
  }
  Device = std::move(device);
  PortHandle = Device->Handle();
  CarrierUp.store(true);
  InitFailed = !StartWorkers();
  return !InitFailed;
}

void SerialChannel::OpenOnHandle(int32_t handle) {
  // The line stays as the BBS set it.
  PortNumber = -1;
  StartOn(Ports.OpenHandle(handle));
}

bool SerialChannel::OpenPortNumber(int32_t port) {
  // The port is opened before the workers start, so that no pass of theirs
  // ever runs on a port that is not there yet.
  PortNumber = port;
  return StartOn(Ports.OpenPort(port));
}

bool SerialChannel::OpenPort(int32_t port, int32_t speed, uint8_t dataBits, char parity,
                             uint8_t stopBits) {
  InitFailed = true;
  if (OpenPortNumber(port)) {
    SetLine(speed, parity, dataBits, stopBits);
    InitFailed = false;
  }
  return !InitFailed;
}

void SerialChannel::GetModemStatus(uint8_t& lineStatus, uint8_t& modemStatus) {
  lineStatus = 0;
  modemStatus = uint8_t(0x08 | (Carrier() ? 0x80 : 0));
}

void SerialChannel::SetLine(int32_t speed, char parity, uint8_t dataBits, uint8_t stopBits) {
  if (!Device) return;
  platform::CharacterFormat format;
  format.DataBits = dataBits == 5 || dataBits == 7 || dataBits == 8 ? dataBits : 8;
  format.ParityKind = ParityOf(parity);
  format.Stop = stopBits == 2 ? platform::StopBits::Two : platform::StopBits::One;
  // A port that refuses one keeps what it had of it; the door goes on.
  Device->SetCharacterFormat(format);
  Device->SetSpeed(uint32_t(speed));
}

int32_t SerialChannel::GetSpeed() { return Device ? int32_t(Device->GetSpeed()) : 0; }

void SerialChannel::SetDtr(bool on) {
  if (Device) Device->SetModemOutput(platform::ModemOutput::Dtr, on);
}

void SerialChannel::SetFlowControl(bool softwareSend, bool softwareReceive, bool hardware) {
  if (!Device) return;
  // Only what is asked for is turned on; what the port already has stays.
  // A port that cannot say what it has starts from nothing.
  platform::FlowControl flow;
  Device->GetFlowControl(flow);
  if (softwareSend) flow.SoftwareSend = true;
  if (softwareReceive) flow.SoftwareReceive = true;
  if (hardware) flow.Hardware = true;
  flow.Xon = 0x11;
  flow.Xoff = 0x13;
  Device->SetFlowControl(flow);
}

int32_t SerialChannel::BytesWaiting() {
  const int32_t waiting = Device ? Device->BytesWaiting() : -1;
  return waiting > 0 ? waiting : 0;
}

bool SerialChannel::ReadCarrier() {
  platform::ModemInputs inputs;
  return Device && Device->GetModemInputs(inputs) && inputs.Carrier;
}

uint32_t SerialChannel::CarrierLook() const {
  return Device->CarrierChangesUnseen() ? CarrierPoll : platform::WaitForever;
}

void SerialChannel::NoteCarrier(bool up) {
  const bool was = CarrierUp.exchange(up);
  // A door waiting for the caller's next key must see a loss at once.
  if (was && !up && InputSignal) InputSignal->Set();
}

// The receiving worker keeps the carrier flag, and the queue tells what has
// come: both are read without asking the device.
bool SerialChannel::CharAvailable() { return InBuffer && InBuffer->Count() > 0; }

bool SerialChannel::Carrier() { return CarrierUp.load(); }

int32_t SerialChannel::GetHandle() { return PortHandle; }

void SerialChannel::Close() {
  if (KeepOpen || !Device) return;
  StopWorkers();
  Device->Close();
  if (AbandonedWorkers == 0) Device.reset();
  PortHandle = -1;
}

void SerialChannel::Resume(bool reopen) {
  if (!reopen || (Device && Device->Handle() != -1)) {
    // The port is still open (stopped workers, or a Close that KeepOpen
    // made do nothing): reopening it is starting the workers on it again.
    InitFailed = !StartWorkers();
    return;
  }
  // Closed: a port the channel opened itself is opened again by its
  // number; a handle taken over from the BBS cannot be had back.
  if (PortNumber > 0) {
    OpenPortNumber(PortNumber);
  } else {
    InitFailed = true;
  }
}

void SerialChannel::WaitUntilSent(IdleProc idle) {
  // The queue first: the driver can only finish what it was given.
  CommChannel::WaitUntilSent(idle);
  if (Device) Device->DrainOutput();
}

void SerialChannel::ReceiveLoop(void* /*parameter*/) {
  // The worker sleeps in the device's own wait, beside the wake descriptor
  // that a stop triggers: bytes and hang-ups are seen the moment they come.
  while (!StopRequested.load()) ReceivePass();
  ReceiveDone->Set();
}

void SerialChannel::ReceivePass() {
  ReceiveWake->Reset();
  if (InBuffer->FreeSpace() <= 0) {
    // The door has not taken what came; its next read sets the wake.
    ReceiveWake->Wait(WakeTimeout);
    return;
  }
  if (!CarrierUp.load()) {
    // Nothing comes on a dead line. A modem may raise carrier detect again,
    // so its line is looked at now and then; any other line is over for
    // good, and the worker sleeps until the door reads or the workers stop.
    ReceiveWake->Wait(CarrierLook());
    if (!StopRequested.load()) NoteCarrier(ReadCarrier());
    return;
  }
  Device->WaitForInput(DeviceWake.get(), CarrierLook());
  if (StopRequested.load()) return;

  // Never more than the driver holds, so the read cannot wait; the staging
  // area belongs to this worker alone.
  int32_t n = BytesWaiting();
  const int32_t room = InBuffer->FreeSpace();
  if (n > room) n = room;
  if (n > ReceiveChunk) n = ReceiveChunk;
  if (n > 0) {
    uint8_t* area = InBuffer->Staging.get();
    const int32_t got = Device->Read(area, n);
    if (got > 0) QueueInput(area, got);
  }
  // Bytes that came before a hang-up are queued before the loss is noted,
  // so the caller's last keys are not lost with the line.
  if (n <= 0) NoteCarrier(ReadCarrier());
}

void SerialChannel::SendLoop(void* /*parameter*/) {
  RunSendLoop([this] { return SendPass(); }, [] {});
}

bool SerialChannel::SendPass() {
  SendWake->Reset();
  // Copied out under the lock and written without it: a line held up by
  // flow control holds up this worker only, never the door.
  uint8_t* area = OutBuffer->Staging.get();
  uint32_t purgeMark = 0;
  const int32_t n = CopyOutput(area, OutBuffer->Size, purgeMark);
  if (n == 0 || StopRequested.load()) return false;
  const int32_t written = Device->Write(area, n, DeviceWake.get());
  if (written < 0) {
    // A line that takes no more bytes (the other end gone) is a lost
    // carrier. No retry in a tight loop: the next block the door queues
    // wakes this worker again.
    NoteCarrier(false);
    return false;
  }
  const int32_t taken = written > 0 ? written : 0;
  TakeSentOutput(taken, purgeMark);
  // The rest stays queued and goes out in the next pass, which comes at once.
  if (taken != n) SendWake->Set();
  return taken > 0;
}

}  // namespace slangor

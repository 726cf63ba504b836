#include "comm/serial.h"

#include <cstring>

namespace slangor {

using platform::InputWait;

namespace {

uint8_t ParityCode(char parity) {
  switch (parity) {
    case 'O': return 1;
    case 'E': return 2;
    case 'M': return 3;
    case 'S': return 4;
    default: return 0;  // "N", and any letter the line does not know
  }
}

void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint32_t GetLittleEndian(const uint8_t* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

}  // namespace

SerialChannel::SerialChannel(platform::SerialPorts& ports) : Ports(ports) {}

SerialChannel::~SerialChannel() {
  // Here and not in the base: the workers use this channel's device, which
  // is gone once this destructor's body has run. Releasing the device gives
  // back only the device's own hold on the port (and the line modes it
  // changed); the BBS's handle stays open.
  StopWorkers();
  if (AbandonedWorkers == 0) Device.reset();
  else static_cast<void>(Device.release());
}

uint32_t SerialChannel::Control(uint8_t function, const uint8_t* parameter,
                                uint32_t parameterLength, uint8_t* data, uint32_t dataLength) {
  if (!Device) return 1;
  return Device->DeviceControl(function, parameter, parameterLength, data, dataLength);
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
  uint8_t line[platform::LineControlSize];
  line[0] = dataBits == 5 || dataBits == 7 || dataBits == 8 ? dataBits : 8;
  line[1] = ParityCode(parity);
  line[2] = stopBits == 2 ? 2 : 0;
  uint8_t lineAnswer[platform::LineControlSize];
  std::memcpy(lineAnswer, line, sizeof line);
  Control(platform::AsyncSetLineCtrl, line, sizeof line, lineAnswer, sizeof lineAnswer);

  uint8_t rate[platform::ExtSpeedSize] = {};
  PutLittleEndian(rate, uint32_t(speed), 4);
  uint8_t rateAnswer[platform::ExtSpeedSize];
  std::memcpy(rateAnswer, rate, sizeof rate);
  Control(platform::AsyncExtSetBaudRate, rate, sizeof rate, rateAnswer, sizeof rateAnswer);
}

int32_t SerialChannel::GetSpeed() {
  uint8_t answer[platform::ExtSpeedAnswerSize] = {};
  Control(platform::AsyncExtGetBaudRate, nullptr, 0, answer, sizeof answer);
  return int32_t(GetLittleEndian(answer, 4));
}

void SerialChannel::SetDtr(bool on) {
  // The first byte raises lines, the second is ANDed with them: FEh drops
  // DTR and keeps the rest, FFh keeps everything.
  uint8_t modem[platform::ModemStatusSize] = {uint8_t(on ? platform::ModemControlDtr : 0),
                                              uint8_t(on ? 0xFF : 0xFE)};
  uint8_t answer[platform::ModemStatusSize];
  std::memcpy(answer, modem, sizeof modem);
  Control(platform::AsyncSetModemCtrl, modem, sizeof modem, answer, sizeof answer);
}

void SerialChannel::SetFlowControl(bool softwareSend, bool softwareReceive, bool hardware) {
  uint8_t dcb[platform::DcbInfoSize] = {};
  Control(platform::AsyncGetDcbInfo, nullptr, 0, dcb, sizeof dcb);
  if (softwareSend) dcb[platform::DcbFlowReplace] |= 0x01;
  if (softwareReceive) dcb[platform::DcbFlowReplace] |= 0x02;
  if (hardware) {
    dcb[platform::DcbHandshake] |= 0x08;
    // Bits 6 and 7 hold one two-bit mode: ORing 10b into a port set to
    // another mode would make a third one.
    dcb[platform::DcbFlowReplace] = uint8_t((dcb[platform::DcbFlowReplace] & ~0xC0) | 0x80);
  }
  dcb[platform::DcbTimeoutFlags] = 0x05;
  dcb[platform::DcbXonChar] = 0x11;
  dcb[platform::DcbXoffChar] = 0x13;
  Control(platform::AsyncSetDcbInfo, dcb, sizeof dcb, nullptr, 0);
}

int32_t SerialChannel::BytesWaiting() {
  uint8_t queue[platform::RxQueueSize] = {};
  if (Control(platform::AsyncGetInQueCount, nullptr, 0, queue, sizeof queue) != 0) return 0;
  return int32_t(GetLittleEndian(queue, 2));
}

bool SerialChannel::ReadCarrier() {
  uint8_t input = 0;
  if (Control(platform::AsyncGetModemInput, nullptr, 0, &input, sizeof input) != 0) return false;
  return (input & platform::ModemInputCarrier) != 0;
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
  if (Device) Device->ResetBuffer();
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
    // Nothing comes on a dead line; look again now and then, since a modem
    // may raise carrier detect again.
    ReceiveWake->Wait(CarrierPoll);
    if (!StopRequested.load()) NoteCarrier(ReadCarrier());
    return;
  }
  Device->WaitForInput(DeviceWake.get(), CarrierPoll);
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
  RunLingeringSendLoop([this] { return SendPass(); }, [] {});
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

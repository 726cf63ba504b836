#include "comm/fossil.h"

#include "base/little_endian.h"
#include "platform/clock.h"

namespace slangor {

using platform::FarPointer;
using platform::MappedBlock;

namespace {

constexpr uint8_t kSetLine = 0x00;
constexpr uint8_t kReceiveWait = 0x02;
constexpr uint8_t kStatus = 0x03;
constexpr uint8_t kInitialise = 0x04;
constexpr uint8_t kDeinitialise = 0x05;
constexpr uint8_t kDtr = 0x06;
constexpr uint8_t kPurgeOutput = 0x09;
constexpr uint8_t kPurgeInput = 0x0A;
constexpr uint8_t kFlowControl = 0x0F;
constexpr uint8_t kReadBlock = 0x18;
constexpr uint8_t kWriteBlock = 0x19;
constexpr uint8_t kDriverInfo = 0x1B;

// Function 03h: the line status in AH, the modem status in AL.
constexpr uint16_t kDataReady = 0x0100;
constexpr uint16_t kRoomToSend = 0x2000;
constexpr uint16_t kCarrierDetect = 0x0080;

constexpr int32_t kDriverSpeed = 115200;

uint16_t InfoWord(const uint8_t (&info)[FossilInfoSize], int offset) {
  return GetWord(info + offset);
}

uint16_t BlockCount(int32_t length) {
  if (length <= 0) return 0;
  return length > 0xFFFF ? 0xFFFF : uint16_t(length);
}

}  // namespace

uint8_t FossilLineByte(int32_t speed, char parity, uint8_t dataBits, uint8_t stopBits) {
  uint8_t line = 0;
  switch (speed) {
    case 300: line = 0x40; break;
    case 600: line = 0x60; break;
    case 1200: line = 0x80; break;
    case 2400: line = 0xA0; break;
    case 4800: line = 0xC0; break;
    case 9600: line = 0xE0; break;
    case 19200: line = 0x00; break;
    // 38400 and everything faster: the interface has no higher code, and a
    // port the driver locks at a higher speed ignores the setting anyway.
    default: line = 0x20; break;
  }
  if (dataBits >= 6 && dataBits <= 8) line = uint8_t(line + dataBits - 5);
  if (parity == 'O') line = uint8_t(line + 0x08);
  if (parity == 'E') line = uint8_t(line + 0x18);
  if (stopBits == 2) line = uint8_t(line + 0x04);
  return line;
}

void FossilChannel::CallFossil() { platform::CallInterrupt(FossilInterrupt, FossilRegs); }

void FossilChannel::Prepare(uint8_t function) {
  FossilRegs.SetAH(function);
  FossilRegs.DX = FossilPort;
}

bool FossilChannel::Initialise() {
  MappedBlock breakFlag(&FossilBreakFlag, 1);
  Prepare(kInitialise);
  FossilRegs.BX = FossilSignature;
  FossilRegs.ES = breakFlag.Pointer().Segment;
  FossilRegs.CX = breakFlag.Pointer().Offset;
  CallFossil();
  InitFailed = FossilRegs.AX != FossilAnswer;
  return !InitFailed;
}

void FossilChannel::OpenOnHandle(int32_t handle) {
  FossilPort = uint8_t(handle - 1);
  Initialise();
}

bool FossilChannel::OpenPort(int32_t port, int32_t speed, uint8_t dataBits, char parity,
                             uint8_t stopBits) {
  FossilPort = uint8_t(port - 1);
  bool opened = Initialise();
  SetLine(speed, parity, dataBits, stopBits);
  return opened;
}

bool FossilChannel::OpenPortNumber(int32_t port) {
  FossilPort = uint8_t(port - 1);
  return Initialise();
}

uint16_t FossilChannel::Status() {
  Prepare(kStatus);
  CallFossil();
  return FossilRegs.AX;
}

void FossilChannel::GetModemStatus(uint8_t& lineStatus, uint8_t& modemStatus) {
  Status();
  lineStatus = FossilRegs.AH();
  modemStatus = FossilRegs.AL();
}

void FossilChannel::SetLine(int32_t speed, char parity, uint8_t dataBits, uint8_t stopBits) {
  Prepare(kSetLine);
  FossilRegs.SetAL(FossilLineByte(speed, parity, dataBits, stopBits));
  CallFossil();
}

// The driver may have locked the port at its top speed; the door cannot
// know the real one, so it counts with the fastest.
int32_t FossilChannel::GetSpeed() { return kDriverSpeed; }

void FossilChannel::ReadInfo(uint8_t (&info)[FossilInfoSize]) {
  for (uint8_t& b : info) b = 0;
  MappedBlock area(info, sizeof info);
  Prepare(kDriverInfo);
  FossilRegs.CX = FossilInfoSize;
  FossilRegs.ES = area.Pointer().Segment;
  FossilRegs.DI = area.Pointer().Offset;
  CallFossil();
}

void FossilChannel::GetBufferStatus(int32_t& inFree, int32_t& outFree, int32_t& inUsed,
                                    int32_t& outUsed) {
  uint8_t info[FossilInfoSize];
  ReadInfo(info);
  inFree = InfoWord(info, FossilInfoInFree);
  outFree = InfoWord(info, FossilInfoOutFree);
  inUsed = uint16_t(InfoWord(info, FossilInfoInSize) - inFree);
  outUsed = uint16_t(InfoWord(info, FossilInfoOutSize) - outFree);
}

void FossilChannel::SetDtr(bool on) {
  Prepare(kDtr);
  FossilRegs.SetAL(on ? 1 : 0);
  CallFossil();
}

bool FossilChannel::CharAvailable() { return (Status() & kDataReady) != 0; }

bool FossilChannel::Carrier() { return (Status() & kCarrierDetect) != 0; }

bool FossilChannel::ReadyToSend(int32_t /*count*/) { return (Status() & kRoomToSend) != 0; }

// Function 02h does not return before a byte has come; asked blindly (as
// after an ESC "[") a caller who hangs up would freeze the door with no
// carrier, inactivity or time check running. So the byte is awaited here,
// while the carrier holds.
uint8_t FossilChannel::GetChar() {
  for (;;) {
    uint16_t status = Status();
    if (status & kDataReady) break;
    if (!(status & kCarrierDetect)) return 0;
    platform::ClockSleepMs(1);
  }
  Prepare(kReceiveWait);
  CallFossil();
  return FossilRegs.AL();
}

bool FossilChannel::SendChar(uint8_t c) {
  int32_t written = 0;
  SendBlockIdle(&c, 1, written, nullptr);
  return written == 1;
}

Text FossilChannel::DriverInfo() {
  uint8_t info[FossilInfoSize];
  ReadInfo(info);
  FarPointer ident{InfoWord(info, FossilInfoIdent + 2), InfoWord(info, FossilInfoIdent)};
  Text text;
  if (ident.IsNull()) return text;
  for (std::size_t i = 0; i < Text::MaxLength; ++i) {
    uint8_t c = 0;
    FarPointer at{ident.Segment, uint16_t(ident.Offset + i)};
    if (!platform::ReadMachineBytes(at, &c, 1) || c == 0) break;
    text += char(c);
  }
  return text;
}

int32_t FossilChannel::GetHandle() { return FossilPort; }

void FossilChannel::Close() {
  if (KeepOpen) return;
  Prepare(kDeinitialise);
  CallFossil();
}

void FossilChannel::SendBlock(const uint8_t* data, int32_t length, int32_t& written) {
  uint16_t count = BlockCount(length);
  MappedBlock block(data, count);
  Prepare(kWriteBlock);
  FossilRegs.CX = count;
  FossilRegs.ES = block.Pointer().Segment;
  FossilRegs.DI = block.Pointer().Offset;
  CallFossil();
  // A driver never claims more than it was offered; if one did, the count
  // would run past the caller's data.
  written = FossilRegs.AX > count ? count : FossilRegs.AX;
}

// A full driver buffer is tried again as often as the line could take a byte
// in a second, with a pause after each refusal: without it the give-up time
// follows the processor's speed, not the line's, and a slow line drops
// characters in the middle of a page. The count starts again whenever the
// driver takes something, so a long run gets the patience each of its bytes
// would get on its own.
void FossilChannel::SendBlockIdle(const uint8_t* data, int32_t length, int32_t& written,
                                  IdleProc idle) {
  const int32_t patience = GetSpeed() / 8;
  int32_t remaining = length;
  int32_t tries = patience;
  for (;;) {
    int32_t taken = 0;
    SendBlock(data + (length - remaining), remaining, taken);
    remaining -= taken;
    tries = taken > 0 ? patience - 1 : tries - 1;
    if (remaining != 0 && idle != nullptr) idle();
    if (remaining <= 0 || !Carrier() || tries < 0) break;
    platform::ClockSleepMs(1);
  }
  written = length - remaining;
}

void FossilChannel::ReadBlock(uint8_t* destination, int32_t length, int32_t& got) {
  uint16_t count = BlockCount(length);
  MappedBlock block(destination, count);
  Prepare(kReadBlock);
  FossilRegs.CX = count;
  FossilRegs.ES = block.Pointer().Segment;
  FossilRegs.DI = block.Pointer().Offset;
  CallFossil();
  got = FossilRegs.AX > count ? count : FossilRegs.AX;
}

void FossilChannel::PurgeOutput() {
  Prepare(kPurgeOutput);
  CallFossil();
}

void FossilChannel::PurgeInput() {
  Prepare(kPurgeInput);
  CallFossil();
}

void FossilChannel::Suspend(bool /*alsoClose*/) {}

void FossilChannel::Resume(bool /*reopen*/) {}

void FossilChannel::SetFlowControl(bool softwareSend, bool softwareReceive, bool hardware) {
  Prepare(kFlowControl);
  FossilRegs.SetAL(
      uint8_t((softwareSend ? 1 : 0) + (softwareReceive ? 8 : 0) + (hardware ? 2 : 0)));
  CallFossil();
}

void FossilChannel::SetWorkers(WorkerProc /*receiveWorker*/, WorkerProc /*sendWorker*/) {}

}  // namespace slangor

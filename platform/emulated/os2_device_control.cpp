/*
 * Carries serial-port requests across a byte-packet boundary in both directions. An
 * Os2SerialDevice turns a call into a parameter or data packet and hands it to its Os2ComHandle;
 * the Os2Driver behind that handle decodes the packet and calls the SerialDevice it owns, while
 * reads, writes and waits pass straight through. Both sides share the packet offsets and code
 * tables, so a change to one needs the same change in the other. Flow control alone keeps state
 * between calls: a set edits the block fetched by an earlier get, and fetches one itself when
 * there is none.
 */
#include "platform/emulated/os2_device_control.h"

#include <cstring>

#include "base/little_endian.h"

namespace slangor::platform {

namespace {

// Bits of DCBINFO's handshake and flow-replacement bytes.
constexpr uint8_t kCtsOutputHandshake = 0x08;
constexpr uint8_t kAutomaticSend = 0x01;
constexpr uint8_t kAutomaticReceive = 0x02;
// Bits 6 and 7 of the flow-replacement byte hold one two-bit RTS mode.
constexpr uint8_t kRtsModeMask = 0xC0;
constexpr uint8_t kRtsOn = 0x40;
constexpr uint8_t kRtsInputHandshake = 0x80;
// Writes never time out, reads wait until something has come.
constexpr uint8_t kTimeoutFlags = 0x05;
// Bits of the modem input byte.
constexpr uint8_t kModemInputCts = 0x10;
constexpr uint8_t kModemInputDsr = 0x20;
constexpr uint8_t kModemInputRing = 0x40;
// The receive queue the driver reports.
constexpr uint32_t kQueueSize = 4096;

// Must stay the inverse of ParityOf: Even goes out as 2 and comes back as Even. None leaves the
// switch and becomes 0.
uint8_t ParityCode(Parity parity) {
  switch (parity) {
    case Parity::Odd: return 1;
    case Parity::Even: return 2;
    case Parity::Mark: return 3;
    case Parity::Space: return 4;
    case Parity::None: break;
  }
  return 0;
}

// Codes outside 1 to 4 are not refused but read as no parity.
Parity ParityOf(uint8_t code) {
  switch (code) {
    case 1: return Parity::Odd;
    case 2: return Parity::Even;
    case 3: return Parity::Mark;
    case 4: return Parity::Space;
    default: return Parity::None;
  }
}

uint8_t StopCode(StopBits stop) {
  switch (stop) {
    case StopBits::OneAndAHalf: return 1;
    case StopBits::Two: return 2;
    case StopBits::One: break;
  }
  return 0;
}

// Each code above 1 counts as two stop bits, so a 3 is accepted like a 2.
StopBits StopOf(uint8_t code) {
  switch (code) {
    case 0: return StopBits::One;
    case 1: return StopBits::OneAndAHalf;
    default: return StopBits::Two;
  }
}

// What the driver makes of a DCBINFO it is given. Either half of the
// hardware handshake turns on both: termios has one switch for them.
FlowControl DriverFlowOf(const uint8_t* dcb) {
  FlowControl flow;
  flow.SoftwareSend = (dcb[DcbFlowReplace] & kAutomaticSend) != 0;
  flow.SoftwareReceive = (dcb[DcbFlowReplace] & kAutomaticReceive) != 0;
  // The RTS mode is compared as a whole two-bit value: C0h has the bit of 80h set, yet is another
  // mode and does not count. A handshake byte of 08h with RTS mode 40h gives true here, but false
  // in ProgramFlowOf.
  flow.Hardware = (dcb[DcbHandshake] & kCtsOutputHandshake) ||
                  (dcb[DcbFlowReplace] & kRtsModeMask) == kRtsInputHandshake;
  flow.Xon = dcb[DcbXonChar];
  flow.Xoff = dcb[DcbXoffChar];
  return flow;
}

// What the OS/2 program reads in a DCBINFO: the hardware handshake is on
// only when both halves are, so that asking for it sets whichever half is
// missing.
FlowControl ProgramFlowOf(const uint8_t* dcb) {
  // The software bits and the two characters are read alike on both sides; just the hardware
  // answer is replaced.
  FlowControl flow = DriverFlowOf(dcb);
  flow.Hardware = (dcb[DcbHandshake] & kCtsOutputHandshake) &&
                  (dcb[DcbFlowReplace] & kRtsModeMask) == kRtsInputHandshake;
  return flow;
}

// Leaves the other bits of the byte as they are: clearing 01h in 43h gives 42h.
void SetBit(uint8_t& byte, uint8_t bit, bool on) { byte = uint8_t(on ? byte | bit : byte & ~bit); }

// The OS/2 device driver: each request read out of its packets and carried
// out on a line of this system's own.
class Os2Driver : public Os2ComHandle {
 public:
  // Takes ownership of line, which must not be null: the methods use it unchecked, and Os2DriverOn
  // keeps a null one out.
  explicit Os2Driver(std::unique_ptr<SerialDevice> line) : line_(std::move(line)) {}

  // Set requests check and read the parameter packet and leave data untouched; get requests check
  // and fill data and ignore the parameter. The sizes are minimums, so a longer packet is
  // accepted.
  uint32_t DeviceControl(uint8_t function, const uint8_t* parameter, uint32_t parameterLength,
                         uint8_t* data, uint32_t dataLength) override {
    switch (function) {
      case AsyncSetLineCtrl: {
        if (parameterLength < LineControlSize) return Os2ErrorInvalidParameter;
        CharacterFormat format;
        format.DataBits = parameter[0];
        format.ParityKind = ParityOf(parameter[1]);
        format.Stop = StopOf(parameter[2]);
        return Answer(line_->SetCharacterFormat(format));
      }
      case AsyncExtSetBaudRate:
        if (parameterLength < ExtSpeedSize) return Os2ErrorInvalidParameter;
        // A refused speed is answered as an invalid parameter, unlike the other refused settings,
        // which become a general failure through Answer. The fraction in the fifth byte is not
        // used.
        return line_->SetSpeed(GetDword(parameter)) ? 0 : Os2ErrorInvalidParameter;
      case AsyncSetModemCtrl: {
        if (parameterLength < ModemStatusSize) return Os2ErrorInvalidParameter;
        // The first mask raises lines, the second is ANDed with them.
        const uint8_t raise = parameter[0], keep = parameter[1];
        // Each call stands before "&& done", so a failed step does not keep the later ones from
        // running. Drops come after raises: a line that is named in the first mask and missing
        // from the second ends up dropped.
        bool done = true;
        if (raise & ModemControlDtr) done = line_->SetModemOutput(ModemOutput::Dtr, true) && done;
        if (raise & ModemControlRts) done = line_->SetModemOutput(ModemOutput::Rts, true) && done;
        if (!(keep & ModemControlDtr))
          done = line_->SetModemOutput(ModemOutput::Dtr, false) && done;
        if (!(keep & ModemControlRts))
          done = line_->SetModemOutput(ModemOutput::Rts, false) && done;
        return Answer(done);
      }
      case AsyncSetDcbInfo:
        if (parameterLength < DcbInfoSize) return Os2ErrorInvalidParameter;
        return Answer(line_->SetFlowControl(DriverFlowOf(parameter)));
      case AsyncExtGetBaudRate:
        if (dataLength < ExtSpeedAnswerSize) return Os2ErrorInvalidParameter;
        // Clears the whole area, not just the 15 bytes required, so that everything after the
        // 32-bit speed reads as zero.
        std::memset(data, 0, dataLength);
        PutDword(data, line_->GetSpeed());
        return 0;
      case AsyncGetModemInput: {
        if (dataLength < ModemInputSize) return Os2ErrorInvalidParameter;
        ModemInputs inputs;
        const bool read = line_->GetModemInputs(inputs);
        // The byte is filled in even when the read failed; the returned code tells the caller
        // whether to use it.
        data[0] = uint8_t(
            (inputs.Carrier ? ModemInputCarrier : 0) | (inputs.ClearToSend ? kModemInputCts : 0) |
            (inputs.DataSetReady ? kModemInputDsr : 0) | (inputs.Ring ? kModemInputRing : 0));
        return Answer(read);
      }
      case AsyncGetInQueCount: {
        if (dataLength < RxQueueSize) return Os2ErrorInvalidParameter;
        // A failed count is reported as an empty queue with success, so BytesWaiting of an
        // Os2SerialDevice on this driver gives 0 and not -1. The packet field has 16 bits, so
        // 70000 waiting bytes are reported as 65535 instead of wrapping to 4464.
        int32_t waiting = line_->BytesWaiting();
        if (waiting < 0) waiting = 0;
        PutWord(data, uint16_t(waiting > 0xFFFF ? 0xFFFF : waiting));
        PutWord(data + 2, uint16_t(kQueueSize));
        return 0;
      }
      case AsyncGetDcbInfo: {
        if (dataLength < DcbInfoSize) return Os2ErrorInvalidParameter;
        // The flags below are ORed in, so the block has to start from zero. A failed read also
        // leaves it zeroed.
        std::memset(data, 0, dataLength);
        FlowControl flow;
        const bool read = line_->GetFlowControl(flow);
        if (!read) return Os2ErrorGeneralFailure;
        // Both halves are set together, because ProgramFlowOf reports the hardware handshake only
        // when it finds both.
        if (flow.Hardware) {
          data[DcbHandshake] |= kCtsOutputHandshake;
          data[DcbFlowReplace] |= kRtsInputHandshake;
        }
        if (flow.SoftwareSend) data[DcbFlowReplace] |= kAutomaticSend;
        if (flow.SoftwareReceive) data[DcbFlowReplace] |= kAutomaticReceive;
        data[DcbXonChar] = flow.Xon;
        data[DcbXoffChar] = flow.Xoff;
        return 0;
      }
      default:
        // Other functions succeed with a zeroed answer. A request may come without a data area,
        // hence the null test.
        if (data != nullptr) std::memset(data, 0, dataLength);
        return 0;
    }
  }

  InputWait WaitForInput(const WakeDescriptor* wake, uint32_t milliseconds) override {
    return line_->WaitForInput(wake, milliseconds);
  }
  int32_t Read(uint8_t* area, int32_t n) override { return line_->Read(area, n); }
  int32_t Write(const uint8_t* area, int32_t n, const WakeDescriptor* wake) override {
    return line_->Write(area, n, wake);
  }
  void ResetBuffer() override { line_->DrainOutput(); }
  void Close() override { line_->Close(); }
  int32_t Handle() const override { return line_->Handle(); }

 private:
  static uint32_t Answer(bool done) { return done ? 0 : Os2ErrorGeneralFailure; }

  std::unique_ptr<SerialDevice> line_;
};

}  // namespace

// A null line gives a null handle, so a failed open travels up as null through Os2DriverHandles to
// Os2SerialPorts.
std::unique_ptr<Os2ComHandle> Os2DriverOn(std::unique_ptr<SerialDevice> line) {
  if (!line) return nullptr;
  return std::make_unique<Os2Driver>(std::move(line));
}

std::unique_ptr<Os2ComHandle> Os2DriverHandles::OpenHandle(int32_t handle) {
  return Os2DriverOn(lines_.OpenHandle(handle));
}

std::unique_ptr<Os2ComHandle> Os2DriverHandles::OpenPort(int32_t port) {
  return Os2DriverOn(lines_.OpenPort(port));
}

// Each request sends the driver's answer area filled with what was asked,
// as the OS/2 program passes it.
bool Os2SerialDevice::SetCharacterFormat(const CharacterFormat& format) {
  // Eight data bits, no parity and one stop bit go out as 08 00 00.
  uint8_t line[LineControlSize] = {format.DataBits, ParityCode(format.ParityKind),
                                   StopCode(format.Stop)};
  uint8_t answer[LineControlSize];
  std::memcpy(answer, line, sizeof line);
  return handle_->DeviceControl(AsyncSetLineCtrl, line, sizeof line, answer, sizeof answer) == 0;
}

bool Os2SerialDevice::SetSpeed(uint32_t bitsPerSecond) {
  // PutDword fills the first four bytes and the fifth stays zero: 115200 (1C200h) goes out as 00
  // C2 01 00 00.
  uint8_t rate[ExtSpeedSize] = {};
  PutDword(rate, bitsPerSecond);  // no fraction
  uint8_t answer[ExtSpeedSize];
  std::memcpy(answer, rate, sizeof rate);
  return handle_->DeviceControl(AsyncExtSetBaudRate, rate, sizeof rate, answer, sizeof answer) == 0;
}

// The result code is not looked at: when the handle refuses without writing an answer, the speed
// is 0.
uint32_t Os2SerialDevice::GetSpeed() {
  uint8_t answer[ExtSpeedAnswerSize] = {};
  handle_->DeviceControl(AsyncExtGetBaudRate, nullptr, 0, answer, sizeof answer);
  return GetDword(answer);
}

bool Os2SerialDevice::SetModemOutput(ModemOutput line, bool raised) {
  // The first byte raises lines, the second is ANDed with them: FEh drops
  // DTR and keeps the rest, FFh keeps everything.
  const uint8_t bit = line == ModemOutput::Dtr ? ModemControlDtr : ModemControlRts;
  // Dropping RTS sends 00 FD and raising it sends 02 FF, so one request never touches the other
  // line.
  uint8_t modem[ModemStatusSize] = {uint8_t(raised ? bit : 0), uint8_t(raised ? 0xFF : ~bit)};
  uint8_t answer[ModemStatusSize];
  std::memcpy(answer, modem, sizeof modem);
  return handle_->DeviceControl(AsyncSetModemCtrl, modem, sizeof modem, answer, sizeof answer) == 0;
}

bool Os2SerialDevice::GetModemInputs(ModemInputs& inputs) {
  // Cleared first, so that a refused request leaves all inputs false.
  inputs = ModemInputs{};
  uint8_t input = 0;
  if (handle_->DeviceControl(AsyncGetModemInput, nullptr, 0, &input, sizeof input) != 0)
    return false;
  inputs.Carrier = (input & ModemInputCarrier) != 0;
  inputs.ClearToSend = (input & kModemInputCts) != 0;
  inputs.DataSetReady = (input & kModemInputDsr) != 0;
  inputs.Ring = (input & kModemInputRing) != 0;
  return true;
}

bool Os2SerialDevice::GetFlowControl(FlowControl& flow) {
  // Cleared so that a refused get which writes nothing leaves zeros and not the block of an
  // earlier get. The flow handed back is decoded from the block in either case.
  std::memset(dcb_, 0, sizeof dcb_);
  const uint32_t answer = handle_->DeviceControl(AsyncGetDcbInfo, nullptr, 0, dcb_, sizeof dcb_);
  // The block is kept even from a refused get: a set then starts from what
  // the driver left in it.
  haveDcb_ = true;
  flow = ProgramFlowOf(dcb_);
  return answer == 0;
}

bool Os2SerialDevice::SetFlowControl(const FlowControl& flow) {
  // The first set needs a block to edit, or the settings that are not flow control would go out as
  // zeros. The result is ignored because GetFlowControl keeps the block even when refused.
  if (!haveDcb_) {
    FlowControl ignored;
    GetFlowControl(ignored);
  }
  const FlowControl was = ProgramFlowOf(dcb_);
  uint8_t dcb[DcbInfoSize];
  std::memcpy(dcb, dcb_, sizeof dcb);
  if (flow.SoftwareSend != was.SoftwareSend)
    SetBit(dcb[DcbFlowReplace], kAutomaticSend, flow.SoftwareSend);
  if (flow.SoftwareReceive != was.SoftwareReceive)
    SetBit(dcb[DcbFlowReplace], kAutomaticReceive, flow.SoftwareReceive);
  // With a flow-replacement byte of 41h, turning the handshake on gives 81h: the mode 40h is
  // masked out, 80h put in, and the automatic-send bit 01h stays. Turning it off again gives 41h.
  if (flow.Hardware != was.Hardware) {
    SetBit(dcb[DcbHandshake], kCtsOutputHandshake, flow.Hardware);
    // The RTS mode is replaced, never ORed: 10b ORed into another mode
    // would make a third one.
    dcb[DcbFlowReplace] = uint8_t((dcb[DcbFlowReplace] & ~kRtsModeMask) |
                                  (flow.Hardware ? kRtsInputHandshake : kRtsOn));
  }
  dcb[DcbTimeoutFlags] = kTimeoutFlags;
  dcb[DcbXonChar] = flow.Xon;
  dcb[DcbXoffChar] = flow.Xoff;
  // Kept before the answer is known. Repeating a refused set still sends the whole block, even
  // though the comparison then finds no difference.
  std::memcpy(dcb_, dcb, sizeof dcb);
  return handle_->DeviceControl(AsyncSetDcbInfo, dcb, sizeof dcb, nullptr, 0) == 0;
}

// Gives -1 when the request is refused, otherwise 0 to 65535.
int32_t Os2SerialDevice::BytesWaiting() {
  uint8_t queue[RxQueueSize] = {};
  if (handle_->DeviceControl(AsyncGetInQueCount, nullptr, 0, queue, sizeof queue) != 0) return -1;
  return GetWord(queue);
}

InputWait Os2SerialDevice::WaitForInput(const WakeDescriptor* wake, uint32_t milliseconds) {
  return handle_->WaitForInput(wake, milliseconds);
}

int32_t Os2SerialDevice::Read(uint8_t* area, int32_t n) { return handle_->Read(area, n); }

int32_t Os2SerialDevice::Write(const uint8_t* area, int32_t n, const WakeDescriptor* wake) {
  return handle_->Write(area, n, wake);
}

void Os2SerialDevice::DrainOutput() { handle_->ResetBuffer(); }
void Os2SerialDevice::Close() { handle_->Close(); }
int32_t Os2SerialDevice::Handle() const { return handle_->Handle(); }

std::unique_ptr<SerialDevice> Os2SerialPorts::OpenHandle(int32_t handle) {
  auto com = handles_.OpenHandle(handle);
  // Os2SerialDevice uses its handle unchecked, so a failed open must stop here.
  if (!com) return nullptr;
  return std::make_unique<Os2SerialDevice>(std::move(com));
}

std::unique_ptr<SerialDevice> Os2SerialPorts::OpenPort(int32_t port) {
  auto com = handles_.OpenPort(port);
  if (!com) return nullptr;
  return std::make_unique<Os2SerialDevice>(std::move(com));
}

SerialPorts& Os2SystemSerialPorts() {
  // Built on the first call and kept until the process ends. The handles come first because ports
  // holds a reference to them.
  static Os2DriverHandles handles(SystemSerialPorts());
  static Os2SerialPorts ports(handles);
  return ports;
}

}  // namespace slangor::platform

#include "platform/emulated/dos_machine.h"

#include <time.h>

#include <cstdlib>
#include <utility>

#include "platform/console.h"
#include "platform/process.h"

namespace slangor::platform {

namespace {

constexpr uint64_t kMsPerDay = 86400000;
constexpr uint32_t kBiosData = 0x400;
constexpr uint32_t kTickCount = kBiosData + 0x6C;
constexpr uint32_t kTextScreen = uint32_t(ColourTextSegment) << 4;
constexpr uint32_t kVectorTableBytes = 256 * 4;

// The vectors a Pascal-style runtime takes over at its start: divide error,
// NMI, Ctrl-Break, DOS itself, Ctrl-C, critical error, the floating-point
// emulator's 34h-3Fh and the coprocessor's 75h.
bool RuntimeTakesOver(int vector) {
  return vector == 0x00 || vector == 0x02 || vector == 0x1B || vector == 0x21 || vector == 0x23 ||
         vector == 0x24 || (vector >= 0x34 && vector <= 0x3F) || vector == 0x75;
}

// Where the emulated BIOS and DOS keep their handlers, and the program's.
constexpr uint16_t kSystemHandlers = 0xF000;
constexpr uint16_t kRuntimeHandlers = 0x0800;

// DOS's error codes for a program that cannot be executed.
constexpr uint16_t kInvalidFunction = 0x01;
constexpr uint16_t kFileNotFound = 0x02;
constexpr uint16_t kAccessDenied = 0x05;
constexpr uint16_t kInvalidFormat = 0x0B;
// Longest path DOS takes, its terminating zero included.
constexpr std::size_t kLongestPath = 128;
constexpr std::size_t kParameterBlockBytes = 14;

uint64_t MonotonicMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// The local time of day when the machine starts; from then on the count
// runs on the monotonic clock, so a change of the wall clock never makes
// the ticks jump.
std::function<uint64_t()> SystemDayClock() {
  struct timespec wall {};
  clock_gettime(CLOCK_REALTIME, &wall);
  struct tm local {};
  time_t seconds = wall.tv_sec;
  localtime_r(&seconds, &local);
  uint64_t dayMs = (uint64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
                   uint64_t(wall.tv_nsec) / 1000000;
  uint64_t start = MonotonicMs();
  return [dayMs, start] { return dayMs + (MonotonicMs() - start); };
}

}  // namespace

EmulatedDosMachine::EmulatedDosMachine() : dayMs_(SystemDayClock()), fossil_(*this) {
  for (int v = 0; v < 256; ++v) {
    earlierVectors_[v] = FarPointer{kSystemHandlers, uint16_t(v * 4)}.Packed();
    vectors_[v] = RuntimeTakesOver(v) ? FarPointer{kRuntimeHandlers, uint16_t(v * 4)}.Packed()
                                      : earlierVectors_[v];
  }
  if (const char* name = std::getenv("SLANGOR_DOS_MULTITASKER"))
    multitasker_ = MultitaskerNamed(name);
}

EmulatedMultitasker EmulatedDosMachine::MultitaskerNamed(const std::string& name) {
  if (name == "os2") return EmulatedMultitasker::Os2;
  if (name == "windows") return EmulatedMultitasker::Windows;
  if (name == "desqview") return EmulatedMultitasker::Desqview;
  return EmulatedMultitasker::None;
}

uint32_t EmulatedDosMachine::TickCount() const {
  uint64_t ms = dayMs_() % kMsPerDay;
  return uint32_t(ms * TicksPerDay / kMsPerDay);
}

void EmulatedDosMachine::Interrupt(uint8_t number, Registers& regs) {
  switch (number) {
    case 0x14: fossil_.Service(regs); break;
    case 0x15: Bios15(regs); break;
    case 0x21: Dos(regs); break;
    case 0x28: fossil_.Idle(1); break;
    case 0x2F: Multiplex(regs); break;
    default: break;
  }
}

void EmulatedDosMachine::SwapVectors() {
  for (int v = 0; v < 256; ++v)
    if (RuntimeTakesOver(v)) std::swap(vectors_[v], earlierVectors_[v]);
  vectorsGivenBack_ = !vectorsGivenBack_;
}

namespace {
void Fail(Registers& regs, uint16_t error) {
  regs.AX = error;
  regs.Flags |= CarryFlag;
}
}  // namespace

bool EmulatedDosMachine::ReadPath(FarPointer at, std::string& path) {
  path.clear();
  for (std::size_t i = 0; i < kLongestPath; ++i) {
    uint8_t c = 0;
    if (!ReadMemory(FarPointer{at.Segment, uint16_t(at.Offset + i)}, &c, 1)) return false;
    if (c == 0) return !path.empty();
    path.push_back(char(c));
  }
  return false;
}

// Load and execute. The program runs on the door's terminal and the call
// returns when it has ended; the emulated DOS has no other screen to give
// it, so with no terminal to lend nothing runs. The parameter block must be
// there, but its command tail and FCBs are not handed on: the program
// starts without arguments, as the door's shell asks for it.
void EmulatedDosMachine::Execute(Registers& regs) {
  regs.Flags &= uint16_t(~CarryFlag);
  if (regs.AL() != 0) return Fail(regs, kInvalidFunction);
  std::string path;
  if (!ReadPath(FarPointer{regs.DS, regs.DX}, path)) return Fail(regs, kFileNotFound);
  uint8_t block[kParameterBlockBytes];
  if (!ReadMemory(FarPointer{regs.ES, regs.BX}, block, sizeof block))
    return Fail(regs, kInvalidFormat);
  if (!ConsoleHandOverTerminal()) return Fail(regs, kAccessDenied);
  lastExecutionGivenBack_ = vectorsGivenBack_;
  const bool ran = RunProgramAndWait(path);
  ConsoleTakeBackTerminal();
  if (!ran) return Fail(regs, kFileNotFound);
  regs.AX = 0;
}

void EmulatedDosMachine::Dos(Registers& regs) {
  if (regs.AH() == 0x4B) return Execute(regs);
  if (regs.AH() == 0x30) {
    // OS/2 2.30 reports its DOS boxes as version 20.30; otherwise DOS 6.22.
    if (multitasker_ == EmulatedMultitasker::Os2) {
      regs.SetAL(20);
      regs.SetAH(30);
    } else {
      regs.SetAL(6);
      regs.SetAH(22);
    }
    regs.BX = 0;
    regs.CX = 0;
    return;
  }
  if (regs.AX == 0x2B01 && regs.CX == 0x4445 && regs.DX == 0x5351) {
    // DESQview takes the impossible date as its installation check; DOS
    // refuses it with FFh.
    if (multitasker_ == EmulatedMultitasker::Desqview) {
      regs.SetAL(0);
      regs.BX = 0x0200;
    } else {
      regs.SetAL(0xFF);
    }
  }
}

void EmulatedDosMachine::Multiplex(Registers& regs) {
  switch (regs.AX) {
    case 0x160A:
      if (multitasker_ == EmulatedMultitasker::Windows) {
        regs.AX = 0;
        regs.BX = 0x030A;
        regs.CX = 3;
      }
      break;
    case 0x1680:
      if (multitasker_ == EmulatedMultitasker::Os2 ||
          multitasker_ == EmulatedMultitasker::Windows) {
        fossil_.Idle(1);
        regs.SetAL(0);
      }
      break;
    default: break;
  }
}

void EmulatedDosMachine::Bios15(Registers& regs) {
  if (regs.AX == 0x1000 && multitasker_ == EmulatedMultitasker::Desqview) fossil_.Idle(1);
}

bool EmulatedDosMachine::ReadByte(uint32_t linear, uint8_t& value) {
  if (linear < kVectorTableBytes) {
    // Each entry is offset then segment, low byte first.
    const FarPointer vector = FarPointer::FromPacked(vectors_[linear / 4]);
    const uint16_t word = linear % 4 < 2 ? vector.Offset : vector.Segment;
    value = uint8_t(linear % 2 ? word >> 8 : word);
    return true;
  }
  if (linear >= kTickCount && linear < kTickCount + 4) {
    value = uint8_t(TickCount() >> (8 * (linear - kTickCount)));
    return true;
  }
  if (linear >= kBiosData && linear < kBiosData + 0x100) {
    value = 0;
    return true;
  }
  if (linear >= kTextScreen && linear < kTextScreen + ColourTextBytes) {
    uint32_t index = linear - kTextScreen;
    int cell = int(index / 2);
    Cell c = ActiveConsole().Screen().ReadCell(cell % 80 + 1, cell / 80 + 1);
    value = index % 2 ? c.Attr : c.Char;
    return true;
  }
  return false;
}

bool EmulatedDosMachine::WriteByte(uint32_t linear, uint8_t value) {
  if (linear >= kTextScreen && linear < kTextScreen + ColourTextBytes) {
    uint32_t index = linear - kTextScreen;
    int cell = int(index / 2);
    ScreenModel& screen = ActiveConsole().Screen();
    Cell c = screen.ReadCell(cell % 80 + 1, cell / 80 + 1);
    if (index % 2)
      c.Attr = value;
    else
      c.Char = value;
    screen.WriteCell(cell % 80 + 1, cell / 80 + 1, c);
    return true;
  }
  // The BIOS data area is the machine's own; the door never writes it.
  return false;
}

bool EmulatedDosMachine::ReadMemory(FarPointer at, void* destination, std::size_t length) {
  if (Resolve(at, length)) return RealModeMachine::ReadMemory(at, destination, length);
  uint32_t linear = (uint32_t(at.Segment) << 4) + at.Offset;
  uint8_t* out = static_cast<uint8_t*>(destination);
  // The tick count is read in one piece, as the timer cannot tick in between.
  if (linear == kTickCount && length == 4) {
    uint32_t ticks = TickCount();
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(ticks >> (8 * i));
    return true;
  }
  for (std::size_t i = 0; i < length; ++i)
    if (!ReadByte(linear + uint32_t(i), out[i])) return false;
  return true;
}

bool EmulatedDosMachine::WriteMemory(FarPointer at, const void* source, std::size_t length) {
  if (Resolve(at, length)) return RealModeMachine::WriteMemory(at, source, length);
  uint32_t linear = (uint32_t(at.Segment) << 4) + at.Offset;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  for (std::size_t i = 0; i < length; ++i)
    if (!WriteByte(linear + uint32_t(i), in[i])) return false;
  return true;
}

}  // namespace slangor::platform

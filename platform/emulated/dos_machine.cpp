#include "platform/emulated/dos_machine.h"

#include <time.h>

#include <cstdlib>

#include "platform/console.h"

namespace slangor::platform {

namespace {

constexpr uint64_t kMsPerDay = 86400000;
constexpr uint32_t kBiosData = 0x400;
constexpr uint32_t kTickCount = kBiosData + 0x6C;
constexpr uint32_t kTextScreen = uint32_t(ColourTextSegment) << 4;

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
    case 0x14:
      fossil_.Service(regs);
      break;
    case 0x15:
      Bios15(regs);
      break;
    case 0x21:
      Dos(regs);
      break;
    case 0x28:
      fossil_.Idle(1);
      break;
    case 0x2F:
      Multiplex(regs);
      break;
    default:
      break;
  }
}

void EmulatedDosMachine::Dos(Registers& regs) {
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
    default:
      break;
  }
}

void EmulatedDosMachine::Bios15(Registers& regs) {
  if (regs.AX == 0x1000 && multitasker_ == EmulatedMultitasker::Desqview) fossil_.Idle(1);
}

bool EmulatedDosMachine::ReadByte(uint32_t linear, uint8_t& value) {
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

#include "door/multitasker.h"

#include "door/door_state.h"
#include "platform/interrupts.h"

namespace slangor {

using platform::CallInterrupt;
using platform::Registers;

namespace {

constexpr uint16_t kCalibrationMs = 83;
constexpr uint32_t kMsPerTick = 55;
constexpr uint32_t kReleaseAtLeastMs = 100;
// A 16-bit delay never lasts this many ticks; more means the count jumped.
constexpr uint32_t kMostTicks = 1191;
constexpr uint16_t kReleaseTimeSlice = 0x1680;

// Keeps the polling loop's reads from being optimised away.
volatile uint8_t pollSink = 0;

uint8_t TickLowByte() { return platform::ReadMachineByte(platform::BiosTickCount); }

// The count is two words that the timer interrupt may change between the
// reads of a low and a high word; two reads that agree were not torn.
uint32_t TickCount() {
  uint32_t previous = platform::ReadMachineDword(platform::BiosTickCount);
  for (;;) {
    uint32_t current = platform::ReadMachineDword(platform::BiosTickCount);
    if (current == previous) return current;
    previous = current;
  }
}

void Calibrate() {
  uint8_t start = TickLowByte();
  uint8_t edge;
  do edge = TickLowByte();
  while (edge == start);
  uint32_t turns = 0;
  while (TickLowByte() == edge) ++turns;
  Door.DosWaiting.LoopsPerMs = turns / kMsPerTick;
  // A machine too slow for 55 turns a tick still waits about a millisecond.
  if (Door.DosWaiting.LoopsPerMs < 1) Door.DosWaiting.LoopsPerMs = 1;
  Door.DosWaiting.Calibrated = true;
}

// One millisecond of the loop whose turns the calibration counted; returns
// the tick byte of its last turn.
uint8_t WaitOneMs() {
  uint8_t tick = 0;
  for (uint32_t i = 0; i < Door.DosWaiting.LoopsPerMs; ++i) {
    tick = TickLowByte();
    pollSink = tick;
  }
  return tick;
}

enum class ReleaseEnd { Finished, NoService, LoopOnly };

uint32_t TicksBetween(uint32_t noted, uint32_t now) {
  if (now >= noted) return now - noted;
  // Midnight: the count started again from 0.
  return now + platform::TicksPerDay - noted;
}

// Hands whole ticks to the multitasker while at least 100 ms remain.
ReleaseEnd ReleaseTicks(uint32_t& remaining) {
  for (;;) {
    uint32_t noted = TickCount();
    Registers regs;
    regs.AX = kReleaseTimeSlice;
    CallInterrupt(0x2F, regs);
    if (regs.AL() != 0) return ReleaseEnd::NoService;
    uint32_t passed = TicksBetween(noted, TickCount());
    if (passed > kMostTicks) return ReleaseEnd::Finished;
    uint32_t spent = passed * kMsPerTick;
    if (spent >= remaining) return ReleaseEnd::Finished;
    remaining -= spent;
    if (remaining < kReleaseAtLeastMs) return ReleaseEnd::LoopOnly;
  }
}

}  // namespace

void DetectMultitasker() {
  Door.DosWaiting.MultitaskerKind = MultitaskerNone;
  Registers regs;
  regs.AX = 0x3000;
  CallInterrupt(0x21, regs);
  if (regs.AL() >= 20) {
    Door.DosWaiting.MultitaskerKind = MultitaskerOs2;
    return;
  }
  regs = Registers();
  regs.AX = 0x2B01;
  regs.CX = 0x4445;
  regs.DX = 0x5351;
  CallInterrupt(0x21, regs);
  if (regs.AL() != 0xFF) {
    Door.DosWaiting.MultitaskerKind = MultitaskerDesqview;
    return;
  }
  regs = Registers();
  regs.AX = 0x160A;
  CallInterrupt(0x2F, regs);
  if (regs.AX == 0) Door.DosWaiting.MultitaskerKind = MultitaskerWindows;
}

void GiveUpTimeSlice() {
  Registers regs;
  switch (Door.DosWaiting.MultitaskerKind) {
    case MultitaskerOs2:
    case MultitaskerWindows:
      regs.AX = kReleaseTimeSlice;
      CallInterrupt(0x2F, regs);
      break;
    case MultitaskerDesqview:
      regs.AX = 0x1000;
      CallInterrupt(0x15, regs);
      break;
    default: CallInterrupt(0x28, regs); break;
  }
}

void CalibratedDelayMs(uint16_t milliseconds) {
  uint32_t remaining = milliseconds;
  if (!Door.DosWaiting.Calibrated) {
    Calibrate();
    if (remaining <= kCalibrationMs) return;
    remaining -= kCalibrationMs;
  }
  if (remaining == 0) return;
  bool mayRelease = platform::ActiveMachine().Is386OrLater();
  uint8_t mark = TickLowByte();
  uint8_t tick = mark;
  while (remaining > 0) {
    if (mayRelease && remaining >= kReleaseAtLeastMs && tick != mark) {
      switch (ReleaseTicks(remaining)) {
        case ReleaseEnd::Finished: return;
        case ReleaseEnd::NoService:
        case ReleaseEnd::LoopOnly: mayRelease = false; break;
      }
      continue;
    }
    tick = WaitOneMs();
    --remaining;
  }
}

}  // namespace slangor

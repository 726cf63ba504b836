// The DOS deliverable's waiting: which multitasker the door runs under, the
// release of the processor to it, and the calibrated delay.
#pragma once

#include <cstdint>

namespace slangor {

enum MultitaskerKindValue : uint8_t {
  MultitaskerNone = 0,
  MultitaskerOs2 = 1,
  MultitaskerWindows = 2,
  MultitaskerDesqview = 3,
};

struct DosWaitingState {
  // Set once at start-up by DetectMultitasker.
  uint8_t MultitaskerKind = MultitaskerNone;
  // The delay loop's turns per millisecond, measured on the first delay.
  bool Calibrated = false;
  uint32_t LoopsPerMs = 1;
};
extern DosWaitingState DosWaiting;

void DetectMultitasker();
// Gives the processor away once, as the multitasker found likes it.
void GiveUpTimeSlice();
// Waits n milliseconds with a loop calibrated on the BIOS timer ticks,
// handing whole ticks to a multitasker where one takes them. The machine's
// tick count is its only clock: the installed clock is never asked.
void CalibratedDelayMs(uint16_t milliseconds);

}  // namespace slangor

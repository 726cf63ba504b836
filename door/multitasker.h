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

// Set once at start-up by DetectMultitasker.
extern uint8_t MultitaskerKind;

void DetectMultitasker();
// Gives the processor away once, as the multitasker found likes it.
void GiveUpTimeSlice();
// Waits n milliseconds with a loop calibrated on the BIOS timer ticks,
// handing whole ticks to a multitasker where one takes them.
void DelayMs(uint16_t milliseconds);

// Forgets the calibration and the multitasker, as at program start; for tests.
void ResetDosWaiting();

}  // namespace slangor

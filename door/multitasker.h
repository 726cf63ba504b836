// The DOS deliverable's waiting: which multitasker the door runs under, the
// release of the processor to it, and the calibrated delay.
#pragma once

#include <cstdint>

namespace slangor {

void DetectMultitasker();
// Gives the processor away once, as the multitasker found likes it.
void GiveUpTimeSlice();
// Waits n milliseconds with a loop calibrated on the BIOS timer ticks,
// handing whole ticks to a multitasker where one takes them. The machine's
// tick count is its only clock: the installed clock is never asked.
void CalibratedDelayMs(uint16_t milliseconds);

}  // namespace slangor

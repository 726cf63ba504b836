/*
 * Forwards the time and waiting calls to one installed clock, looked up afresh on each call.
 */
#include "platform/clock.h"

namespace slangor::platform {

namespace {
Clock* installed = nullptr;
Clock& Installed() { return installed ? *installed : SystemClock(); }
}  // namespace

// Null brings the system clock back. Only the pointer is kept, so the clock must outlive its
// installation.
void InstallClock(Clock* clock) { installed = clock; }
TimeOfDay LocalTimeOfDay() { return Installed().Now(); }
uint64_t SteadyClockMs() { return Installed().SteadyMs(); }
void ClockSleepMs(uint32_t milliseconds) { Installed().SleepMs(milliseconds); }
uint32_t MsToNextSecond() { return Installed().MsToNextSecond(); }
void WaitForEvent(uint32_t milliseconds, const WakeSources& sources) {
  Installed().WaitForEvent(milliseconds, sources);
}

}  // namespace slangor::platform

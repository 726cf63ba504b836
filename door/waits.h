// The door's waits: the look at the caller's input, the idle step of the
// key wait, and the plain delay. Each brings the local display up to
// date before it gives the processor away.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace slangor {

// How a wait can learn of the caller's input.
enum class CallerWatch {
  // Nothing to wait for: a byte is queued or the connection is gone.
  Ready,
  // sources watch the caller now.
  Watching,
  // The channel can tell of neither: ask it again in a moment.
  Blind,
};
// Sets sources to watch the caller's input: the channel's input signal,
// cleared first, or the device its door thread receives from. Then looks:
// a byte that came just before is seen here, one that comes after wakes
// the wait.
CallerWatch WatchCallerInput(platform::WakeSources& sources);

// The last step of a pass of the key wait with nothing to do: gives the
// processor away as the profile says. Where the platform's event wait sees
// the caller's input, the local keyboard and a request to end, the door
// sleeps until one of them has something or the next check of the call
// falls due (MsToNextDueCheck, door/call_clock.h), however long that is.
void IdleStep();
// The door's plain wait, on the clock the profile's Delay names: the
// installed clock's sleep (ClockSleepMs), or the DOS loop calibrated on the
// timer ticks (CalibratedDelayMs). Gathered output is sent and the local
// display brought up to date first, so that what the door showed is seen
// during the wait.
void ProfileDelayMs(uint32_t milliseconds);

}  // namespace slangor

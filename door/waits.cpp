#include "door/waits.h"

#include "comm/channel.h"
#include "door/call_clock.h"
#include "door/door_state.h"
#include "door/multitasker.h"
#include "door/output.h"
#include "door/profile.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"

namespace slangor {

using namespace platform;

void ProfileDelayMs(uint32_t milliseconds) {
  FlushOutput();
  ConsolePresent();
  if (ActiveProfile().Dos)
    CalibratedDelayMs(uint16_t(milliseconds));
  else
    ClockSleepMs(milliseconds);
}

CallerWatch WatchCallerInput(WakeSources& sources) {
  EventSignal* input = Channel->InputArrived();
  const int32_t device = Channel->InputDevice();
  bool waiting = false;
  if (input != nullptr) {
    // Cleared before the look: a byte that comes after it sets it again.
    input->Reset();
    sources.Input = input;
    waiting = Channel->CharAvailable();
  } else if (device >= 0) {
    // Whatever the device holds, now or later, leaves it readable and ends
    // the wait at once; only bytes taken in already need asking for.
    sources.Device = device;
    waiting = Channel->InputQueued();
  } else {
    return CallerWatch::Blind;
  }
  if (waiting || !Channel->Carrier()) return CallerWatch::Ready;
  return CallerWatch::Watching;
}

namespace {

// The longest idle wait. The checks are due at least once a minute (the
// refresh) anyway; this only bounds a wait whose moment lies beyond.
constexpr uint64_t kLongestIdleWaitMs = uint64_t(60) * 1000;

// Sleeps until something can have changed: a byte or a hang-up from the
// caller, a local key (or the sysop's terminal going away, which leaves the
// keyboard readable), a request to end (the clock's event wait watches for
// it), or the next moment a check of the call falls due of itself, at most
// longest. Nothing is lost by the wait: whatever arrives ends it.
void WaitForNextEvent(uint64_t longest) {
  FlushOutput();
  ConsolePresent();
  WakeSources sources;
  sources.Keyboard = ConsoleKeyboardHandle();
  if (!Door.Caller.IsLocal && Channel) {
    switch (WatchCallerInput(sources)) {
      case CallerWatch::Ready: return;
      case CallerWatch::Blind:
        // A channel that cannot tell when bytes come is asked again soon.
        ClockSleepMs(1);
        return;
      case CallerWatch::Watching: break;
    }
  }
  uint64_t wait = MsToNextDueCheck();
  if (wait > longest) wait = longest;
  // A moment that came just after the checks looked: one more pass.
  if (wait < 1) wait = 1;
  WaitForEvent(uint32_t(wait), sources);
}

}  // namespace

void IdleStep() {
  const Profile& profile = ActiveProfile();
  if (profile.Dos) {
    ConsolePresent();
    GiveUpTimeSlice();
    return;
  }
  // Where the event wait is not cut short by a request to end (Windows: the
  // console closing, which leaves the program seconds to end its call), a
  // wait may last only as long as such a request may wait to be seen.
  const bool endRequestWakes = EndRequestHandle() >= 0;
  switch (profile.Idle) {
    case IdleRelease::WaitForEvent:
      WaitForNextEvent(endRequestWakes ? kLongestIdleWaitMs : MsToNextSecond());
      break;
    case IdleRelease::SleepOneMs:
      if (endRequestWakes)
        WaitForNextEvent(kLongestIdleWaitMs);
      else
        ProfileDelayMs(1);
      break;
  }
}

}  // namespace slangor

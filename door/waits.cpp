#include "door/waits.h"

#include "comm/channel.h"
#include "door/door_state.h"
#include "door/multitasker.h"
#include "door/output.h"
#include "door/profile.h"
#include "platform/clock.h"
#include "platform/console.h"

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

// Sleeps until something can have changed: a byte or a hang-up from the
// caller, a local key, or the next whole second, when the checks of the call
// are due again. Nothing is lost by the wait: whatever arrives ends it.
void WaitForNextEvent() {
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
  WaitForEvent(MsToNextSecond(), sources);
}

}  // namespace

void IdleStep() {
  const Profile& profile = ActiveProfile();
  if (profile.Dos) {
    ConsolePresent();
    GiveUpTimeSlice();
    return;
  }
  switch (profile.Idle) {
    case IdleRelease::WaitForEvent: WaitForNextEvent(); break;
    case IdleRelease::SleepOneMs: ProfileDelayMs(1); break;
  }
}

}  // namespace slangor

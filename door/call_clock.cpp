#include "door/call_clock.h"

#include <limits>

#include "door/door_state.h"
#include "platform/clock.h"

namespace slangor {

using namespace platform;

namespace {

constexpr uint64_t kMsPerMinute = 60000;

// Milliseconds since the start of the wall clock's minute.
uint64_t MsIntoMinute() {
  const TimeOfDay t = LocalTimeOfDay();
  return uint64_t(t.Second) * 1000 + (1000 - MsToNextSecond());
}

// Whole minutes of the clock that have ended since it was set.
uint64_t MinutesElapsed() {
  const uint64_t now = SteadyNowMs();
  return now > Door.CallClock.MinuteStartMs ? (now - Door.CallClock.MinuteStartMs) / kMsPerMinute
                                            : 0;
}

}  // namespace

uint64_t SteadyNowMs() { return SteadyClockMs(); }

int32_t MinuteOfDay() {
  TimeOfDay t = LocalTimeOfDay();
  return t.Hour * 60 + t.Minute;
}

int32_t SecondOfDay() {
  TimeOfDay t = LocalTimeOfDay();
  return int32_t(t.Hour) * 3600 + int32_t(t.Minute) * 60 + t.Second;
}

void SetTimeLeft(int32_t minutes) {
  const uint64_t now = SteadyNowMs();
  const uint64_t into = MsIntoMinute();
  Door.CallClock.MinuteStartMs = now > into ? now - into : 0;
  Door.CallClock.MinutesGranted = minutes;
  Door.CallClock.LeftAtLastWarningCheck = minutes;
}

int32_t TimeLeft() {
  // Counted in 64 bits: neither a grant near the largest int32 nor a call
  // of any length can overflow, and the result always fits again.
  const int64_t left = int64_t(Door.CallClock.MinutesGranted) - int64_t(MinutesElapsed());
  constexpr int64_t kLeast = std::numeric_limits<int32_t>::min();
  return int32_t(left < kLeast ? kLeast : left);
}

void StartKeyWait() { Door.CallClock.KeyWaitStartMs = SteadyNowMs(); }

uint64_t KeyWaitMs() {
  const uint64_t now = SteadyNowMs();
  return now > Door.CallClock.KeyWaitStartMs ? now - Door.CallClock.KeyWaitStartMs : 0;
}

void RefreshStatusNow() { Door.CallClock.NextRefreshMs = SteadyNowMs(); }

bool TakeStatusRefresh() {
  const uint64_t now = SteadyNowMs();
  if (now < Door.CallClock.NextRefreshMs) return false;
  // The next minute boundary of the clock, however many went by unseen
  // (a sysop's shell, a long page): one refresh for all of them.
  const uint64_t since =
      now > Door.CallClock.MinuteStartMs ? now - Door.CallClock.MinuteStartMs : 0;
  Door.CallClock.NextRefreshMs =
      Door.CallClock.MinuteStartMs + (since / kMsPerMinute + 1) * kMsPerMinute;
  return true;
}

namespace {

// Whether the warning is due with these minutes left, the last look having
// seen before.
bool WarningDue(int32_t left, int32_t before) {
  if (Door.CallClock.FiveMinuteWarned || left <= 0 || left > 5) return false;
  // A grant of five or fewer never passes five: no warning for it. Five
  // reached while nothing looked (a shell) still gives the warning.
  return left == 5 || before > 5;
}

}  // namespace

bool TakeFiveMinuteWarning() {
  const int32_t left = TimeLeft();
  const int32_t before = Door.CallClock.LeftAtLastWarningCheck;
  Door.CallClock.LeftAtLastWarningCheck = left;
  if (!WarningDue(left, before)) return false;
  Door.CallClock.FiveMinuteWarned = true;
  return true;
}

uint64_t MsToNextDueCheck() {
  const CallClockState& clock = Door.CallClock;
  const uint64_t now = SteadyNowMs();
  // A moment reached already is due now: the look at the clock that found
  // nothing to do may have come just before it.
  uint64_t next = clock.NextRefreshMs;
  const uint64_t inactive = clock.KeyWaitStartMs + InactivityLimitMs;
  if (inactive < next) next = inactive;
  // The minutes left fall at the clock's minute boundaries, counted on the
  // steady clock from the one before it was set: the time up is the
  // boundary at which they reach nothing, the warning the one at which they
  // reach five. The refresh keeps the boundaries it was scheduled on, so
  // once the wall clock has stepped and the clock is set again (Alt-+,
  // Alt--) these fall between two refreshes: moments of their own.
  const int64_t granted = clock.MinutesGranted;
  if (granted <= 0 || WarningDue(TimeLeft(), clock.LeftAtLastWarningCheck)) return 0;
  const uint64_t timeUp = clock.MinuteStartMs + uint64_t(granted) * kMsPerMinute;
  if (timeUp < next) next = timeUp;
  if (!clock.FiveMinuteWarned && granted > 5) {
    const uint64_t five = clock.MinuteStartMs + uint64_t(granted - 5) * kMsPerMinute;
    // Passed, and not due (above): the minutes ran out before anything
    // looked, and the time up comes instead.
    if (five > now && five < next) next = five;
  }
  return next > now ? next - now : 0;
}

}  // namespace slangor

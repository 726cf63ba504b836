// The call clock: the minutes the caller was granted, the wait for a key
// that the inactivity limit measures, and the moments of the status line's
// refresh and the five-minute warning. All of it counts on the steady
// clock, so no step of the wall clock (daylight saving, an NTP step, a
// sysop's date command) ends, shortens or lengthens a call; the time of
// day only places the minute boundaries at which the count falls.
#pragma once

#include <cstdint>

namespace slangor {

// Steady milliseconds of the installed clock.
uint64_t SteadyNowMs();

// The local time of day, as hour * 60 + minute and hour * 3600 + minute * 60
// + second.
int32_t MinuteOfDay();
int32_t SecondOfDay();

// Restarts the count of the minutes left.
void SetTimeLeft(int32_t minutes);
// The minutes left, 0 or less when the time is used up; a grant too large
// to count down in a lifetime stays as large.
int32_t TimeLeft();

// A wait for a key this long ends the call (the inactivity limit).
constexpr uint64_t InactivityLimitMs = uint64_t(180) * 1000;

// The wait for a key begins (again) now.
void StartKeyWait();
// Milliseconds since the wait for a key began.
uint64_t KeyWaitMs();

// The status line is redrawn at once, then at every minute the count falls.
void RefreshStatusNow();
// True once the refresh's moment has been reached or passed; the next one
// is then scheduled at the following minute boundary.
bool TakeStatusRefresh();
// True once, when the minutes left have come down to five or fewer (but
// not to nothing) from above five, or stand at five.
bool TakeFiveMinuteWarning();

// Milliseconds from now to the next moment a check of the call falls due
// of itself: the status line's refresh, the five-minute warning, the time
// up, the inactivity limit of the key wait under way; 0 when one is due
// now. Between two such moments only an event (a key, a byte or a hang-up
// from the caller, a request to end) can give the checks anything to do,
// so an idle door sleeps this long.
uint64_t MsToNextDueCheck();

}  // namespace slangor

// Time of day and delays, behind an interface so tests can run a call across
// midnight or through minutes of silence in milliseconds.
#pragma once

#include <cstdint>

namespace slangor::platform {

struct TimeOfDay {
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay Now() = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;
};

// The machine's local time and real sleeping.
Clock& SystemClock();

void InstallClock(Clock* clock);
TimeOfDay LocalTimeOfDay();
void SleepMs(uint32_t milliseconds);

}  // namespace slangor::platform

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

class EventSignal;
class ManualResetSignal;

// What a wait for an event can be woken by: the caller's input signal (set
// on data or a lost connection), or the caller's device itself where the
// door's thread receives, and the local keyboard's descriptor. Any may be
// absent (null, -1).
struct WakeSources {
  const EventSignal* Input = nullptr;
  // A descriptor that turns readable when the caller sent bytes or the
  // connection ended (a channel's input device). POSIX only: no Win32
  // channel has one.
  int Device = -1;
  int Keyboard = -1;
  // Room in the caller's output queue; a wait for room watches nothing else.
  ManualResetSignal* Room = nullptr;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay Now() = 0;
  // Milliseconds on a clock that only ever moves forward, at the pace of
  // real time, whatever is done to the time of day.
  virtual uint64_t SteadyMs() = 0;
  // This clock's sleep; a fake clock moves its own time instead.
  virtual void SleepMs(uint32_t milliseconds) = 0;
  // Milliseconds from now to the start of the next second of the day, 1 to 1000.
  virtual uint32_t MsToNextSecond() = 0;
  // Waits at most the time, or until one of the sources has something.
  virtual void WaitForEvent(uint32_t milliseconds, const WakeSources& sources) = 0;
};

// The machine's local time and real sleeping.
Clock& SystemClock();

void InstallClock(Clock* clock);
TimeOfDay LocalTimeOfDay();
uint64_t SteadyClockMs();
// The installed clock's sleep: real sleeping with the system clock, a step
// of the fake time in tests. The door's logic sleeps only through this (or
// WaitForEvent), so that a test runs minutes of a call in no time;
// RealPauseMs (platform/threads.h) is the pause that no installed clock
// controls.
void ClockSleepMs(uint32_t milliseconds);
uint32_t MsToNextSecond();
void WaitForEvent(uint32_t milliseconds, const WakeSources& sources);

}  // namespace slangor::platform

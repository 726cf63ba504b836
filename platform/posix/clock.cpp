#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace slangor::platform {

namespace {

class PosixClock : public Clock {
 public:
  TimeOfDay Now() override {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec};
  }
  void SleepMs(uint32_t milliseconds) override {
    struct timespec left {
      time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L
    };
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

PosixClock systemClock;
Clock* installed = &systemClock;

}  // namespace

Clock& SystemClock() { return systemClock; }
void InstallClock(Clock* clock) { installed = clock ? clock : &systemClock; }
TimeOfDay LocalTimeOfDay() { return installed->Now(); }
void SleepMs(uint32_t milliseconds) { installed->SleepMs(milliseconds); }

}  // namespace slangor::platform

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/threads.h"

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
  uint64_t SteadyMs() override { return SteadyMilliseconds(); }
  void SleepMs(uint32_t milliseconds) override {
    struct timespec left {
      time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L
    };
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  uint32_t MsToNextSecond() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return uint32_t(1000 - now.tv_nsec / 1000000);
  }
  void WaitForEvent(uint32_t milliseconds, const WakeSources& sources) override {
    if (sources.Room != nullptr) {
      sources.Room->Wait(milliseconds);
      return;
    }
    pollfd watch[4];
    nfds_t count = 0;
    // A hang-up or terminate noted by the signal handler or another thread
    // ends the wait, even when it came just before the poll began.
    if (EndRequestHandle() >= 0) watch[count++] = pollfd{EndRequestHandle(), POLLIN, 0};
    if (sources.Input != nullptr && sources.Input->Valid()) {
      if (sources.Input->IsSet()) return;
      watch[count++] = pollfd{sources.Input->Handle(), POLLIN, 0};
    }
    // An error or a hang-up on the device ends the wait too (poll always
    // reports them): the receive that follows finds the connection gone.
    if (sources.Device >= 0) watch[count++] = pollfd{sources.Device, POLLIN, 0};
    if (sources.Keyboard >= 0) watch[count++] = pollfd{sources.Keyboard, POLLIN, 0};
    // A signal (a resized terminal) ends the wait early; the caller looks at
    // everything again anyway.
    poll(watch, count, int(milliseconds));
  }
};

PosixClock systemClock;

}  // namespace

Clock& SystemClock() { return systemClock; }

}  // namespace slangor::platform

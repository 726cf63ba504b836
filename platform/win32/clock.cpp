// The Windows clock: local time, Sleep, and waits on event handles.
#include "platform/win32/win32.h"

#include "platform/clock.h"
#include "platform/threads.h"

namespace slangor::platform {

namespace {

class Win32Clock : public Clock {
 public:
  TimeOfDay Now() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return TimeOfDay{now.wHour, now.wMinute, now.wSecond > 59 ? 59 : now.wSecond};
  }
  uint64_t SteadyMs() override { return SteadyMilliseconds(); }
  void SleepMs(uint32_t milliseconds) override { Sleep(milliseconds); }
  uint32_t MsToNextSecond() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return uint32_t(1000 - now.wMilliseconds);
  }
  void WaitForEvent(uint32_t milliseconds, const WakeSources& sources) override {
    HANDLE watch[2];
    DWORD count = 0;
    if (sources.Input != nullptr && sources.Input->Valid()) {
      if (sources.Input->IsSet()) return;
      watch[count++] = HandleFromInt(sources.Input->Handle());
    }
    // The console input handle is signalled by any input record; the
    // console takes the ones that are no keys out, and the caller looks at
    // everything again after the wait.
    if (sources.Keyboard >= 0) watch[count++] = HandleFromInt(sources.Keyboard);
    if (count == 0) {
      Sleep(milliseconds);
      return;
    }
    WaitForMultipleObjects(count, watch, FALSE, milliseconds);
  }
};

Win32Clock systemClock;

}  // namespace

Clock& SystemClock() { return systemClock; }

}  // namespace slangor::platform

// Win32 events, critical sections and threads for the channels' workers.
#include "platform/win32/win32.h"

#include <new>

#include "platform/threads.h"

namespace slangor::platform {

ManualResetSignal::ManualResetSignal(bool initiallySet) : set_(initiallySet) {
  event_ = CreateEventA(nullptr, TRUE, initiallySet ? TRUE : FALSE, nullptr);
}

ManualResetSignal::~ManualResetSignal() {
  if (event_ == nullptr) return;
  // A thread still waiting on it wakes before the handle goes.
  SetEvent(event_);
  CloseHandle(event_);
}

void ManualResetSignal::Set() {
  if (set_.exchange(true)) return;
  if (event_ != nullptr) SetEvent(event_);
}

void ManualResetSignal::Reset() {
  // The flag first: a Set in between finds it clear and sets the event again.
  set_.store(false);
  if (event_ != nullptr) ResetEvent(event_);
  if (set_.load() && event_ != nullptr) SetEvent(event_);
}

namespace {

// Waits for a flag whose event may be left set by a Set that raced a Reset
// (the event set, the flag clear): such a stale event is reset and the wait
// goes on, so that no waiter spins on it.
bool WaitForFlag(const std::atomic<bool>& flag, HANDLE event, uint32_t milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (flag.load()) return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= milliseconds) return false;
    if (WaitForSingleObject(event, milliseconds - elapsed) != WAIT_OBJECT_0) return flag.load();
    if (flag.load()) return true;
    ResetEvent(event);
    if (flag.load()) {
      SetEvent(event);
      return true;
    }
  }
}

}  // namespace

bool ManualResetSignal::Wait(uint32_t milliseconds) {
  if (set_.load()) return true;
  if (event_ == nullptr) {
    Sleep(milliseconds);
    return set_.load();
  }
  return WaitForFlag(set_, event_, milliseconds);
}

Lock::Lock() {
  auto* section = new (std::nothrow) CRITICAL_SECTION;
  if (section != nullptr) InitializeCriticalSection(section);
  section_ = section;
}

Lock::~Lock() {
  auto* section = static_cast<CRITICAL_SECTION*>(section_);
  if (section == nullptr) return;
  DeleteCriticalSection(section);
  delete section;
}

void Lock::Enter() { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(section_)); }
bool Lock::TryEnter() {
  return TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(section_)) != 0;
}
void Lock::Leave() { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(section_)); }

WakeDescriptor::WakeDescriptor() {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event != nullptr) readEnd_ = writeEnd_ = IntFromHandle(event);
}

WakeDescriptor::~WakeDescriptor() {
  if (readEnd_ < 0) return;
  SetEvent(HandleFromInt(readEnd_));
  CloseHandle(HandleFromInt(readEnd_));
}

void WakeDescriptor::Trigger() {
  if (writeEnd_ >= 0) SetEvent(HandleFromInt(writeEnd_));
}

void WakeDescriptor::Reset() {
  if (readEnd_ >= 0) ResetEvent(HandleFromInt(readEnd_));
}

bool EventSignal::Wait(uint32_t milliseconds) const {
  if (set_.load()) return true;
  if (!wake_.Valid()) return false;
  return WaitForFlag(set_, HandleFromInt(wake_.Handle()), milliseconds);
}

int WaitForEither(ManualResetSignal& first, ManualResetSignal& second, uint32_t milliseconds) {
  if (first.IsSet()) return 0;
  if (second.IsSet()) return 1;
  HANDLE events[2] = {static_cast<HANDLE>(first.event_), static_cast<HANDLE>(second.event_)};
  if (events[0] == nullptr || events[1] == nullptr) return -1;
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= milliseconds) return -1;
    // The lowest index is reported when both are signalled.
    const DWORD r = WaitForMultipleObjects(2, events, FALSE, milliseconds - elapsed);
    if (first.IsSet()) return 0;
    if (second.IsSet()) return 1;
    if (r != WAIT_OBJECT_0 && r != WAIT_OBJECT_0 + 1) return -1;
    // A stale event (a Set that raced a Reset) is cleared and the wait goes on.
    ResetEvent(events[r - WAIT_OBJECT_0]);
    if (first.IsSet()) SetEvent(events[0]);
    if (second.IsSet()) SetEvent(events[1]);
  }
}

namespace {

// As on POSIX, the entry travels on the heap: an abandoned thread never
// touches the WorkerThread object.
struct StartRecord {
  ThreadEntry entry;
  void* parameter;
};

DWORD WINAPI Trampoline(LPVOID raw) {
  StartRecord record = *static_cast<StartRecord*>(raw);
  delete static_cast<StartRecord*>(raw);
  record.entry(record.parameter);
  return 0;
}

}  // namespace

static_assert(sizeof(HANDLE) <= sizeof(unsigned long),
              "WorkerThread keeps the thread handle in an unsigned long");

WorkerThread::~WorkerThread() { Abandon(); }

bool WorkerThread::Start(ThreadEntry entry, void* parameter, std::size_t stackSize) {
  if (started_ || entry == nullptr) return false;
  auto* record = new (std::nothrow) StartRecord{entry, parameter};
  if (record == nullptr) return false;
  HANDLE thread = CreateThread(nullptr, stackSize, &Trampoline, record, 0, nullptr);
  if (thread == nullptr) {
    delete record;
    return false;
  }
  handle_ = reinterpret_cast<unsigned long>(thread);
  started_ = true;
  return true;
}

void WorkerThread::Join() {
  if (!started_) return;
  HANDLE thread = reinterpret_cast<HANDLE>(handle_);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  started_ = false;
  handle_ = 0;
}

void WorkerThread::Abandon() {
  // Never TerminateThread: a thread killed inside a critical section or the
  // heap would take the lock with it. Closing the handle lets it run on.
  if (!started_) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  started_ = false;
  handle_ = 0;
}

uint64_t SteadyMilliseconds() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return uint64_t(now.QuadPart) / (uint64_t(frequency.QuadPart) / 1000u);
}

void RealPauseMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace slangor::platform

// Threads, signals and locks for the channels' worker machinery.
// A signal is manual-reset: it stays set until reset. Every blocking wait a
// worker makes can be cut short through a WakeDescriptor, so stopping the
// workers never needs to kill a thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace slangor::platform {

class ManualResetSignal {
 public:
  explicit ManualResetSignal(bool initiallySet = false);
  ~ManualResetSignal();
  ManualResetSignal(const ManualResetSignal&) = delete;
  ManualResetSignal& operator=(const ManualResetSignal&) = delete;
  // Setting a signal that is already set takes no lock and wakes nobody: the
  // door sets the send worker's signal for every block it queues.
  void Set();
  void Reset();
  bool IsSet() const { return set_.load(); }
  // True only when the signal was (or became) set within the time.
  bool Wait(uint32_t milliseconds);

 private:
  friend int WaitForEither(ManualResetSignal&, ManualResetSignal&, uint32_t);
#ifdef _WIN32
  // A manual-reset event object; the flag spares a system call per Set.
  void* event_ = nullptr;
#else
  std::mutex mutex_;
  std::condition_variable changed_;
#endif
  std::atomic<bool> set_;
};

class Lock {
 public:
#ifdef _WIN32
  // A critical section, kept behind a pointer so that no system header
  // reaches the code above the platform layer.
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Enter();
  // Takes the lock only when nobody holds it; true when it did.
  bool TryEnter();
  void Leave();

 private:
  void* section_ = nullptr;
#else
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
#endif
};

class LockHolder {
 public:
  explicit LockHolder(Lock& lock) : lock_(lock) { lock_.Enter(); }
  ~LockHolder() { lock_.Leave(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  Lock& lock_;
};

// A descriptor that device waits poll together with the device, so that a
// wait in receive or send ends as soon as the descriptor is triggered. On
// Windows it is a manual-reset event object: kernel handles fit in 32 bits,
// so Handle() carries it as an int, and both ends are the one handle.
class WakeDescriptor {
 public:
  WakeDescriptor();
  ~WakeDescriptor();
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;
  bool Valid() const { return readEnd_ >= 0; }
  void Trigger();
  void Reset();
  int Handle() const { return readEnd_; }

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
};

// A manual-reset signal that can also be waited for together with other
// descriptors (the local keyboard), so that one wait covers everything the
// door may be woken by. Set costs a system call only when it was clear.
class EventSignal {
 public:
  EventSignal() = default;
  EventSignal(const EventSignal&) = delete;
  EventSignal& operator=(const EventSignal&) = delete;
  bool Valid() const { return wake_.Valid(); }
  void Set();
  void Reset();
  bool IsSet() const { return set_.load(); }
  // True when the signal is set, or became set within the time.
  bool Wait(uint32_t milliseconds) const;
  int Handle() const { return wake_.Handle(); }

 private:
  WakeDescriptor wake_;
  std::atomic<bool> set_{false};
};

// Waits until one of the two signals is set, at most the time: 0 for the
// first, 1 for the second, -1 when neither came. The first wins when both
// are set.
int WaitForEither(ManualResetSignal& first, ManualResetSignal& second, uint32_t milliseconds);

using ThreadEntry = void (*)(void* parameter);

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // Starts entry(parameter) on a thread with (at least) the given stack.
  bool Start(ThreadEntry entry, void* parameter, std::size_t stackSize);
  bool Started() const { return started_; }
  // Waits for the thread's end and releases it.
  void Join();
  // Lets a thread that missed its grace time run on, unreleased.
  void Abandon();

 private:
  bool started_ = false;
  unsigned long handle_ = 0;
};

// Gives the processor away for about the given time of the machine's real
// clock, never the installed clock's (platform/clock.h): for the channels'
// workers and the channel's last drain, which must pause as long whatever
// clock the door's logic runs on. Tests that fake the clock cannot shorten it.
void RealPauseMs(uint32_t milliseconds);
// A count of milliseconds that only ever goes forward (not the time of day),
// for limits that must hold however long each wait really took.
uint64_t SteadyMilliseconds();

}  // namespace slangor::platform

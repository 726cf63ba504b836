// POSIX threads, signals and wake descriptors for the channels' workers.
#include "platform/threads.h"

#include "platform/posix/descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <type_traits>

namespace slangor::platform {

static_assert(sizeof(pthread_t) <= sizeof(unsigned long) && std::is_integral<pthread_t>::value,
              "WorkerThread keeps the pthread handle in an unsigned long");

ManualResetSignal::ManualResetSignal(bool initiallySet) : set_(initiallySet) {}

ManualResetSignal::~ManualResetSignal() = default;

void ManualResetSignal::Set() {
  // A waiter tests the flag under the mutex before it sleeps, so a set that
  // finds the flag already true has nobody to wake: whoever set it first
  // did (or the waiter saw it and did not sleep).
  if (set_.load()) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    set_.store(true);
  }
  changed_.notify_all();
}

void ManualResetSignal::Reset() { set_.store(false); }

bool ManualResetSignal::Wait(uint32_t milliseconds) {
  if (set_.load()) return true;
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                           [this] { return set_.load(); });
}

bool EventSignal::Wait(uint32_t milliseconds) const {
  if (set_.load()) return true;
  if (!wake_.Valid()) return false;
  pollfd watch{wake_.Handle(), POLLIN, 0};
  int r;
  do {
    r = poll(&watch, 1, int(milliseconds));
  } while (r < 0 && errno == EINTR);
  return set_.load();
}

WakeDescriptor::WakeDescriptor() {
  int ends[2];
  // Non-blocking on both ends: Trigger must never wait on a full pipe (a
  // full pipe is already triggered), and Reset drains without waiting.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Never on a standard stream's number, which the BBS may have left closed.
  ends[0] = AboveStandardStreams(ends[0]);
  ends[1] = AboveStandardStreams(ends[1]);
  if (ends[0] < 0 || ends[1] < 0) {
    for (int end : ends)
      if (end >= 0) close(end);
    return;
  }
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
}

WakeDescriptor::~WakeDescriptor() {
  if (readEnd_ >= 0) close(readEnd_);
  if (writeEnd_ >= 0) close(writeEnd_);
}

void WakeDescriptor::Trigger() {
  if (writeEnd_ < 0) return;
  const char one = 1;
  ssize_t r;
  do {
    r = write(writeEnd_, &one, 1);
  } while (r < 0 && errno == EINTR);
}

void WakeDescriptor::Reset() {
  if (readEnd_ < 0) return;
  char sink[64];
  for (;;) {
    ssize_t r = read(readEnd_, sink, sizeof sink);
    if (r > 0) continue;
    if (r < 0 && errno == EINTR) continue;
    break;
  }
}

int WaitForEither(ManualResetSignal& first, ManualResetSignal& second, uint32_t milliseconds) {
  // The two signals have a condition each; the wait looks at both every
  // millisecond. Only the single-worker serial channel waits so, and it
  // runs on POSIX in tests alone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (first.IsSet()) return 0;
    if (second.IsSet()) return 1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    second.Wait(1);
  }
}

namespace {

// The thread's entry and parameter travel on the heap, so that the new
// thread never touches the WorkerThread object, which may be gone by the
// time an abandoned thread runs on.
struct StartRecord {
  ThreadEntry entry;
  void* parameter;
};

void* Trampoline(void* raw) {
  StartRecord record = *static_cast<StartRecord*>(raw);
  delete static_cast<StartRecord*>(raw);
  record.entry(record.parameter);
  return nullptr;
}

}  // namespace

WorkerThread::~WorkerThread() {
  // Never wait here: a thread nobody joined is left to finish on its own.
  Abandon();
}

bool WorkerThread::Start(ThreadEntry entry, void* parameter, std::size_t stackSize) {
  if (started_ || entry == nullptr) return false;
  auto* record = new (std::nothrow) StartRecord{entry, parameter};
  if (record == nullptr) return false;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete record;
    return false;
  }
  std::size_t size = stackSize;
  if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
  pthread_attr_setstacksize(&attributes, size);

  // A worker never takes the signals that end the call: they must cut the
  // main thread's wait short, and a worker's poll would swallow them. The
  // new thread starts with the mask in force here.
  sigset_t endSignals, before;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGHUP);
  sigaddset(&endSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endSignals, &before);
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, Trampoline, record);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    delete record;
    return false;
  }
  handle_ = static_cast<unsigned long>(thread);
  started_ = true;
  return true;
}

void WorkerThread::Join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  started_ = false;
  handle_ = 0;
}

void WorkerThread::Abandon() {
  if (!started_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  started_ = false;
  handle_ = 0;
}

uint64_t SteadyMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

void RealPauseMs(uint32_t milliseconds) {
  timespec left;
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace slangor::platform

// POSIX threads, signals and wake descriptors for the channels' workers.
#include "platform/threads.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <type_traits>

namespace slangor::platform {

static_assert(sizeof(pthread_t) <= sizeof(unsigned long) && std::is_integral<pthread_t>::value,
              "WorkerThread keeps the pthread handle in an unsigned long");

void ManualResetSignal::Set() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void ManualResetSignal::Reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  set_ = false;
}

bool ManualResetSignal::IsSet() {
  std::lock_guard<std::mutex> hold(mutex_);
  return set_;
}

bool ManualResetSignal::Wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return set_; });
}

WakeDescriptor::WakeDescriptor() {
  int ends[2];
  // Non-blocking on both ends: Trigger must never wait on a full pipe (a
  // full pipe is already triggered), and Reset drains without waiting.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
  }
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

  pthread_t thread;
  int result = pthread_create(&thread, &attributes, Trampoline, record);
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

void PauseMs(uint32_t milliseconds) {
  timespec left;
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace slangor::platform

#include <atomic>

#include "platform/end_request_wake.h"
#include "platform/process.h"

namespace slangor::platform {

namespace {

// One bit for each kind of request. A signal handler may touch only a
// lock-free atomic; one word also lets a hang-up and a terminate noted at
// the same moment on different threads both stay.
constexpr unsigned kHangUpNoted = 1;
constexpr unsigned kTerminateNoted = 2;
std::atomic<unsigned> noted{0};
static_assert(std::atomic<unsigned>::is_always_lock_free,
              "end requests are noted inside signal handlers");

}  // namespace

void NoteEndRequest(EndRequest request) {
  switch (request) {
    case EndRequest::None: return;
    case EndRequest::HangUp: noted.fetch_or(kHangUpNoted); break;
    case EndRequest::Terminate: noted.fetch_or(kTerminateNoted); break;
  }
  WakeEndRequestWaits();
}

EndRequest PendingEndRequest() {
  const unsigned now = noted.load();
  // A hung-up line takes nothing more, whatever else was asked: the end of
  // the call must not try to say goodbye on it.
  if (now & kHangUpNoted) return EndRequest::HangUp;
  if (now & kTerminateNoted) return EndRequest::Terminate;
  return EndRequest::None;
}

void ForgetEndRequest() {
  // The note first: a request that comes in between keeps its note and at
  // worst loses its wake, and the door looks at the note after every wait.
  noted.store(0);
  EmptyEndRequestWake();
}

}  // namespace slangor::platform

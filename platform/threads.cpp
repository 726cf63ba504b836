#include "platform/threads.h"

namespace slangor::platform {

void EventSignal::Set() {
  if (set_.exchange(true)) return;
  wake_.Trigger();
}

void EventSignal::Reset() {
  // Cleared before the wake is: a Set in between finds the flag clear and
  // triggers, and what it announced is found by the look that follows every
  // Reset. If that trigger came before the wake was cleared, it is given
  // again, so that no waiter misses it.
  set_.store(false);
  wake_.Reset();
  if (set_.load()) wake_.Trigger();
}

}  // namespace slangor::platform

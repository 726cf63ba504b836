// Waiting in a test for what another thread does: a channel's worker, a
// peer, a transfer that was told to stop. Header-only, so that tests with
// no door fixture (and the Win32 build's) can use it.
#pragma once

#include <chrono>
#include <functional>

#include "platform/threads.h"

namespace slangor::testing {

// Looks at done every millisecond until it holds: true then, false when
// ten seconds pass first. The bound only turns a fault that would hang the
// test into a failure; it is far above any healthy wait, so no result
// depends on how fast the machine is.
inline bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::RealPauseMs(1);
  }
  return true;
}

}  // namespace slangor::testing

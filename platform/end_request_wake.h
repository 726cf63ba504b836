// The operating system's part of the end requests (platform/process.h):
// how a noted request reaches a wait that is already under way. Each
// platform's process.cpp gives these; platform/end_request.cpp calls them.
#pragma once

namespace slangor::platform {

// Makes EndRequestHandle readable, if there is one. Runs inside signal
// handlers: only async-signal-safe calls.
void WakeEndRequestWaits();
// Takes back what WakeEndRequestWaits left, so that the next wait blocks.
void EmptyEndRequestWake();

}  // namespace slangor::platform

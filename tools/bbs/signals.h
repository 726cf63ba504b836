// The signals the BBS handles itself: stop requests (SIGINT, SIGTERM, SIGHUP),
// the end of a child (SIGCHLD) and SIGPIPE, which it ignores. What the
// handlers saw is the BBS's only process-wide state.

#ifndef SLANGOR_TOOLS_BBS_SIGNALS_H
#define SLANGOR_TOOLS_BBS_SIGNALS_H

#include <signal.h>
#include <stddef.h>

#include <string>

namespace bbs {

const int kHandledSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD};
const size_t kHandledCount = sizeof kHandledSignals / sizeof kHandledSignals[0];

// The stop signals and the end of a child are only let in while the BBS
// waits (pselect, ppoll, sigsuspend): blocked otherwise, so none slips in
// between a check and a wait. A wait must use the waiting mask.
struct SignalSetup {
  sigset_t handled;                       // blocked except while we wait for something
  sigset_t original;                      // the mask the BBS was started with, for the door
  sigset_t waiting;                       // the mask while waiting: ours unblocked
  struct sigaction found[kHandledCount];  // as the BBS found them, for the door
};

void SetUpSignals(SignalSetup& signals);

// For the forked child about to become the door: the dispositions and mask
// the BBS was started with (so a door under nohup still ignores SIGHUP, say).
// Async-signal-safe.
void GiveBackSignals(const SignalSetup& signals);

// --- What the handlers saw ------------------------------------------------------

// How many stops were asked for (capped, never wrapping), and the last one's signal.
int StopsRequested();
int LastStopSignal();

// A child ended since the flag was last cleared.
bool ChildEnded();
void ClearChildEnded();

// "15 (Terminated)", for log lines.
std::string SignalText(int sig);

}  // namespace bbs

#endif

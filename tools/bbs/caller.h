// One caller's life on a node: login, drop file, door, farewell, hang-up.

#ifndef SLANGOR_TOOLS_BBS_CALLER_H
#define SLANGOR_TOOLS_BBS_CALLER_H

#include "bbs/event_log.h"
#include "bbs/options.h"
#include "bbs/signals.h"
#include "bbs/terminal.h"

namespace bbs {

// What the BBS is set up with, the same for every caller it serves.
struct BbsSetup {
  const Options& options;
  const SignalSetup& signals;
  const EventLog& log;
};

// Serves the caller connected on client, the node-th since the BBS started,
// and hangs up; the result is the door's exit code, 128 + the signal that
// killed it (or that stopped the BBS before the door started), or 127 when
// the door never ran. terminal is put back after the door.
int ServeCaller(const BbsSetup& bbs, const SavedTerminal& terminal, int client,
                unsigned long node);

}  // namespace bbs

#endif

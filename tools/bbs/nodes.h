// The BBS's nodes: callers served one after another in the BBS itself, or up
// to --nodes of them at once, each in a node process of its own.

#ifndef SLANGOR_TOOLS_BBS_NODES_H
#define SLANGOR_TOOLS_BBS_NODES_H

#include "bbs/caller.h"
#include "bbs/listener.h"
#include "bbs/terminal.h"

namespace bbs {

// One node, on the BBS's own terminal, until a stop (or, with --once, the
// first caller's end). The result is the BBS's exit code: the door's with
// --once, 128 + the stop signal when --once was stopped before anyone called,
// 1 when listening failed or the web gateway went, else 0.
int ServeOneNode(const BbsSetup& bbs, const SavedTerminal& terminal, CallerLines& lines);

// Several nodes until a stop, which every node and door is given before the
// BBS ends: 0 then, 1 when listening failed or the web gateway went.
int ServeNodes(const BbsSetup& bbs, CallerLines& lines);

}  // namespace bbs

#endif

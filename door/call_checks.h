// The checks of the call, which run while the door waits for a key or for
// room for its output: the line gone, a request to end, the inactivity
// limit, the status line's refresh, the five-minute warning and the time
// up. Each acts through its hook slot (door/hooks.h).
#pragma once

#include <cstdint>

namespace slangor {

// True when the caller's connection is gone: no carrier, or a hang-up signal.
bool ConnectionGone();
// The first of the checks of the call, which need no call clock: a request
// to end and a connection that is gone. True when one of them acted (a hook
// that returned).
bool RunEndChecks();
// True when RunEndChecks would act.
bool EndCheckPending();
// The checks of the call in their fixed order; true when one of them acted.
bool RunCallChecks();
// One pass of a key wait with nothing to do: the checks, and when none of
// them acted, the idle step (door/waits.h).
void IdleCheck();
// While output waits for room in the channel's queue: the sysop's hotkeys
// and the checks of the call, then a short wait for room for count bytes.
// The door kit installs it as the output's wait hook.
void WaitForOutputRoom(int32_t count);

}  // namespace slangor

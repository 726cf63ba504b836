// The door kit: the program's start around a call (signals, the hook slots
// filled with the door's own handlers) and the reset of the door's state.
// The end of the call and of the program are door/program_end.h.
#pragma once

#include "door/program_end.h"

namespace slangor {

void InitDoorKit();

// Puts the door's state back to its start value, forgets a request to end
// and closes the channel; for tests.
void ResetDoorState();

}  // namespace slangor

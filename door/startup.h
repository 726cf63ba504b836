// The start of a call: the caller record from the drop file or the local
// login, the channel to the caller, the call clock and the status line.
#pragma once

#include <cstdint>

#include "door/text.h"

namespace slangor {

class CommChannel;

// Returns a StartupResult code 0 to 4.
int StartDoor(const Text& argument);
void LocalLogin();

// The plain worker procedures handed to the channel; they forward to the
// one open channel's loop for their direction.
void ReceiveWorker(void* parameter);
void SendWorker(void* parameter);

// A new channel of the kind the comm type names, or none when this program
// has no such kind.
CommChannel* CreateChannelFor(uint8_t commType);

}  // namespace slangor

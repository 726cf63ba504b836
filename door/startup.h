// The start of a call: the caller record from the drop file or the local
// login, the channel to the caller, the call clock and the status line.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace slangor {

// Returns a StartupResult code 0 to 4.
int StartDoor(const Text& argument);
void LocalLogin();


}  // namespace slangor

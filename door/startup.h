// The start of a call: the caller record from the drop file or the local
// login, the channel to the caller, the call clock and the status line.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"
#include "door/dropfiles.h"

namespace slangor {

// Returns a StartupResult code 0 to 4.
int StartDoor(const Text& argument);
void LocalLogin();
// The directory a relative drop-file path is taken from: the one the
// program was started in, before it changed to its own.
void SetDropFileDirectory(const std::string& directory);

}  // namespace slangor

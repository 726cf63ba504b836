// The start of a call: the caller record from the drop file or the local
// login, the channel to the caller, the call clock and the status line.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"

namespace slangor {

struct StartupState {
  // The directory the program was started in, which a relative drop-file
  // path names a file in; empty: the current directory.
  std::string DropFileDirectory;
  // The drop file said local but named a connected socket: the caller is
  // on standard input and output.
  bool CallerOnStandardStreams = false;
};
extern StartupState Startup;

// Returns a StartupResult code 0 to 4.
int StartDoor(const Text& argument);
void LocalLogin();
// The directory a relative drop-file path is taken from: the one the
// program was started in, before it changed to its own.
void SetDropFileDirectory(const std::string& directory);

}  // namespace slangor

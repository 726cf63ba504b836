// The DOS program's sysop shell: DOS's load and execute of COMSPEC.
#pragma once

#include <optional>

namespace slangor::platform {

// COMSPEC is the only source of the interpreter's name; with none set
// nothing runs. The caller's handle plays no part: a FOSSIL port number is
// no descriptor to keep from the program, the driver keeps the caller's
// line out of it itself. A ShellRunner.
void RunShellThroughDos(std::optional<int> callerHandle);

}  // namespace slangor::platform

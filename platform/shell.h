// The sysop shell: a command interpreter on the door's own terminal, the
// door waiting until it ends.
#pragma once

#include <optional>

namespace slangor::platform {

// Runs the interpreter. callerHandle is the caller's connection when the
// call has one on a descriptor of the door's: whatever runs in the shell
// could read the caller's keys or write to him behind the door's back.
using ShellRunner = void (*)(std::optional<int> callerHandle);

// The operating system's interpreter (CommandInterpreterPath) with the
// terminal lent to it. With no terminal of the sysop's own (the door
// headless, or its terminal the caller's connection) nothing runs.
void RunShellOnTerminal(std::optional<int> callerHandle);

}  // namespace slangor::platform

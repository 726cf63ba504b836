/*
 * Brackets the interpreter's run between lending the terminal and reclaiming it.
 */
#include "platform/shell.h"

#include "platform/console.h"
#include "platform/process.h"

namespace slangor::platform {

void RunShellOnTerminal(std::optional<int> callerHandle) {
  if (!ConsoleHandOverTerminal()) return;
  if (callerHandle) SetCloseOnExec(*callerHandle);
  // The result is ignored, so the terminal comes back even when nothing started.
  RunCommandInterpreter();
  ConsoleTakeBackTerminal();
}

}  // namespace slangor::platform

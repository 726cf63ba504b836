/*
 * Ends the process through a replaceable exit step; a startup failure writes its line to standard
 * output, passes line and cause to the note if one is set, then exits with 1.
 */
#include <cstdlib>
#include <string>

#include "platform/process.h"

namespace slangor::platform {

namespace {
void ExitNow(int code) { std::exit(code); }
ExitStep exitStep = &ExitNow;
StartupFailureNote failureNote = nullptr;
}  // namespace

void SetStartupFailureNote(StartupFailureNote note) { failureNote = note; }

void FailStartup(const std::string& line, const std::string& cause) {
  WriteStandardOutputLine(line);
  if (failureNote) failureNote(line, cause);
  TerminateProcess(1);
}

// Null restores ExitNow, so TerminateProcess can call the step unchecked.
void SetExitStep(ExitStep step) { exitStep = step ? step : &ExitNow; }

void TerminateProcess(int code) {
  exitStep(code);
  std::exit(code);  // a replaced step that returns still ends the process
}

}  // namespace slangor::platform

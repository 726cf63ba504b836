#include <cstdlib>

#include "platform/process.h"

namespace slangor::platform {

namespace {
void ExitNow(int code) { std::exit(code); }
ExitStep exitStep = &ExitNow;
}  // namespace

void SetExitStep(ExitStep step) { exitStep = step ? step : &ExitNow; }

void TerminateProcess(int code) {
  exitStep(code);
  std::exit(code);  // a replaced step that returns still ends the process
}

}  // namespace slangor::platform

// The program's start and end around a call: the door kit set up, the end
// of the call (the channel drained and given back, the console restored),
// the end of the program from anywhere, and the reset of the door's state.
#pragma once

#include "base/text.h"

namespace slangor {

struct ProgramState {
  // Set by the first EndProgram: a hook that ends the program from inside
  // the end of the call must not run the end of the call again.
  bool Ending = false;
};
extern ProgramState Program;

void InitDoorKit();
void EndOfCall();
// Ends the program from anywhere: EndOfCall exactly once, the terminal given
// back, then the process ends with the code.
[[noreturn]] void EndProgram(int code);
// As EndProgram, and once the terminal is given back one line on standard
// output: the DOS runtime reports an error after the exit procedures ran.
[[noreturn]] void EndProgramReporting(int code, const Text& line);

// Puts every process-wide record of the door back to its start values
// (caller, channel reference, interpreter, clock, hooks); for tests.
void ResetDoorState();

}  // namespace slangor

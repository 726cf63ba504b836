// The end of the call (the channel drained and given back, the console
// restored) and the end of the program from anywhere.
#pragma once

#include "base/text.h"

namespace slangor {

void EndOfCall();
// Ends the program from anywhere: EndOfCall exactly once, the terminal given
// back, then the process ends with the code.
[[noreturn]] void EndProgram(int code);
// As EndProgram, and once the terminal is given back one line on standard
// output: the DOS runtime reports an error after the exit procedures ran.
[[noreturn]] void EndProgramReporting(int code, const Text& line);

}  // namespace slangor

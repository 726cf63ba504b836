// The process: its program path, directory, environment, standard output,
// signals and its end.
#pragma once

#include <string>

namespace slangor::platform {

// The full path of the running program file ("" when unknown).
std::string ProgramPath();
bool ChangeDirectory(const std::string& path);
// The path as seen from the current directory, made absolute; an absolute
// path, or one whose directory cannot be found, comes back unchanged.
std::string AbsolutePath(const std::string& path);
// The value of an environment variable, or "" when it is not set.
std::string GetEnvironment(const char* name);
// One line on standard output, flushed.
void WriteStandardOutputLine(const std::string& line);
bool StandardOutputIsTerminal();
// True when standard input or output is the socket or device with this handle.
bool StandardStreamsAre(int handle);
// Keys the terminal turns into signals (interrupt, quit, suspend) no longer
// stop the door, and a write to a closed connection never raises SIGPIPE.
void IgnoreTerminalSignals();

// The command interpreter of the sysop shell: COMSPEC if set, else (POSIX)
// SHELL, else /bin/sh; on Windows COMSPEC alone ("" when it is not set).
std::string CommandInterpreterPath();
// Runs the command interpreter with no arguments on the door's own terminal
// and waits until it ends. False, at once, when it cannot be started.
bool RunCommandInterpreter();
// Keeps a descriptor out of every program the door starts. Only this
// process's descriptor changes: a copy the BBS holds stays as it is.
void SetCloseOnExec(int handle);

// A request from outside the door to end the program in order (the sysop
// closed the console window). Set from any thread; the door looks at it
// among the checks of the call.
void RequestEndOfProgram();
bool EndOfProgramRequested();
void ClearEndOfProgramRequest();

using ExitStep = void (*)(int code);
// The last step of every end of the program; tests replace it.
void SetExitStep(ExitStep step);
[[noreturn]] void TerminateProcess(int code);

}  // namespace slangor::platform

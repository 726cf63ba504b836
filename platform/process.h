// The process: its program path, directory, environment, standard output,
// signals and its end.
#pragma once

#include <string>

namespace slangor::platform {

// The full path of the running program file ("" when unknown).
std::string ProgramPath();
bool ChangeDirectory(const std::string& path);
// The current directory ("" when it cannot be found).
std::string CurrentDirectory();
// A relative path as seen from directory base; an absolute path, or any
// path with an empty base, comes back unchanged.
std::string PathFrom(const std::string& base, const std::string& path);
// The value of an environment variable, or "" when it is not set.
std::string GetEnvironment(const char* name);
// One line on standard output, flushed.
void WriteStandardOutputLine(const std::string& line);
bool StandardOutputIsTerminal();
// True when handle is an open descriptor of this process.
bool IsOpenHandle(int handle);
// Notes the standard streams as the BBS left them, before the door opens
// anything: a file the door opens later may take the number of one that was
// closed, and must not pass for it. The two calls below answer from the
// note (taken at their first use when none was taken).
void NoteStandardStreams();
// What standard input is: a caller's connection comes as a socket, a
// terminal (a pty the BBS made) or a stream (a pipe).
enum class StreamKind { Closed, Socket, Terminal, Stream };
StreamKind StandardInputKind();
bool StandardOutputOpen();
// True when standard input or output is the socket or device with this handle.
bool StandardStreamsAre(int handle);
// Keys the terminal turns into signals (interrupt, quit, suspend) no longer
// stop the door, and a write to a closed connection never raises SIGPIPE.
void IgnoreTerminalSignals();

// What the door is asked to end for: a connection that was hung up (SIGHUP),
// or the end of the call (SIGTERM; on Windows the console window closing).
// Neither ends the process at once: the door notices the request in its
// waits and ends the call in order.
enum class EndRequest { None, HangUp, Terminate };
// Notes a request, from anywhere: a signal handler (it is async-signal-safe),
// another thread (the console's control handler) or the door itself. It
// stays pending until ForgetEndRequest, and ends a wait under way where the
// platform watches EndRequestHandle.
void NoteEndRequest(EndRequest request);
// From now on SIGHUP and SIGTERM are noted (NoteEndRequest), not fatal.
void CatchEndSignals();
// The request noted so far; a hang-up outranks a terminate, whichever came
// first.
EndRequest PendingEndRequest();
// Readable once a request has been noted, so that a wait for an event ends
// at once; -1 before CatchEndSignals, and always on Windows, whose waits
// watch no such handle.
int EndRequestHandle();
// Forgets a noted request (the door's state reset, and tests).
void ForgetEndRequest();

// The command interpreter of the sysop shell: COMSPEC if set, else (POSIX)
// SHELL, else /bin/sh; on Windows COMSPEC alone ("" when it is not set).
std::string CommandInterpreterPath();
// Runs the program at path with no arguments on the door's own terminal and
// waits until it ends. False, at once, when it cannot be started.
bool RunProgramAndWait(const std::string& path);
// RunProgramAndWait of CommandInterpreterPath.
bool RunCommandInterpreter();
// Keeps a descriptor out of every program the door starts. Only this
// process's descriptor changes: a copy the BBS holds stays as it is.
void SetCloseOnExec(int handle);

// A start-up failure the platform meets itself (a terminal no database
// knows): the line on standard output, the note told of it (the door's call
// log), then the end with code 1.
using StartupFailureNote = void (*)(const std::string& line, const std::string& cause);
void SetStartupFailureNote(StartupFailureNote note);
[[noreturn]] void FailStartup(const std::string& line, const std::string& cause);

using ExitStep = void (*)(int code);
// The last step of every end of the program; tests replace it.
void SetExitStep(ExitStep step);
[[noreturn]] void TerminateProcess(int code);

}  // namespace slangor::platform

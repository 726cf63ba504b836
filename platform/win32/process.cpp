// The Windows process: module path, directory, environment, the console's
// break keys, and the sysop's command interpreter.
#include "platform/win32/win32.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/end_request_wake.h"
#include "platform/process.h"

namespace slangor::platform {

std::string ProgramPath() {
  char path[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return std::string();
  return std::string(path, n);
}

bool ChangeDirectory(const std::string& path) {
  return !path.empty() && SetCurrentDirectoryA(path.c_str()) != FALSE;
}

namespace {

bool IsAbsolute(const std::string& path) {
  if (path.empty()) return true;
  if (path[0] == '\\' || path[0] == '/') return true;
  return path.size() >= 2 && path[1] == ':';
}

}  // namespace

std::string CurrentDirectory() {
  char cwd[MAX_PATH + 1];
  const DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  if (n == 0 || n >= sizeof cwd) return std::string();
  return std::string(cwd, n);
}

std::string PathFrom(const std::string& base, const std::string& path) {
  if (IsAbsolute(path) || base.empty()) return path;
  return base + (base.back() == '\\' || base.back() == '/' ? "" : "\\") + path;
}

bool IsOpenHandle(int handle) {
  if (handle < 0) return false;
  // A socket, or any other handle the system knows (a comm port).
  int type = 0;
  int size = sizeof type;
  if (getsockopt(SOCKET(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0)
    return true;
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(intptr_t(handle)), &flags) != FALSE;
}

// The Win32 door is always handed its connection by number: there is no
// standard stream to take for the caller, and nothing to note of them.
void NoteStandardStreams() {}

StreamKind StandardInputKind() { return StreamKind::Closed; }

bool StandardOutputOpen() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE;
}

std::string GetEnvironment(const char* name) {
  const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
  if (needed == 0) return std::string();
  std::vector<char> value(needed);
  const DWORD n = GetEnvironmentVariableA(name, value.data(), needed);
  if (n == 0 || n >= needed) return std::string();
  return std::string(value.data(), n);
}

void WriteStandardOutputLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

bool StandardStreamsAre(int handle) {
  if (handle < 0) return true;
  const HANDLE h = HandleFromInt(handle);
  return h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE);
}

namespace {

// Ctrl-C and Ctrl-Break are swallowed: the console's break keys never end
// the door. Closing the window (or the sysop logging off) gives the process
// a few seconds only; the program's exit procedures (the end of the call
// registered with atexit among them) run in them.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      NoteEndRequest(EndRequest::Terminate);
      // Windows ends the process when the handler returns; the main thread
      // ends the call meanwhile and exits on its own.
      Sleep(4000);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

// The console window closing is the one outside request to end the call;
// it comes through the console's control handler (IgnoreTerminalSignals) as
// a terminate, the way SIGTERM does on POSIX. There are no signals to catch.
void CatchEndSignals() {}
// No wait here watches for a request: each is bounded (a second at most
// for the door's, the keyboard's), and the door looks at PendingEndRequest
// after every one. There is nothing to wake or to empty.
int EndRequestHandle() { return -1; }
void WakeEndRequestWaits() {}
void EmptyEndRequestWake() {}

void IgnoreTerminalSignals() {
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  // Only key events are wanted from the console: mouse input off.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) SetConsoleMode(input, mode & ~DWORD(ENABLE_MOUSE_INPUT));
}

std::string CommandInterpreterPath() { return GetEnvironment("COMSPEC"); }

bool RunCommandInterpreter() { return RunProgramAndWait(CommandInterpreterPath()); }

bool RunProgramAndWait(const std::string& path) {
  if (path.empty()) return false;
  std::vector<char> commandLine(path.begin(), path.end());
  commandLine.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The interpreter runs in the door's own console and inherits its handles.
  if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void SetCloseOnExec(int handle) {
  if (handle < 0) return;
  SetHandleInformation(HandleFromInt(handle), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace slangor::platform

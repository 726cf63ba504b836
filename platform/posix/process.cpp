#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace slangor::platform {

std::string ProgramPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  return std::string(path, std::size_t(n));
}

bool ChangeDirectory(const std::string& path) { return !path.empty() && chdir(path.c_str()) == 0; }

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  std::string base(cwd);
  return base + (base.back() == '/' ? "" : "/") + path;
}

std::string GetEnvironment(const char* name) {
  const char* value = getenv(name);
  return value ? std::string(value) : std::string();
}

void WriteStandardOutputLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

static bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool StandardStreamsAre(int handle) {
  if (handle < 0) return true;
  return SameFile(STDIN_FILENO, handle) || SameFile(STDOUT_FILENO, handle);
}

void IgnoreTerminalSignals() {
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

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

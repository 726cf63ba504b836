#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/end_request_wake.h"
#include "platform/posix/descriptors.h"
#include "platform/process.h"

namespace slangor::platform {

std::string ProgramPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  return std::string(path, std::size_t(n));
}

bool ChangeDirectory(const std::string& path) { return !path.empty() && chdir(path.c_str()) == 0; }

std::string CurrentDirectory() {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return std::string();
  return std::string(cwd);
}

std::string PathFrom(const std::string& base, const std::string& path) {
  if (base.empty() || path.empty() || path[0] == '/') return path;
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

bool IsOpenHandle(int handle) { return handle >= 0 && fcntl(handle, F_GETFD) != -1; }

namespace {

struct StandardStreams {
  bool Noted = false;
  StreamKind Input = StreamKind::Closed;
  bool OutputOpen = false;
};
StandardStreams standardStreams;

StreamKind KindOf(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return StreamKind::Closed;
  if (S_ISSOCK(info.st_mode)) return StreamKind::Socket;
  if (isatty(fd) == 1) return StreamKind::Terminal;
  return StreamKind::Stream;
}

const StandardStreams& NotedStandardStreams() {
  if (!standardStreams.Noted) NoteStandardStreams();
  return standardStreams;
}

}  // namespace

void NoteStandardStreams() {
  standardStreams.Input = KindOf(STDIN_FILENO);
  standardStreams.OutputOpen = IsOpenHandle(STDOUT_FILENO);
  standardStreams.Noted = true;
}

StreamKind StandardInputKind() { return NotedStandardStreams().Input; }

bool StandardOutputOpen() { return NotedStandardStreams().OutputOpen; }

static bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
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

// The pipe whose read end ends every wait once a request is noted. Atomic:
// the handler reads the write end, on whichever thread the signal lands,
// while CatchEndSignals may be setting it.
std::atomic<int> endPipeRead{-1};
std::atomic<int> endPipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the end pipe is read inside signal handlers");

void NoteEndSignal(int signalNumber) {
  const int saved = errno;
  NoteEndRequest(signalNumber == SIGHUP ? EndRequest::HangUp : EndRequest::Terminate);
  errno = saved;
}

}  // namespace

void WakeEndRequestWaits() {
  // The pipe stays readable from now on: every later wait ends at once too.
  const char byte = 1;
  const int end = endPipeWrite.load();
  if (end >= 0) {
    ssize_t ignored = write(end, &byte, 1);
    (void)ignored;
  }
}

void EmptyEndRequestWake() {
  char area[64];
  const int end = endPipeRead.load();
  if (end >= 0)
    while (read(end, area, sizeof area) > 0) {
    }
}

void CatchEndSignals() {
  int ends[2] = {-1, -1};
  if (endPipeRead.load() < 0 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    // Moved before the handler can see them: a pipe on a closed standard
    // stream's number would pass for the caller's connection.
    ends[0] = AboveStandardStreams(ends[0]);
    ends[1] = AboveStandardStreams(ends[1]);
    if (ends[0] >= 0 && ends[1] >= 0) {
      endPipeWrite.store(ends[1]);
      endPipeRead.store(ends[0]);
    } else {
      for (int end : ends)
        if (end >= 0) close(end);
    }
  }
  struct sigaction action {};
  action.sa_handler = &NoteEndSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the main thread's poll must come back at once.
  for (int s : {SIGHUP, SIGTERM}) sigaction(s, &action, nullptr);
}

int EndRequestHandle() { return endPipeRead.load(); }

std::string CommandInterpreterPath() {
  for (const char* name : {"COMSPEC", "SHELL"}) {
    std::string value = GetEnvironment(name);
    if (!value.empty()) return value;
  }
  return "/bin/sh";
}

extern "C" char** environ;

bool RunCommandInterpreter() { return RunProgramAndWait(CommandInterpreterPath()); }

bool RunProgramAndWait(const std::string& path) {
  if (path.empty()) return false;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  // The door ignores the terminal's interrupt keys and SIGPIPE, and an
  // ignored signal would stay ignored in the shell and every command run
  // from it: the sysop's Ctrl-C has to work there.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGTTIN, SIGTTOU, SIGHUP, SIGTERM})
    sigaddset(&defaults, s);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t child = -1;
  int failed = posix_spawn(&child, path.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
  return true;
}

void SetCloseOnExec(int handle) {
  if (handle < 0) return;
  // The descriptor flags, not the file status flags: those would be shared
  // with the BBS's copy of the same connection.
  int flags = fcntl(handle, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(handle, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace slangor::platform

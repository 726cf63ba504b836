#include "bbs/caller.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/connection.h"
#include "bbs/descriptors.h"
#include "bbs/door32_sys.h"
#include "bbs/node_files.h"
#include "bbs/telnet_login.h"

namespace bbs {
namespace {

const char* const kNotStarted = "Door could not be started.";
// The exit code of a caller whose door never ran, as a shell reports a
// command it could not execute.
const int kNotStartedCode = 127;
// A caller who stopped reading must not stall the node forever.
const int kSendTimeoutSeconds = 5;

// Runs in the forked child, so only async-signal-safe calls: the door gets
// the signal setup the BBS was started with, the caller's socket, and
// nothing else of ours.
[[noreturn]] void ExecDoor(const SignalSetup& signals, int client, int statusPipe,
                           char* const* argv, char* const* envp) {
  GiveBackSignals(signals);
  int flags = fcntl(client, F_GETFD);
  if (flags >= 0) fcntl(client, F_SETFD, flags & ~FD_CLOEXEC);
  execve(argv[0], argv, envp);
  int error = errno;
  ssize_t ignored = write(statusPipe, &error, sizeof error);
  (void)ignored;
  _exit(kNotStartedCode);
}

}  // namespace

int ServeCaller(const BbsSetup& bbs, const SavedTerminal& terminal, const Call& call,
                unsigned long node) {
  const Options& options = bbs.options;
  const int client = call.socket;
  const std::string charset = call.web ? "utf8" : options.charset;
  const std::string who = "caller " + std::to_string(node) + ": ";
  auto refuse = [&](const std::string& why) {
    bbs.log.Line(who + "door could not be started: " + why);
    SendToCaller(client, std::string(kNotStarted) + "\r\n");
    HangUp(client);
    bbs.log.Line(who + "disconnected");
    return kNotStartedCode;
  };

  if (options.negotiate) NegotiateCharacterMode(client, bbs.signals);
  if (StopsRequested() > 0) {
    HangUp(client);
    bbs.log.Line(who + "disconnected before the door started: the BBS is stopping");
    return 128 + LastStopSignal();
  }

  const std::string nodePath = options.nodeDir + "/node" + std::to_string(node);
  const std::string dropPath = nodePath + "/door32.sys";
  DropFileCaller dropped;
  dropped.socket = client;
  dropped.name = options.name;
  dropped.alias = options.alias;
  dropped.minutes = options.minutes;
  dropped.emulation = options.emulation;
  dropped.node = node;
  int error = 0;
  if (!MakeDirectories(nodePath, error))
    return refuse("cannot make " + nodePath + ": " + ErrorText(error));
  if (!WriteFileAtomically(dropPath, DropFileText(dropped), error))
    return refuse("cannot write " + dropPath + ": " + ErrorText(error));

  // Tells the BBS whether exec worked: the child writes errno into it when
  // exec fails; on success exec closes it and the read sees the end.
  int statusPipe[2];
  if (pipe(statusPipe) != 0) return refuse("pipe: " + ErrorText(errno));
  SetCloseOnExec(statusPipe[0], true);
  SetCloseOnExec(statusPipe[1], true);

  std::vector<char> doorArg(options.door.begin(), options.door.end());
  doorArg.push_back('\0');
  std::vector<char> dropArg(dropPath.begin(), dropPath.end());
  dropArg.push_back('\0');
  char* const argv[] = {doorArg.data(), dropArg.data(), nullptr};
  // The door's environment is made before the fork: the child may only
  // make async-signal-safe calls, and setenv is none.
  std::string charsetEntry = "SLANGOR_CHARSET=" + charset;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (charset.empty() || std::strncmp(*entry, "SLANGOR_CHARSET=", 16) != 0)
      envp.push_back(*entry);
  if (!charset.empty()) envp.push_back(&charsetEntry[0]);
  envp.push_back(nullptr);

  bbs.log.Line(who + "starting " + options.door + " " + dropPath);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    int forkError = errno;
    close(statusPipe[0]);
    close(statusPipe[1]);
    return refuse("fork: " + ErrorText(forkError));
  }
  if (child == 0) ExecDoor(bbs.signals, client, statusPipe[1], argv, envp.data());

  close(statusPipe[1]);
  int execError = 0;
  ssize_t got;
  do {
    got = read(statusPipe[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(statusPipe[0]);
  bool started = got != static_cast<ssize_t>(sizeof execError);

  int status = 0;
  int stopsSeen = 0;
  while (true) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      bbs.log.Line(who + "lost track of the door: " + ErrorText(errno));
      status = 0;
      break;
    }
    // A stop asked of the BBS is passed on, so no door outlives its BBS:
    // the first politely, a second one for good. Ctrl-C in the terminal is
    // not passed on, because the terminal sent it to the door as well.
    if (StopsRequested() > stopsSeen) {
      stopsSeen = StopsRequested();
      if (stopsSeen >= 2) {
        kill(child, SIGKILL);
      } else if (LastStopSignal() != SIGINT) {
        kill(child, LastStopSignal());
      }
    }
    sigsuspend(&bbs.signals.waiting);
  }
  RestoreTerminal(terminal);

  if (!started) {
    // The child has been reaped above; its 127 says nothing more than this.
    return refuse("cannot execute " + options.door + ": " + ErrorText(execError));
  }

  int code = 0;
  if (WIFSIGNALED(status)) {
    bbs.log.Line(who + "door killed by signal " + SignalText(WTERMSIG(status)));
    code = 128 + WTERMSIG(status);
  } else {
    code = WEXITSTATUS(status);
    bbs.log.Line(who + "door exited with code " + std::to_string(code));
  }

  // The door may have left the shared socket nonblocking; the farewell is
  // sent blocking, with a limit for a caller who no longer reads.
  SetNonBlocking(client, false);
  struct timeval limit = {kSendTimeoutSeconds, 0};
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // A caller who already hung up simply misses the farewell.
  SendToCaller(client, options.farewell + "\r\n");
  HangUp(client);
  bbs.log.Line(who + "disconnected");
  return code;
}

}  // namespace bbs

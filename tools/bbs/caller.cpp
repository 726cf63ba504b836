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
#include "bbs/web_frames.h"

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

// One caller on one node, as the steps of the call see it.
struct Visit {
  const BbsSetup& bbs;
  const Call& call;
  unsigned long node;
  std::string who;  // how the log names the caller
};

// The BBS's own last line to the caller, and the hang-up: on a browser's
// WebSocket the line is a frame, and the close frame goes before the
// connection's end, so that the page hears the call ended as it should.
void SayLastLineAndHangUp(const Visit& visit, const std::string& line) {
  const int client = visit.call.socket;
  // A caller who already hung up simply misses the line.
  SendToCaller(client,
               LastLineBytes(line, visit.call.webSocket, kNormalClosure, "the call has ended"));
  HangUp(client);
}

// Tells the caller the door cannot run, and hangs up.
int RefuseDoor(const Visit& visit, const std::string& why) {
  visit.bbs.log.Line(visit.who + "door could not be started: " + why);
  SayLastLineAndHangUp(visit, kNotStarted);
  visit.bbs.log.Line(visit.who + "disconnected");
  return kNotStartedCode;
}

// The login's telnet negotiation; false when a stop came meanwhile, and the
// caller has been hung up on.
bool NegotiateLogin(const Visit& visit) {
  // A browser's WebSocket knows no telnet: its door takes it as it is.
  if (visit.bbs.options.negotiate && !visit.call.webSocket)
    NegotiateCharacterMode(visit.call.socket, visit.bbs.signals);
  if (StopsRequested() == 0) return true;
  if (visit.call.webSocket)
    SendToCaller(visit.call.socket, WebSocketCloseFrame(kGoingAway, "the BBS is stopping"));
  HangUp(visit.call.socket);
  visit.bbs.log.Line(visit.who + "disconnected before the door started: the BBS is stopping");
  return false;
}

// The node's folder and its DOOR32.SYS; false with problem set when either
// cannot be made.
bool WriteDropFile(const Visit& visit, std::string& dropPath, std::string& problem) {
  const Options& options = visit.bbs.options;
  const std::string nodePath = options.nodeDir + "/node" + std::to_string(visit.node);
  dropPath = nodePath + "/door32.sys";
  DropFileCaller dropped;
  dropped.socket = visit.call.socket;
  dropped.name = options.name;
  dropped.alias = options.alias;
  dropped.minutes = options.minutes;
  dropped.emulation = options.emulation;
  dropped.node = visit.node;
  int error = 0;
  if (!MakeDirectories(nodePath, error)) {
    problem = "cannot make " + nodePath + ": " + ErrorText(error);
    return false;
  }
  if (!WriteFileAtomically(dropPath, DropFileText(dropped), error)) {
    problem = "cannot write " + dropPath + ": " + ErrorText(error);
    return false;
  }
  return true;
}

// A door process started: its pid, and whether its program ran at all.
struct StartedDoor {
  pid_t pid = -1;
  bool executed = false;
  int execError = 0;  // why not, when it did not
};

// Forks the door with the drop file as its one argument and the caller's
// socket inherited; false with problem set when no process could be made.
// A process whose exec failed is still started: it must be waited for.
bool StartDoor(const Visit& visit, const std::string& dropPath, StartedDoor& door,
               std::string& problem) {
  const Options& options = visit.bbs.options;
  const std::string charset = visit.call.web ? "utf8" : options.charset;
  // Tells the BBS whether exec worked: the child writes errno into it when
  // exec fails; on success exec closes it and the read sees the end.
  int statusPipe[2];
  if (pipe(statusPipe) != 0) {
    problem = "pipe: " + ErrorText(errno);
    return false;
  }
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
  // The door learns that its socket is a WebSocket from SLANGOR_CONNECTION;
  // every other call keeps the BBS's environment as it is.
  std::string connectionEntry = "SLANGOR_CONNECTION=websocket";
  const bool webSocket = visit.call.webSocket;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!charset.empty() && std::strncmp(*entry, "SLANGOR_CHARSET=", 16) == 0) continue;
    if (webSocket && std::strncmp(*entry, "SLANGOR_CONNECTION=", 19) == 0) continue;
    envp.push_back(*entry);
  }
  if (!charset.empty()) envp.push_back(&charsetEntry[0]);
  if (webSocket) envp.push_back(&connectionEntry[0]);
  envp.push_back(nullptr);

  visit.bbs.log.Line(visit.who + "starting " + options.door + " " + dropPath);
  std::fflush(stdout);
  std::fflush(stderr);
  door.pid = fork();
  if (door.pid < 0) {
    int forkError = errno;
    close(statusPipe[0]);
    close(statusPipe[1]);
    problem = "fork: " + ErrorText(forkError);
    return false;
  }
  if (door.pid == 0)
    ExecDoor(visit.bbs.signals, visit.call.socket, statusPipe[1], argv, envp.data());

  close(statusPipe[1]);
  ssize_t got;
  do {
    got = read(statusPipe[0], &door.execError, sizeof door.execError);
  } while (got < 0 && errno == EINTR);
  close(statusPipe[0]);
  door.executed = got != static_cast<ssize_t>(sizeof door.execError);
  return true;
}

// Waits for the door to end and returns its wait status. A stop asked of
// the BBS meanwhile is passed on, so no door outlives its BBS: the first
// politely, a second one for good. Ctrl-C in the terminal is not passed on,
// because the terminal sent it to the door as well.
int WaitForDoor(const Visit& visit, pid_t door) {
  int status = 0;
  int stopsSeen = 0;
  while (true) {
    pid_t done = waitpid(door, &status, WNOHANG);
    if (done == door) return status;
    if (done < 0 && errno != EINTR) {
      visit.bbs.log.Line(visit.who + "lost track of the door: " + ErrorText(errno));
      return 0;
    }
    if (StopsRequested() > stopsSeen) {
      stopsSeen = StopsRequested();
      if (stopsSeen >= 2) {
        kill(door, SIGKILL);
      } else if (LastStopSignal() != SIGINT) {
        kill(door, LastStopSignal());
      }
    }
    sigsuspend(&visit.bbs.signals.waiting);
  }
}

// Logs how the door ended; the result is its exit code, or 128 + the signal
// that killed it.
int DoorEnding(const Visit& visit, int status) {
  if (WIFSIGNALED(status)) {
    visit.bbs.log.Line(visit.who + "door killed by signal " + SignalText(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
  }
  const int code = WEXITSTATUS(status);
  visit.bbs.log.Line(visit.who + "door exited with code " + std::to_string(code));
  return code;
}

// Back at the BBS: the farewell line, then the hang-up.
void SayFarewell(const Visit& visit) {
  const int client = visit.call.socket;
  // The door may have left the shared socket nonblocking; the farewell is
  // sent blocking, with a limit for a caller who no longer reads.
  SetNonBlocking(client, false);
  struct timeval limit = {kSendTimeoutSeconds, 0};
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SayLastLineAndHangUp(visit, visit.bbs.options.farewell);
  visit.bbs.log.Line(visit.who + "disconnected");
}

}  // namespace

int ServeCaller(const BbsSetup& bbs, const SavedTerminal& terminal, const Call& call,
                unsigned long node) {
  const Visit visit = {bbs, call, node, "caller " + std::to_string(node) + ": "};
  if (!NegotiateLogin(visit)) return 128 + LastStopSignal();
  std::string dropPath, problem;
  if (!WriteDropFile(visit, dropPath, problem)) return RefuseDoor(visit, problem);
  StartedDoor door;
  if (!StartDoor(visit, dropPath, door, problem)) return RefuseDoor(visit, problem);
  const int status = WaitForDoor(visit, door.pid);
  RestoreTerminal(terminal);
  // The child has been reaped; its 127 says nothing more than this.
  if (!door.executed)
    return RefuseDoor(visit,
                      "cannot execute " + bbs.options.door + ": " + ErrorText(door.execError));
  const int code = DoorEnding(visit, status);
  SayFarewell(visit);
  return code;
}

}  // namespace bbs

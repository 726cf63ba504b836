#include "bbs/nodes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "bbs/listener.h"

namespace bbs {
namespace {

// Each caller of a multi-node BBS is served by a node process of its own,
// which runs the whole login, the door and the farewell, so that one slow
// caller never holds up the others. N doors cannot share one terminal: the
// node's standard input and output, which its door inherits, are /dev/null.
pid_t StartNode(const BbsSetup& bbs, int listener, int client, unsigned long node) {
  pid_t pid = fork();
  if (pid != 0) {
    if (pid < 0) bbs.log.Line("caller " + std::to_string(node) + ": fork: " + ErrorText(errno));
    close(client);
    return pid;
  }
  close(listener);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  SavedTerminal none;
  int code = ServeCaller(bbs, none, client, node);
  _exit(code > 255 ? 255 : code);
}

// Reaps the node processes that ended; the door's result is already logged.
void ReapNodes(std::vector<pid_t>& running) {
  ClearChildEnded();
  while (true) {
    int status = 0;
    pid_t done = waitpid(-1, &status, WNOHANG);
    if (done <= 0) break;
    running.erase(std::remove(running.begin(), running.end(), done), running.end());
  }
}

// A stop asked of the BBS goes to every node, which passes it on to its
// door; the BBS ends when the last node has.
void StopNodes(std::vector<pid_t>& running, const SignalSetup& signals) {
  int forwarded = 0;
  while (!running.empty()) {
    if (StopsRequested() > forwarded) {
      forwarded = StopsRequested();
      // Ctrl-C in the terminal reached the nodes and doors already.
      if (LastStopSignal() != SIGINT)
        for (pid_t pid : running) kill(pid, LastStopSignal());
    }
    ReapNodes(running);
    if (running.empty()) break;
    sigsuspend(&signals.waiting);
  }
}

void LogStop(const EventLog& log) {
  if (StopsRequested() > 0) log.Line("stopping on signal " + SignalText(LastStopSignal()));
}

}  // namespace

int ServeOneNode(const BbsSetup& bbs, const SavedTerminal& terminal, int listener) {
  unsigned long callers = 0;
  int result = 0;
  while (true) {
    std::string from;
    int client = WaitForCaller(listener, bbs.signals, bbs.log, from, true);
    if (client < 0) {
      if (StopsRequested() == 0) {
        result = 1;
      } else if (bbs.options.once) {
        result = 128 + LastStopSignal();  // stopped before anyone called
      }
      break;
    }
    ++callers;
    bbs.log.Line("caller " + std::to_string(callers) + ": connected from " + from);
    int code = ServeCaller(bbs, terminal, client, callers);
    if (bbs.options.once) {
      result = code;
      break;
    }
    if (StopsRequested() > 0) break;
  }
  LogStop(bbs.log);
  return result;
}

int ServeNodes(const BbsSetup& bbs, int listener) {
  std::vector<pid_t> running;
  unsigned long callers = 0;
  while (true) {
    ReapNodes(running);
    std::string from;
    bool canAnswer = running.size() < static_cast<size_t>(bbs.options.nodes);
    int client = WaitForCaller(listener, bbs.signals, bbs.log, from, canAnswer);
    if (client == kNodeEnded) continue;
    if (client < 0) break;
    ++callers;
    bbs.log.Line("caller " + std::to_string(callers) + ": connected from " + from);
    pid_t pid = StartNode(bbs, listener, client, callers);
    if (pid > 0) running.push_back(pid);
  }
  int result = StopsRequested() == 0 ? 1 : 0;
  LogStop(bbs.log);
  StopNodes(running, bbs.signals);
  return result;
}

}  // namespace bbs

#include "bbs/nodes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "bbs/connection.h"
#include "bbs/web_frames.h"
#include "bbs/web_handover.h"

namespace bbs {
namespace {

void LogAnswered(const EventLog& log, const Call& call, unsigned long node) {
  log.Line("caller " + std::to_string(node) + ": connected from " + call.from +
           (call.web ? " (web)" : ""));
}

// Each caller of a multi-node BBS is served by a node process of its own,
// which runs the whole login, the door and the farewell, so that one slow
// caller never holds up the others. N doors cannot share one terminal: the
// node's standard input and output, which its door inherits, are /dev/null.
pid_t StartNode(const BbsSetup& bbs, const CallerLines& lines, const Call& call,
                unsigned long node) {
  pid_t pid = fork();
  if (pid != 0) {
    if (pid < 0) bbs.log.Line("caller " + std::to_string(node) + ": fork: " + ErrorText(errno));
    close(call.socket);
    return pid;
  }
  // The lines are the BBS's: a node holding the gateway's channel would
  // keep the gateway from seeing the BBS end.
  if (lines.telnet >= 0) close(lines.telnet);
  if (lines.web >= 0) close(lines.web);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  SavedTerminal none;
  int code = ServeCaller(bbs, none, call, node);
  _exit(code > 255 ? 255 : code);
}

// Reaps the child processes that ended: each node gives its node back (the
// door's result is already logged); the web gateway's end is noted.
void ReapChildren(std::vector<pid_t>& running, CallerLines& lines, const EventLog& log) {
  ClearChildEnded();
  while (true) {
    int status = 0;
    pid_t done = waitpid(-1, &status, WNOHANG);
    if (done <= 0) break;
    if (done == lines.webGateway) {
      lines.webGateway = -1;
      log.Line("the web gateway ended " +
               (WIFSIGNALED(status) ? "on signal " + SignalText(WTERMSIG(status))
                                    : "with code " + std::to_string(WEXITSTATUS(status))));
      continue;
    }
    auto node = std::find(running.begin(), running.end(), done);
    if (node == running.end()) continue;
    running.erase(node);
    lines.slots->Release();
  }
}

// A stop asked of the BBS goes to every node, which passes it on to its
// door; the BBS ends when the last node has.
void StopNodes(std::vector<pid_t>& running, CallerLines& lines, const BbsSetup& bbs) {
  int forwarded = 0;
  while (!running.empty()) {
    if (StopsRequested() > forwarded) {
      forwarded = StopsRequested();
      // Ctrl-C in the terminal reached the nodes and doors already.
      if (LastStopSignal() != SIGINT)
        for (pid_t pid : running) kill(pid, LastStopSignal());
    }
    ReapChildren(running, lines, bbs.log);
    if (running.empty()) break;
    sigsuspend(&bbs.signals.waiting);
  }
}

// No caller gets a node any more. The web callers the gateway handed over
// just before are told so rather than cut off unheard.
void CloseTheNodes(CallerLines& lines, const EventLog& log) {
  lines.slots->Close();
  if (lines.web < 0) return;
  std::string from;
  HandedAs as = HandedAs::kTelnet;
  int socket;
  while ((socket = TakeHandedCaller(lines.web, from, as)) >= 0 || socket == kCallerLost) {
    if (socket < 0) continue;  // its relay sees the hang-up
    log.Line("web " + from + ": all nodes are busy: the BBS takes no more callers");
    SendToCaller(socket, LastLineBytes(kAllNodesBusy, as == HandedAs::kWebSocket, kTryAgainLater,
                                       "all nodes are busy"));
    shutdown(socket, SHUT_RDWR);
    close(socket);
  }
}

void LogStop(const EventLog& log) {
  if (StopsRequested() > 0) log.Line("stopping on signal " + SignalText(LastStopSignal()));
}

void LogWebGone(const EventLog& log) { log.Line("the web gateway has gone: the BBS stops"); }

}  // namespace

int ServeOneNode(const BbsSetup& bbs, const SavedTerminal& terminal, CallerLines& lines) {
  std::vector<pid_t> none;
  unsigned long callers = 0;
  int result = 0;
  while (true) {
    Call call;
    int answered = WaitForCaller(lines, bbs.signals, bbs.log, call);
    if (answered == kNodeEnded) {
      // Only the gateway may end here: the doors are reaped as they end.
      ReapChildren(none, lines, bbs.log);
      continue;
    }
    if (answered != kCallerAnswered) {
      if (answered == kWebGone) {
        LogWebGone(bbs.log);
        result = 1;
      } else if (StopsRequested() == 0) {
        result = 1;
      } else if (bbs.options.once) {
        result = 128 + LastStopSignal();  // stopped before anyone called
      }
      break;
    }
    ++callers;
    LogAnswered(bbs.log, call, callers);
    int code = ServeCaller(bbs, terminal, call, callers);
    if (bbs.options.once) {
      result = code;
      break;
    }
    lines.slots->Release();
    if (StopsRequested() > 0) break;
  }
  CloseTheNodes(lines, bbs.log);
  LogStop(bbs.log);
  return result;
}

int ServeNodes(const BbsSetup& bbs, CallerLines& lines) {
  std::vector<pid_t> running;
  unsigned long callers = 0;
  bool webGone = false;
  while (true) {
    Call call;
    int answered = WaitForCaller(lines, bbs.signals, bbs.log, call);
    if (answered == kNodeEnded) {
      ReapChildren(running, lines, bbs.log);
      continue;
    }
    if (answered != kCallerAnswered) {
      webGone = answered == kWebGone;
      break;
    }
    ++callers;
    LogAnswered(bbs.log, call, callers);
    pid_t pid = StartNode(bbs, lines, call, callers);
    if (pid > 0) {
      running.push_back(pid);
    } else {
      lines.slots->Release();
    }
  }
  if (webGone) LogWebGone(bbs.log);
  int result = StopsRequested() == 0 ? 1 : 0;
  CloseTheNodes(lines, bbs.log);
  LogStop(bbs.log);
  StopNodes(running, lines, bbs);
  return result;
}

}  // namespace bbs

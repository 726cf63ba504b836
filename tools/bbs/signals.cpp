#include "bbs/signals.h"

#include <cstring>

namespace bbs {
namespace {

// Written by the handlers below and read everywhere else; nothing else in the
// BBS lives for the whole process.
volatile sig_atomic_t gHandlerStopSignal = 0;
volatile sig_atomic_t gHandlerStopCount = 0;
volatile sig_atomic_t gHandlerChildEnded = 0;

extern "C" void OnStopSignal(int sig) {
  gHandlerStopSignal = sig;
  if (gHandlerStopCount < 100) gHandlerStopCount = gHandlerStopCount + 1;
}

// Only here so that a child's end interrupts sigsuspend; with the default
// disposition the system may throw the signal away.
extern "C" void OnChildSignal(int) { gHandlerChildEnded = 1; }

void SetDisposition(int sig, void (*handler)(int), int flags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void SetUpSignals(SignalSetup& signals) {
  for (size_t i = 0; i < kHandledCount; ++i) {
    sigaction(kHandledSignals[i], nullptr, &signals.found[i]);
  }
  SetDisposition(SIGPIPE, SIG_IGN, 0);
  SetDisposition(SIGINT, OnStopSignal, 0);
  SetDisposition(SIGTERM, OnStopSignal, 0);
  SetDisposition(SIGHUP, OnStopSignal, 0);
  SetDisposition(SIGCHLD, OnChildSignal, SA_NOCLDSTOP);
  sigemptyset(&signals.handled);
  sigaddset(&signals.handled, SIGINT);
  sigaddset(&signals.handled, SIGTERM);
  sigaddset(&signals.handled, SIGHUP);
  sigaddset(&signals.handled, SIGCHLD);
  sigprocmask(SIG_BLOCK, &signals.handled, &signals.original);
  signals.waiting = signals.original;
  sigdelset(&signals.waiting, SIGINT);
  sigdelset(&signals.waiting, SIGTERM);
  sigdelset(&signals.waiting, SIGHUP);
  sigdelset(&signals.waiting, SIGCHLD);
}

void GiveBackSignals(const SignalSetup& signals) {
  for (size_t i = 0; i < kHandledCount; ++i) {
    sigaction(kHandledSignals[i], &signals.found[i], nullptr);
  }
  sigprocmask(SIG_SETMASK, &signals.original, nullptr);
}

int StopsRequested() { return gHandlerStopCount; }
int LastStopSignal() { return gHandlerStopSignal; }
bool ChildEnded() { return gHandlerChildEnded != 0; }
void ClearChildEnded() { gHandlerChildEnded = 0; }

std::string SignalText(int sig) {
  const char* name = strsignal(sig);
  return std::to_string(sig) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

}  // namespace bbs

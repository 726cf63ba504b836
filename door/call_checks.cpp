#include "door/call_checks.h"

#include "comm/channel.h"
#include "door/call_clock.h"
#include "door/caller.h"
#include "door/hooks.h"
#include "door/status_line.h"
#include "door/waits.h"
#include "platform/console.h"
#include "platform/process.h"

namespace slangor {

using namespace platform;

namespace {

constexpr uint64_t kInactivityMs = 180 * 1000;

}  // namespace

bool ConnectionGone() {
  // A hang-up signal is the line going, in a local call too: the sysop's
  // terminal went with it.
  if (PendingEndRequest() == EndRequest::HangUp) return true;
  // The local caller is the sysop: the terminal is his line, and with it
  // gone (closed without a hang-up signal) nobody is left to play.
  if (Caller.IsLocal && ConsoleTerminalLost()) return true;
  return !Caller.IsLocal && Channel && !Channel->Carrier();
}

bool EndCheckPending() { return PendingEndRequest() != EndRequest::None || ConnectionGone(); }

bool RunEndChecks() {
  // A request to end (SIGTERM, the console window closing) is the sysop's
  // kick: the end at once, without a word to the caller, even when the
  // line went at the same moment. A hang-up outranks it.
  if (PendingEndRequest() == EndRequest::Terminate) {
    Hooks.KickHook();
    return true;
  }
  if (ConnectionGone()) {
    Hooks.CarrierLostHook();
    return true;
  }
  return false;
}

bool RunCallChecks() {
  if (RunEndChecks()) return true;
  if (KeyWaitMs() >= kInactivityMs) {
    Hooks.InactivityHook();
    StartKeyWait();
    return true;
  }
  if (TakeStatusRefresh()) {
    Hooks.StatusLineHook(StatusLine.Layout);
    return true;
  }
  if (TakeFiveMinuteWarning()) {
    Hooks.FiveMinuteHook();
    return true;
  }
  if (TimeLeft() <= 0) {
    Hooks.TimeUpHook();
    return true;
  }
  return false;
}

void IdleCheck() {
  if (!RunCallChecks()) IdleStep();
}

}  // namespace slangor

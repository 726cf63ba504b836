#include "door/call_checks.h"

#include "comm/channel.h"
#include "door/call_clock.h"
#include "door/door_state.h"
#include "door/multitasker.h"
#include "door/profile.h"
#include "door/status_line.h"
#include "door/sysop_keys.h"
#include "door/waits.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"

namespace slangor {

using namespace platform;

bool ConnectionGone() {
  // A hang-up signal is the line going, in a local call too: the sysop's
  // terminal went with it.
  if (PendingEndRequest() == EndRequest::HangUp) return true;
  // The local caller is the sysop: the terminal is his line, and with it
  // gone (closed without a hang-up signal) nobody is left to play.
  if (Door.Caller.IsLocal && ConsoleTerminalLost()) return true;
  return !Door.Caller.IsLocal && Channel && !Channel->Carrier();
}

bool EndCheckPending() { return PendingEndRequest() != EndRequest::None || ConnectionGone(); }

bool RunEndChecks() {
  // A request to end (SIGTERM, the console window closing) is the sysop's
  // kick: the end at once, without a word to the caller, even when the
  // line went at the same moment. A hang-up outranks it.
  if (PendingEndRequest() == EndRequest::Terminate) {
    Door.Hooks.KickHook();
    return true;
  }
  if (ConnectionGone()) {
    Door.Hooks.CarrierLostHook();
    return true;
  }
  return false;
}

bool RunCallChecks() {
  if (RunEndChecks()) return true;
  if (KeyWaitMs() >= InactivityLimitMs) {
    Door.Hooks.InactivityHook();
    StartKeyWait();
    return true;
  }
  if (TakeStatusRefresh()) {
    Door.Hooks.StatusLineHook(Door.StatusLine.Layout);
    return true;
  }
  if (TakeFiveMinuteWarning()) {
    Door.Hooks.FiveMinuteHook();
    return true;
  }
  if (TimeLeft() <= 0) {
    Door.Hooks.TimeUpHook();
    return true;
  }
  return false;
}

void IdleCheck() {
  if (!RunCallChecks()) IdleStep();
}

void WaitForOutputRoom(int32_t count) {
  TakeSysopKeys();
  if (RunCallChecks()) return;
  ConsolePresent();
  if (!Channel) return;
  ManualResetSignal* room = Channel->OutputRoom();
  if (room == nullptr) {
    // A driver that buffers the port itself is asked again in a moment.
    if (ActiveProfile().Dos)
      GiveUpTimeSlice();
    else
      ClockSleepMs(1);
    return;
  }
  room->Reset();
  // Where the door's thread receives, nothing else looks at the caller's
  // side meanwhile: a caller who stopped reading and then hung up, or asks
  // something of the telnet options, is heard here.
  Channel->TakeInput();
  if (Channel->ReadyToSend(count) || !Channel->Carrier()) return;
  // The carrier and the checks are looked at again at least every millisecond.
  WakeSources sources;
  sources.Room = room;
  WaitForEvent(1, sources);
}

}  // namespace slangor

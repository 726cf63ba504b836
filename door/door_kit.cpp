#include "door/door_kit.h"

#include "comm/channel.h"
#include "door/call_checks.h"
#include "door/call_ends.h"
#include "door/chat.h"
#include "door/door_state.h"
#include "door/status_line.h"
#include "platform/process.h"

namespace slangor {

using namespace platform;

void InitDoorKit() {
  // First: a descriptor or file of the door's own could take the number of
  // a standard stream the BBS left closed, and pass for the caller's.
  NoteStandardStreams();
  // The local Ctrl-C and Ctrl-Break reach the door as keys, never as an end.
  IgnoreTerminalSignals();
  // SIGHUP and SIGTERM end the call in order, from the checks of the call.
  CatchEndSignals();
  Door.Hooks.CarrierLostHook = &ConnectionLost;
  Door.Hooks.InactivityHook = &InactivityTimeout;
  Door.Hooks.StatusLineHook = &DrawStatusLine;
  Door.Hooks.ChatHook = &SysopChat;
  Door.Hooks.FiveMinuteHook = &FiveMinuteWarning;
  Door.Hooks.TimeUpHook = &TimeUp;
  Door.Hooks.KickHook = &KickCaller;
  Door.Hooks.ShellHook = &SysopShell;
  Door.Hooks.OutputWaitHook = &WaitForOutputRoom;
  Door.Program.Ending = false;
  CreateScreenSave();
}

void ResetDoorState() {
  // The request to end and the channel belong to the layers below: forgotten
  // and closed through them.
  ForgetEndRequest();
  delete Channel;
  Channel = nullptr;
  Door = DoorState();
}

}  // namespace slangor

#include "door/door_kit.h"

#include "comm/channel.h"
#include "door/ansi.h"
#include "door/call_clock.h"
#include "door/caller.h"
#include "door/caller_charset.h"
#include "door/chat.h"
#include "door/hooks.h"
#include "door/input.h"
#include "door/multitasker.h"
#include "door/output.h"
#include "door/profile.h"
#include "door/startup.h"
#include "door/status_line.h"
#include "door/waits.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace slangor {

using namespace platform;

ProgramState Program;

namespace {

// Output still queued when the call ends (the time-up or inactivity message,
// the end of the outro) is given a moment to reach the caller before the
// channel goes; a caller who has stopped reading holds the end only so long,
// however long each wait for room really takes. A line that was hung up
// takes nothing more.
void DrainChannel() {
  constexpr uint64_t kDrainLimitMs = 2000;
  if (PendingEndRequest() == EndRequest::HangUp) return;
  const uint64_t deadline = SteadyMilliseconds() + kDrainLimitMs;
  ManualResetSignal* room = Channel->OutputRoom();
  while (Channel->Carrier()) {
    if (room) room->Reset();
    int32_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    Channel->GetBufferStatus(inFree, outFree, inUsed, outUsed);
    if (outUsed == 0) return;
    const uint64_t now = SteadyMilliseconds();
    if (now >= deadline) return;
    const uint64_t left = deadline - now;
    const uint32_t step = uint32_t(left < 50 ? left : 50);
    if (room)
      room->Wait(step);
    else
      RealPauseMs(1);
  }
}

}  // namespace

void InitDoorKit() {
  // First: a descriptor or file of the door's own could take the number of
  // a standard stream the BBS left closed, and pass for the caller's.
  NoteStandardStreams();
  // The local Ctrl-C and Ctrl-Break reach the door as keys, never as an end.
  IgnoreTerminalSignals();
  // SIGHUP and SIGTERM end the call in order, from the checks of the call.
  CatchEndSignals();
  Hooks.CarrierLostHook = &ConnectionLost;
  Hooks.InactivityHook = &InactivityTimeout;
  Hooks.StatusLineHook = &DrawStatusLine;
  Hooks.ChatHook = &SysopChat;
  Hooks.FiveMinuteHook = &FiveMinuteWarning;
  Hooks.TimeUpHook = &TimeUp;
  Hooks.KickHook = &KickCaller;
  Hooks.ShellHook = &SysopShell;
  Hooks.OutputWaitHook = &WaitForOutputRoom;
  Program.Ending = false;
  CreateScreenSave();
}

void EndOfCall() {
  if (Channel) {
    FlushOutput();
    DrainChannel();
    if (ActiveProfile().Dos) Channel->Close();
    // Destruction stops the workers and leaves an inherited handle open.
    ReleaseChannel(Channel);
    Channel = nullptr;
  }
  SetConsoleAttr(7);
  ConsoleWindow(1, 1, 80, 25);
  ConsoleGoto(1, 25);
  ConsolePutChar(13);
  ConsolePutChar(10);
  FreeScreenSave();
  DiscardOutput();
}

void EndProgram(int code) {
  if (!Program.Ending) {
    Program.Ending = true;
    EndOfCall();
  }
  ConsoleShutdown();
  TerminateProcess(code);
}

void EndProgramReporting(int code, const Text& line) {
  if (!Program.Ending) {
    Program.Ending = true;
    EndOfCall();
  }
  ConsoleShutdown();
  WriteStandardOutputLine(line.str());
  TerminateProcess(code);
}

void ResetDoorState() {
  // The request to end and the channel belong to the layers below: forgotten
  // and closed through them.
  ForgetEndRequest();
  delete Channel;
  Channel = nullptr;
  Caller = CallerInfo();
  Ansi = AnsiInterpreterState();
  Hooks = DoorHooks();
  CallClock = CallClockState();
  StatusLine = StatusLineState();
  Input = InputState();
  OutputGather.Reset();
  ChatShell = ChatShellState();
  Program = ProgramState();
  Startup = StartupState();
  CallerText = CallerCharsetState();
  DosWaiting = DosWaitingState();
}

}  // namespace slangor

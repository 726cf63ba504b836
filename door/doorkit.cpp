#include "door/doorkit.h"

#include "comm/channel.h"
#include "door/ansi.h"
#include "door/caller.h"
#include "door/chat.h"
#include "door/input.h"
#include "door/multitasker.h"
#include "door/output.h"
#include "door/profile.h"
#include "door/startup.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace slangor {

using namespace platform;

DoorHooks Hooks;
bool InChat = false;
uint8_t StatusLayout = CallerLayout;

namespace {

bool programEnding = false;

constexpr uint64_t kInactivityMs = 180 * 1000;
constexpr int kStatusRow = 25;
constexpr uint8_t kTemplateAttr = 112;
constexpr uint8_t kBracketAttr = 113;
constexpr uint8_t kValueAttr = 120;

const char* const kCallerTemplate =
    " User                                Baud             Time           Alt-Z Help ";
const char* const kHotkeyTemplate =
    " Alt-C  Chat     Alt-K  Kick     Alt +/- Time     Alt-J  Shell       Alt-Z Help ";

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
      PauseMs(1);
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
  programEnding = false;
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
  if (!programEnding) {
    programEnding = true;
    EndOfCall();
  }
  ConsoleShutdown();
  TerminateProcess(code);
}

void EndProgramReporting(int code, const Text& line) {
  if (!programEnding) {
    programEnding = true;
    EndOfCall();
  }
  ConsoleShutdown();
  WriteStandardOutputLine(line.str());
  TerminateProcess(code);
}

void DoorDelay(uint32_t milliseconds) {
  FlushOutput();
  ConsolePresent();
  if (ActiveProfile().Dos)
    DelayMs(uint16_t(milliseconds));
  else
    SleepMs(milliseconds);
}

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
    Hooks.StatusLineHook(StatusLayout);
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

namespace {

// Sleeps until something can have changed: a byte or a hang-up from the
// caller, a local key, or the next whole second, when the checks of the call
// are due again. Nothing is lost by the wait: whatever arrives ends it.
void WaitForNextEvent() {
  FlushOutput();
  ConsolePresent();
  WakeSources sources;
  sources.Keyboard = ConsoleKeyboardHandle();
  if (!Caller.IsLocal && Channel) {
    EventSignal* input = Channel->InputArrived();
    if (input == nullptr) {
      // A channel that cannot tell when bytes come is asked again soon.
      SleepMs(1);
      return;
    }
    // Cleared first and then looked at: a byte that came just before the
    // clear is seen here, one that comes after sets the signal again.
    input->Reset();
    if (Channel->CharAvailable() || !Channel->Carrier()) return;
    sources.Input = input;
  }
  WaitForEvent(MsToNextSecond(), sources);
}

}  // namespace

void IdleStep() {
  const Profile& profile = ActiveProfile();
  if (profile.Dos) {
    ConsolePresent();
    GiveUpTimeSlice();
    return;
  }
  switch (profile.Idle) {
    case IdleRelease::WaitForEvent:
      WaitForNextEvent();
      break;
    case IdleRelease::SleepOneMs:
      DoorDelay(1);
      break;
  }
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
      SleepMs(1);
    return;
  }
  room->Reset();
  if (Channel->ReadyToSend(count) || !Channel->Carrier()) return;
  // The carrier and the checks are looked at again at least every millisecond.
  WakeSources sources;
  sources.Room = room;
  WaitForEvent(1, sources);
}

void HandleSysopKey(uint8_t scanCode) {
  switch (scanCode) {
    case 36:
      Hooks.ShellHook();
      break;
    case 37:
      Hooks.KickHook();
      break;
    case 44:
      StatusLayout = StatusLayout == CallerLayout ? HotkeyLayout : CallerLayout;
      Hooks.StatusLineHook(StatusLayout);
      break;
    case 46:
      if (!InChat) {
        InChat = true;
        Hooks.ChatHook();
        InChat = false;
      }
      break;
    case 130:
      if (TimeLeft() > 1) {
        SetTimeLeft(TimeLeft() - 1);
        Hooks.StatusLineHook(StatusLayout);
      }
      break;
    case 131:
      if (TimeLeft() < 1440) {
        SetTimeLeft(TimeLeft() + 1);
        Hooks.StatusLineHook(StatusLayout);
      }
      break;
    default:
      break;
  }
}

void WriteStatusText(int col, int row, const Text& text, uint8_t attr) {
  ProfileScreen().WriteText(col, row, reinterpret_cast<const uint8_t*>(text.c_str()), text.size(),
                            attr);
}

void DrawStatusLine(uint8_t layout) {
  if (layout == HotkeyLayout) {
    WriteStatusText(1, kStatusRow, kHotkeyTemplate, kTemplateAttr);
    return;
  }
  WriteStatusText(1, kStatusRow, kCallerTemplate, kTemplateAttr);
  WriteStatusText(7, kStatusRow, "[                         ]", kBracketAttr);
  WriteStatusText(43, kStatusRow, "[      ]", kBracketAttr);
  WriteStatusText(60, kStatusRow, "[    ]", kBracketAttr);
  WriteStatusText(8, kStatusRow, Caller.Alias.Left(30), kValueAttr);
  Text speed = Caller.IsLocal ? Text("LOCAL")
               : Caller.CommType == 2 ? Text("TELNET")
                                      : IntToStr(Caller.BaudRate);
  WriteStatusText(44, kStatusRow, speed, kValueAttr);
  WriteStatusText(61, kStatusRow, IntToStr(TimeLeft()), kValueAttr);
}

void ConnectionLost() {
  SetConsoleAttr(12);
  ConsoleWriteLine("Connection lost.");
  DoorDelay(3000);
  EndProgram(0);
}

void InactivityTimeout() {
  PrintLine("|CR|12* |14Inactivity timeout.");
  EndProgram(0);
}

void FiveMinuteWarning() { PrintLine("|CR|12* |14You have |155 |14minutes remaining."); }

void TimeUp() {
  PrintLine("|CR|12* |14You have |150 |14minutes remaining.");
  EndProgram(0);
}

void KickCaller() { EndProgram(0); }

void ResetDoorState() {
  ForgetEndRequest();
  delete Channel;
  Channel = nullptr;
  Caller = CallerInfo();
  Ansi = AnsiInterpreterState();
  Hooks = DoorHooks();
  CallClock = CallClockState();
  InChat = false;
  StatusLayout = CallerLayout;
  LastKeyLocal = false;
  ReturnLoneEscape = false;
  programEnding = false;
  FreeScreenSave();
  DiscardOutput();
  ForgetKeptKeys();
  SetDropFileDirectory("");
  ResetDosWaiting();
}

}  // namespace slangor

// The door kit: the hook slots, the call clock, the checks that run while a
// key is awaited, the sysop's hotkeys, the status line and the program's end.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "door/call_clock.h"

namespace slangor {

enum StatusLayoutValue : uint8_t { CallerLayout = 0, HotkeyLayout = 1 };
enum MoreResult : uint8_t { MoreYes = 1, MoreNo = 2, MoreContinuous = 3 };

using HookProc = void (*)();
using StatusHookProc = void (*)(uint8_t layout);
using MoreHookProc = uint8_t (*)();

struct DoorHooks {
  HookProc CarrierLostHook = nullptr;
  HookProc InactivityHook = nullptr;
  StatusHookProc StatusLineHook = nullptr;
  HookProc ChatHook = nullptr;
  HookProc FiveMinuteHook = nullptr;
  HookProc TimeUpHook = nullptr;
  HookProc KickHook = nullptr;
  // The game pages its screen file with its own prompt; the door has none.
  MoreHookProc MoreHook = nullptr;
  HookProc ShellHook = nullptr;
};
extern DoorHooks Hooks;

// Idle-check state (the call clock's own is in door/call_clock.h).
extern bool InChat;
extern uint8_t StatusLayout;

void InitDoorKit();
void EndOfCall();
// Ends the program from anywhere: EndOfCall exactly once, the terminal given
// back, then the process ends with the code.
[[noreturn]] void EndProgram(int code);
// As EndProgram, and once the terminal is given back one line on standard
// output: the DOS runtime reports an error after the exit procedures ran.
[[noreturn]] void EndProgramReporting(int code, const Text& line);

// True when the caller's connection is gone: no carrier, or a hang-up signal.
bool ConnectionGone();
// The first of the checks of the call, which need no call clock: a request
// to end and a connection that is gone. True when one of them acted (a hook
// that returned).
bool RunEndChecks();
// True when RunEndChecks would act.
bool EndCheckPending();
// The checks of the call in their fixed order; true when one of them acted.
bool RunCallChecks();
void IdleCheck();
// While output waits for room in the channel's queue: the sysop's hotkeys
// and the checks of the call, then a short wait for room for count bytes.
void WaitForOutputRoom(int32_t count);
// The last step of a pass of the key wait with nothing to do: gives the
// processor away as the profile says.
void IdleStep();
void HandleSysopKey(uint8_t scanCode);
void WriteStatusText(int col, int row, const Text& text, uint8_t attr);
void DrawStatusLine(uint8_t layout);

void ConnectionLost();
void InactivityTimeout();
void FiveMinuteWarning();
void TimeUp();
void KickCaller();

// A plain wait: the local display is brought up to date first.
void DoorDelay(uint32_t milliseconds);

// Puts every process-wide record of the door back to its start values
// (caller, channel reference, interpreter, clock, hooks); for tests.
void ResetDoorState();

}  // namespace slangor

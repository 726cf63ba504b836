// The hook slots: what the door does at the moments of a call (the line
// gone, the time up, a sysop's hotkey...), replaceable by the game or a
// test, and the door's own handlers that the door kit installs in them.
#pragma once

#include <cstdint>

namespace slangor {

enum MoreResult : uint8_t { MoreYes = 1, MoreNo = 2, MoreContinuous = 3 };

using HookProc = void (*)();
using StatusHookProc = void (*)(uint8_t layout);
using MoreHookProc = uint8_t (*)();
using OutputWaitHookProc = void (*)(int32_t count);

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
  // What output does while its gathered bytes wait for room for count bytes
  // in the channel's queue (door/output.h tells why it is a hook). Unset,
  // output never waits: what does not fit stays gathered.
  OutputWaitHookProc OutputWaitHook = nullptr;
};
extern DoorHooks Hooks;

// The door's handlers.
void ConnectionLost();
void InactivityTimeout();
void FiveMinuteWarning();
void TimeUp();
void KickCaller();

}  // namespace slangor

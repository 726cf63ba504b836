#include "door/sysop_keys.h"

#include "door/call_clock.h"
#include "door/chat.h"
#include "door/hooks.h"
#include "door/status_line.h"

namespace slangor {

namespace {

// The time keys keep the minutes left between one and a day.
constexpr int32_t kMostMinutes = 1440;

}  // namespace

void HandleSysopKey(uint8_t scanCode) {
  switch (scanCode) {
    case ScanAltJ:
      Hooks.ShellHook();
      break;
    case ScanAltK:
      Hooks.KickHook();
      break;
    case ScanAltZ:
      StatusLine.Layout = StatusLine.Layout == CallerLayout ? HotkeyLayout : CallerLayout;
      Hooks.StatusLineHook(StatusLine.Layout);
      break;
    case ScanAltC:
      // The chat's own key wait takes the hotkeys too: Alt-C there is no
      // second chat inside the first.
      if (!ChatShell.InChat) {
        ChatShell.InChat = true;
        Hooks.ChatHook();
        ChatShell.InChat = false;
      }
      break;
    case ScanAltMinus:
      if (TimeLeft() > 1) {
        SetTimeLeft(TimeLeft() - 1);
        Hooks.StatusLineHook(StatusLine.Layout);
      }
      break;
    case ScanAltEquals:
      if (TimeLeft() < kMostMinutes) {
        SetTimeLeft(TimeLeft() + 1);
        Hooks.StatusLineHook(StatusLine.Layout);
      }
      break;
    default:
      break;
  }
}

}  // namespace slangor

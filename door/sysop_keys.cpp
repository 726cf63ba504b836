/*
 * Sorts waiting local keys into hotkeys, acted on at once, and keys kept in Door.Input. The
 * actions run through Door.Hooks, so a hook may run in the middle of the drain loop. The layout,
 * the kept keys and the chat flag are shared state in Door.
 */
#include "door/sysop_keys.h"

#include "door/call_clock.h"
#include "door/door_state.h"
#include "door/status_line.h"
#include "platform/console.h"

namespace slangor {

namespace {

// The time keys keep the minutes left between one and a day.
constexpr int32_t kMostMinutes = 1440;

}  // namespace

bool IsNavigationKey(uint8_t scanCode) {
  switch (scanCode) {
    case ScanHome:
    case ScanUp:
    case ScanPageUp:
    case ScanLeft:
    case ScanRight:
    case ScanEnd:
    case ScanDown:
    case ScanPageDown:
    case ScanDelete: return true;
    default: return false;
  }
}

void TakeSysopKeys() {
  while (platform::ConsoleKeyWaiting()) {
    uint8_t key = platform::ConsoleReadKey();
    // A 0 is only the prefix: the second read must follow, or the scan code would be taken for a
    // typed key.
    if (key == 0) {
      const uint8_t scan = platform::ConsoleReadKey();
      if (!IsNavigationKey(scan)) {
        HandleSysopKey(scan);
        continue;
      }
      key = scan;
    }
    // Once KeptKeysMax keys are held, further ones are read and dropped, while hotkeys still act.
    if (Door.Input.KeptKeyCount < InputState::KeptKeysMax)
      Door.Input.KeptKeys[Door.Input.KeptKeyCount++] = key;
  }
}

void HandleSysopKey(uint8_t scanCode) {
  switch (scanCode) {
    case ScanAltJ: Door.Hooks.ShellHook(); break;
    case ScanAltK: Door.Hooks.KickHook(); break;
    case ScanAltZ:
      Door.StatusLine.Layout = Door.StatusLine.Layout == CallerLayout ? HotkeyLayout : CallerLayout;
      Door.Hooks.StatusLineHook(Door.StatusLine.Layout);
      break;
    case ScanAltC:
      // The chat's own key wait takes the hotkeys too: Alt-C there is no
      // second chat inside the first.
      if (!Door.ChatShell.InChat) {
        Door.ChatShell.InChat = true;
        Door.Hooks.ChatHook();
        Door.ChatShell.InChat = false;
      }
      break;
    case ScanAltMinus:
      // At 1 minute the key does nothing, so it cannot end the call: 2 becomes 1, and 1 stays. The
      // hook redraws only after a change.
      if (TimeLeft() > 1) {
        SetTimeLeft(TimeLeft() - 1);
        Door.Hooks.StatusLineHook(Door.StatusLine.Layout);
      }
      break;
    case ScanAltEquals:
      if (TimeLeft() < kMostMinutes) {
        SetTimeLeft(TimeLeft() + 1);
        Door.Hooks.StatusLineHook(Door.StatusLine.Layout);
      }
      break;
    default: break;
  }
}

}  // namespace slangor

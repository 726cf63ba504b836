// The local keyboard's extended keys, each known by the scan code that
// follows the 0 the keyboard sends before it: the sysop's hotkeys and the
// navigation keys, and the keys typed while the door is busy with output.
#pragma once

#include <cstdint>

namespace slangor {

// The local keyboard's navigation keys: extended keys whose scan code
// GetKey returns as the key itself.
enum NavigationScanCode : uint8_t {
  ScanHome = 71,
  ScanUp = 72,
  ScanPageUp = 73,
  ScanLeft = 75,
  ScanRight = 77,
  ScanEnd = 79,
  ScanDown = 80,
  ScanPageDown = 81,
  ScanDelete = 83,
};

enum SysopScanCode : uint8_t {
  ScanAltJ = 36,        // shell to the operating system
  ScanAltK = 37,        // kick the caller
  ScanAltZ = 44,        // switch the status line's layout
  ScanAltC = 46,        // chat with the caller
  ScanAltMinus = 130,   // one minute less
  ScanAltEquals = 131,  // one minute more (the key with "+" on it)
};

// Acts on one extended key's scan code; codes that are no hotkey do nothing.
void HandleSysopKey(uint8_t scanCode);
// True for the scan codes GetKey returns as keys (NavigationScanCode).
bool IsNavigationKey(uint8_t scanCode);
// Takes the local keys typed while the door is busy with output: the
// sysop's hotkeys act at once, every other key is kept for GetKey.
void TakeSysopKeys();

}  // namespace slangor

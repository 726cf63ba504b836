// The sysop's hotkeys on the local keyboard: extended keys, each known by
// the scan code that follows the 0 the keyboard sends before it.
#pragma once

#include <cstdint>

namespace slangor {

enum SysopScanCode : uint8_t {
  ScanAltJ = 36,       // shell to the operating system
  ScanAltK = 37,       // kick the caller
  ScanAltZ = 44,       // switch the status line's layout
  ScanAltC = 46,       // chat with the caller
  ScanAltMinus = 130,  // one minute less
  ScanAltEquals = 131, // one minute more (the key with "+" on it)
};

// Acts on one extended key's scan code; codes that are no hotkey do nothing.
void HandleSysopKey(uint8_t scanCode);

}  // namespace slangor

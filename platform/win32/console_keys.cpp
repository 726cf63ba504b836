#include "platform/win32/console_keys.h"

namespace slangor::platform {

namespace {

// The PC's extended keys that a door knows: the function keys, the
// navigation block, Insert and Delete.
bool KnownExtendedScan(WORD scan) {
  return (scan >= 59 && scan <= 68) || (scan >= 71 && scan <= 73) || scan == 75 || scan == 77 ||
         (scan >= 79 && scan <= 83);
}

// Alt with a key of the top row: 1-9 120-128, 0 129, minus 130, equals 131.
int AltTopRowScan(WORD virtualKey) {
  if (virtualKey >= '1' && virtualKey <= '9') return 120 + (virtualKey - '1');
  if (virtualKey == '0') return 129;
  if (virtualKey == VK_OEM_MINUS) return 130;
  if (virtualKey == VK_OEM_PLUS) return 131;
  return -1;
}

std::size_t KeyBytes(const KEY_EVENT_RECORD& key, uint8_t out[2]) {
  const DWORD state = key.dwControlKeyState;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  const WORD vk = key.wVirtualKeyCode;
  const WORD scan = key.wVirtualScanCode;
  // Alt without Ctrl (Ctrl with Alt is AltGr, which types characters).
  if (alt && !ctrl) {
    if (vk >= 'A' && vk <= 'Z') {
      out[0] = 0;
      out[1] = uint8_t(scan);
      return 2;
    }
    const int topRow = AltTopRowScan(vk);
    if (topRow >= 0) {
      out[0] = 0;
      out[1] = uint8_t(topRow);
      return 2;
    }
  }
  if (vk == VK_F11 || vk == VK_F12) {
    out[0] = 0;
    out[1] = vk == VK_F11 ? 133 : 134;
    return 2;
  }
  const uint8_t ch = uint8_t(key.uChar.AsciiChar);
  // Keys of the navigation block give no character, or (on the number pad
  // with NumLock off) none either: their scan codes are the PC's.
  if (ch == 0 || (state & ENHANCED_KEY) != 0) {
    if (KnownExtendedScan(scan) && (ch == 0 || (state & ENHANCED_KEY) != 0)) {
      out[0] = 0;
      out[1] = uint8_t(scan);
      return 2;
    }
    if (ch == 0) return 0;
  }
  out[0] = ch;
  return 1;
}

}  // namespace

std::size_t TranslateInputRecord(const INPUT_RECORD& record, uint8_t out[2]) {
  if (record.EventType != KEY_EVENT) return 0;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  if (!key.bKeyDown) return 0;
  return KeyBytes(key, out);
}

SMALL_RECT ScreenRegion(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  SMALL_RECT region;
  region.Left = info.srWindow.Left;
  region.Top = info.srWindow.Top;
  region.Right = SHORT(info.srWindow.Left + 79);
  region.Bottom = SHORT(info.srWindow.Top + 24);
  return region;
}

}  // namespace slangor::platform

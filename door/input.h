// All keyboard input: one fetch loop over the local keyboard and the caller's
// channel, and the prompts built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"

namespace slangor {

enum InputCase : uint8_t { CaseAsTyped = 0, CaseUpper = 1, CaseLower = 2, CaseProper = 3 };

// The keys the prompts and the key fetch give a meaning of their own.
enum KeyCode : uint8_t {
  KeyNul = 0,
  KeyBackspace = 8,
  KeyLineFeed = 10,
  KeyEnter = 13,
  KeyEscape = 27,
  KeyDelete = 127,
};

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

struct InputState {
  // True when the last key GetKey took came from the local keyboard.
  bool LastKeyLocal = false;
  // While set, an ESC from the caller with no byte of a sequence behind it
  // is returned as a key instead of being consumed, so the caller can end a
  // chat.
  bool ReturnLoneEscape = false;
  // Local keys typed while output waited, in order, for GetKey to return
  // first.
  static constexpr std::size_t KeptKeysMax = 256;
  uint8_t KeptKeys[KeptKeysMax] = {};
  std::size_t KeptKeyCount = 0;
  // Bytes of the caller taken off the channel before their key wait (typed
  // while the door asked the caller's terminal something, or the byte that
  // cut a control sequence short), in order, for GetKey to take first.
  static constexpr std::size_t HeldCallerBytesMax = 256;
  uint8_t HeldCallerBytes[HeldCallerBytesMax] = {};
  std::size_t HeldCallerByteCount = 0;
  // The caller's last byte was a CR: a LF or NUL right after it is the
  // second half of the same Enter.
  bool CallerAfterCr = false;
};
extern InputState Input;

uint8_t GetKey();
// Holds bytes of the caller, in order, ahead of what the channel has next:
// GetKey takes them as if they had just arrived. What does not fit is lost,
// so a caller of this keeps to HeldCallerBytesMax.
void HoldCallerBytes(const uint8_t* bytes, std::size_t count);
// Takes the local keys typed while the door is busy with output: the
// sysop's hotkeys act at once, every other key is kept for GetKey.
void TakeSysopKeys();
uint8_t GetKeyFromSet(const Text& set, bool echo);
Text InputLine(uint8_t mode, uint8_t maxLength, const Text& allowed, const Text& initial);
bool AskYesNo(char defaultAnswer);

}  // namespace slangor

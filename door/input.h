// All keyboard input: one fetch loop over the local keyboard and the caller's
// channel, and the prompts built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "door/sysop_keys.h"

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

uint8_t GetKey();
// Holds bytes of the caller, in order, ahead of what the channel has next:
// GetKey takes them as if they had just arrived. What does not fit is lost,
// so a caller of this keeps to HeldCallerBytesMax.
void HoldCallerBytes(const uint8_t* bytes, std::size_t count);
uint8_t GetKeyFromSet(const Text& set, bool echo);
Text InputLine(uint8_t mode, uint8_t maxLength, const Text& allowed, const Text& initial);
bool AskYesNo(char defaultAnswer);

}  // namespace slangor

// All keyboard input: one fetch loop over the local keyboard and the caller's
// channel, and the prompts built on it.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace slangor {

enum InputCase : uint8_t { CaseAsTyped = 0, CaseUpper = 1, CaseLower = 2, CaseProper = 3 };

// True when the last key GetKey took came from the local keyboard.
extern bool LastKeyLocal;
// While set, an ESC from the caller with no byte of a sequence behind it is
// returned as a key instead of being consumed, so the caller can end a chat.
extern bool ReturnLoneEscape;

uint8_t GetKey();
// Takes the local keys typed while the door is busy with output: the
// sysop's hotkeys act at once, every other key is kept for GetKey.
void TakeSysopKeys();
void ForgetKeptKeys();
uint8_t GetKeyFromSet(const Text& set, bool echo);
Text InputLine(uint8_t mode, uint8_t maxLength, const Text& allowed, const Text& initial);
bool AskYesNo(char defaultAnswer);

}  // namespace slangor

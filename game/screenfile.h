// The screen file: named sections of text paged to the caller with a -More-
// prompt every screenful.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace slangor {

// The screen file's name: "sl-scr." and its number.
Text ScreenFileName(uint8_t fileNumber);
// True when the screen file can be opened for reading now.
bool ScreenFileOpens(uint8_t fileNumber);
void ShowSection(uint8_t fileNumber, const Text& name);
void ShowWord(const Text& word);
// The -More- prompt of the paged display, the game's MoreHook.
uint8_t MorePrompt();

}  // namespace slangor

// The sysop's status line on the last row of the local screen: the caller,
// the speed and the minutes left, or the list of the hotkeys.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace slangor {

void WriteStatusText(int col, int row, const Text& text, uint8_t attr);
// The status line's default hook: the whole row, in the given layout.
void DrawStatusLine(uint8_t layout);

}  // namespace slangor

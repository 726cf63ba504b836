// What the Win32 console's input records become for the door: PC keys, an
// extended key being a 0 byte and its scan code. Kept apart from the
// console object so that the translation is tested with made-up records.
#pragma once

#include "platform/win32/win32.h"

#include <cstddef>
#include <cstdint>

namespace slangor::platform {

// The bytes one input record gives (at most 2 per repeat); 0 for records
// that are no key press: key releases, focus, menu, mouse and size events,
// and keys that carry no PC code (Shift, Ctrl, Alt alone).
std::size_t TranslateInputRecord(const INPUT_RECORD& record, uint8_t out[2]);

// The 80 x 25 region of the screen buffer that the screen model is drawn
// in: the top left of the console window, whose size is the screen's.
SMALL_RECT ScreenRegion(const CONSOLE_SCREEN_BUFFER_INFO& info);

}  // namespace slangor::platform

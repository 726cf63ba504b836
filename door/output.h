// Everything the door shows goes through here, to the local console (through
// the local ANSI interpreter) and, unless the call is local, to the channel.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "comm/channel.h"

namespace slangor {

void SendText(const Text& text);
void SendLine(const Text& text);
void PrintText(const Text& text);
void PrintLine(const Text& text);
void ClearScreen();
void SetColour(uint8_t fg, uint8_t bg);
void MoveCursor(uint8_t x, uint8_t y);
void EraseChars(uint8_t n);

// Hands the gathered bytes to the channel, waiting for room while the
// caller reads (with the call's checks running meanwhile). Every output call
// does it as it ends; the end of the call does it before the channel goes.
void FlushOutput();
// Forgets gathered bytes and the output state; for a new call or a test.
void DiscardOutput();

}  // namespace slangor

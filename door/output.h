// Everything the door shows goes through here, to the local console (through
// the local ANSI interpreter) and, unless the call is local, to the channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "comm/channel.h"

namespace slangor {

void SendText(const Text& text);
void SendLine(const Text& text);
void PrintText(const Text& text);
void PrintLine(const Text& text);
// PrintLine for the length characters at text (at most 255, as a Text
// holds): a line printed straight from where it was read, with no copy.
void PrintLine(const char* text, std::size_t length);
void ClearScreen();
void SetColour(uint8_t fg, uint8_t bg);
void MoveCursor(uint8_t x, uint8_t y);
void EraseChars(uint8_t n);

// Output calls nest; the gathered bytes go on when the outermost one ends
// (and whenever the gather is full). Code that writes many lines in a row,
// as a page of a screen file, holds one call open around them, so the lines
// reach the channel in a few large blocks rather than one block (one lock,
// one wake of the sending worker) each. The call must end before anything
// waits for the caller: a prompt is only seen once its bytes are sent.
void BeginOutputCall();
void EndOutputCall();

// Hands the gathered bytes to the channel, waiting for room while the
// caller reads (through the wait hook, above), and tells the channel that
// the output stops there (CommChannel::OutputPaused), so that nothing stays
// held back in it. Every output call does it as it ends, every wait before
// it waits; the end of the call does it before the channel goes. A gather
// that fills in the middle of a call is handed on with the channel told
// that more follows (CommChannel::OutputFollows) instead.
void FlushOutput();
// Forgets gathered bytes and the output state; for a new call or a test.
void DiscardOutput();

}  // namespace slangor

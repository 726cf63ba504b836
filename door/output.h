// Everything the door shows goes through here, to the local console (through
// the local ANSI interpreter) and, unless the call is local, to the channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "comm/channel.h"

namespace slangor {

// The caller's bytes gather here and reach the channel as one block when
// the buffer is full and when the outermost output call ends, so nothing is
// ever left behind when the door goes on to wait.
//
// When the channel's queue has no room, FlushOutput hands the wait to
// Hooks.OutputWaitHook, which the door kit fills with WaitForOutputRoom
// (door/waits.h): the sysop's hotkeys and the checks of the call run there,
// so a kick or the inactivity limit still ends a call whose caller stopped
// reading. Those write output in turn (a warning, the time-up message, a
// whole chat started by Alt-C, which runs inside the wait), so output is
// entered again from inside its own wait; this is the only place where that
// happens. Output written then gathers behind what waits and never waits
// itself (InRoomWait), so the waits never nest.
struct OutputGatherState {
  // Large enough that a page held in one output call (BeginOutputCall)
  // reaches the channel in a few blocks. Where the door's thread sends a
  // block itself, each is one send and one wake of the caller's side: four
  // times fewer than at 16 KB, which pages a local caller markedly faster.
  static constexpr std::size_t Size = 65536;
  uint8_t Bytes[Size] = {};
  std::size_t Count = 0;
  // Output calls nest (PrintLine, PrintText, SetColour, SendText); the
  // outermost one hands the gathered bytes on.
  int CallDepth = 0;
  // True while the wait hook runs.
  bool InRoomWait = false;

  // Back to the start value. The bytes are left as they are: only the
  // first Count of them are ever read, and clearing (or copying in a fresh
  // record of) 64 KB would touch every page of them at each start.
  void Reset() {
    Count = 0;
    CallDepth = 0;
    InRoomWait = false;
  }
};
extern OutputGatherState OutputGather;

void SendText(const Text& text);
void SendLine(const Text& text);
void PrintText(const Text& text);
void PrintLine(const Text& text);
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
// caller reads (through the wait hook, above). Every output call does it as
// it ends; the end of the call does it before the channel goes.
void FlushOutput();
// Forgets gathered bytes and the output state; for a new call or a test.
void DiscardOutput();

}  // namespace slangor

// The caller's character set: code page 437, as BBS terminal programs
// expect, or UTF-8 for an ordinary terminal. The sysop chooses with the
// environment variable SLANGOR_CHARSET (the command line has its one
// argument): cp437 (the default), utf8, or auto, which asks the caller's
// terminal once the channel is open.
#pragma once

#include <cstdint>
#include <string>

#include "base/cp437.h"

namespace slangor {

enum class CallerCharset : uint8_t { Cp437, Utf8 };

struct CallerCharsetState {
  CallerCharset Charset = CallerCharset::Cp437;
  // The caller's side of the door's stream, and of the keys, in UTF-8.
  Utf8Encoder Out;
  Utf8KeyDecoder In;
};
extern CallerCharsetState CallerText;

enum class CharsetChoice : uint8_t { Cp437, Utf8, Automatic };
// The sysop's choice from the variable's value, in any case; unset, empty
// or anything unknown is code page 437, the door's way before there was a
// choice.
CharsetChoice CharsetChoiceFrom(const std::string& value);

// The probe: the door asks for the cursor's place (ESC[6n), sends one
// character of two bytes in UTF-8, and asks again. A UTF-8 terminal draws
// one character and moves one column; an eight-bit one draws two.
constexpr uint32_t CharsetProbeWaitMs = 1500;

// Reads the terminal's answers (ESC [ row ; column R) out of what the caller
// sends meanwhile; anything else is dropped.
struct CharsetProbeReading {
  void Take(uint8_t b);
  bool Complete() const { return reports == 2; }
  // UTF-8 only for two reports on one row one column apart.
  CallerCharset Decision() const;

  int reports = 0;
  int row[2] = {};
  int column[2] = {};
  // The report under way.
  enum class Phase : uint8_t { Idle, Escape, Numbers };
  Phase phase = Phase::Idle;
  int number[2] = {};
  int field = 0;
};

// For a remote caller, sets CallerText as the sysop chose; with auto, an
// ANSI caller's terminal is probed (at most CharsetProbeWaitMs on the
// installed clock; no answer is code page 437). The probe's bytes go to the
// caller alone and are erased there; its answers never reach the game.
void ChooseCallerCharset();

}  // namespace slangor

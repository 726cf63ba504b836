// The caller's character set: code page 437, as BBS terminal programs
// expect, or UTF-8 for an ordinary terminal. The sysop chooses with the
// environment variable SLANGOR_CHARSET (the command line has its one
// argument): cp437 (the default), utf8, or auto, which asks the caller's
// terminal once the channel is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "door/door_state.h"

namespace slangor {

enum class CharsetChoice : uint8_t { Cp437, Utf8, Automatic };
// The sysop's choice from the variable's value, in any case; unset, empty
// or anything unknown is code page 437, the door's way before there was a
// choice.
CharsetChoice CharsetChoiceFrom(const std::string& value);

// The probe: the door asks for the cursor's place (ESC[6n), sends one
// character of two bytes in UTF-8, and asks again. A UTF-8 terminal draws
// one character and moves one column; an eight-bit one draws two.
constexpr uint32_t CharsetProbeWaitMs = 1500;

// The most bytes the caller may type while the probe waits: they are kept
// for the game, and a caller who sends more ends the probe.
constexpr std::size_t CharsetProbeKeptMax = 256;

// Reads the terminal's answers (ESC [ row ; column R) out of what the caller
// sends meanwhile; everything else the caller sent is kept, in order, for
// the game.
struct CharsetProbeReading {
  void Take(uint8_t b);
  bool Complete() const { return reports == 2; }
  // No room to keep another byte: the probe reads no further.
  bool Full() const { return keptCount + pendingCount >= CharsetProbeKeptMax; }
  // UTF-8 only for two reports of a real screen on one row one column apart.
  CallerCharset Decision() const;
  // The end of the probe: the bytes of a sequence under way are no report
  // and are kept as well. Then Kept holds everything that was not an answer.
  void Finish();
  std::string Kept() const { return std::string(reinterpret_cast<const char*>(kept), keptCount); }

  int reports = 0;
  int row[2] = {};
  int column[2] = {};
  // A report whose numbers no screen has (more than three digits, or 0 or
  // beyond 999): whatever sent it is no terminal answering the question.
  bool absurd = false;
  // The report under way.
  enum class Phase : uint8_t { Idle, Escape, Numbers };
  Phase phase = Phase::Idle;
  int number[2] = {};
  int digits[2] = {};
  int field = 0;
  // The bytes of the sequence under way, kept if it is no report.
  static constexpr std::size_t PendingMax = 24;
  uint8_t pending[PendingMax] = {};
  std::size_t pendingCount = 0;
  uint8_t kept[CharsetProbeKeptMax] = {};
  std::size_t keptCount = 0;

 private:
  void Keep(uint8_t b);
  void KeepPending();
  void Abandon(uint8_t b);
};

}  // namespace slangor

// Code page 437, the door's own character set, and its Unicode form: the one
// table the sysop's console draws with, the UTF-8 form of the caller's
// stream for a terminal that reads UTF-8, and the keys such a terminal sends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace slangor {

// The Unicode character each code page 437 byte shows as on a PC screen;
// the control codes as the PC's glyphs (0 as a blank).
extern const char16_t Cp437Unicode[256];

// The code page 437 byte of a Unicode character: itself below 128, else the
// byte of 128-255 that shows as it; -1 for a character the code page lacks.
int Cp437FromUnicode(uint32_t character);

// Writes the UTF-8 form of a character (at most 0xFFFF) to out; returns
// the byte count, 1 to 3.
std::size_t AppendUtf8(uint32_t character, uint8_t* out);

// The door's stream for a UTF-8 terminal: each code page 437 byte of
// 128-255 becomes its character in UTF-8; control codes and ASCII pass, and
// so does every byte of an escape sequence (ESC and one byte, or ESC [ up
// to its final byte), also one cut across calls.
struct Utf8Encoder {
  enum class Phase : uint8_t { Text, Escape, Sequence };
  Phase phase = Phase::Text;

  // The most a call writes for n bytes.
  static constexpr std::size_t MaxOut(std::size_t n) { return 3 * n; }
  // Encodes n bytes into out (room for MaxOut(n)); returns the count.
  std::size_t Encode(const uint8_t* in, std::size_t n, uint8_t* out);
};

// A UTF-8 terminal's keys, byte by byte: a character of several bytes is
// one key, its code page 437 byte, however the bytes arrive.
struct Utf8KeyDecoder {
  // What Take returns besides a key (0-255).
  static constexpr int MoreWanted = -1;
  // A character the code page lacks, or bytes that are no UTF-8.
  static constexpr int NoKey = -2;

  int Take(uint8_t b);

  uint32_t character = 0;
  // Continuation bytes still owed, and the smallest value the sequence may
  // have (so that an overlong form of an ASCII key is not taken for it).
  uint8_t owed = 0;
  uint32_t least = 0;
};

}  // namespace slangor

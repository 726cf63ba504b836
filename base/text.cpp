/*
 * Holds the door's bounded string and its ASCII case and number conversions. Constructors and
 * appends drop whatever passes MaxLength without telling the caller, so later appends can count on
 * a stored length of at most 255. StrToInt answers malformed or out-of-range text with 0, the same
 * as a real zero.
 */
#include "base/text.h"

namespace slangor {

Text::Text(const char* s) : Text(std::string(s ? s : "")) {}

Text::Text(const std::string& s) : s_(s.substr(0, MaxLength)) {}

Text::Text(const char* data, std::size_t length)
    : s_(data, length < MaxLength ? length : MaxLength) {}

Text& Text::operator+=(const Text& other) {
  // Cannot wrap below zero, as s_ never exceeds 255: with 250 held, room is 5 and a longer text
  // adds its first five characters.
  std::size_t room = MaxLength - s_.size();
  s_.append(other.s_, 0, other.s_.size() < room ? other.s_.size() : room);
  return *this;
}

Text& Text::operator+=(char c) {
  if (s_.size() < MaxLength) s_.push_back(c);
  return *this;
}

Text Text::Left(std::size_t n) const { return Text(s_.substr(0, n)); }

// substr throws for a position past the end, so that case is answered here.
Text Text::From(std::size_t pos) const { return pos >= s_.size() ? Text() : Text(s_.substr(pos)); }

uint8_t UpperChar(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

uint8_t LowerChar(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

Text UpperString(const Text& s) {
  Text out;
  for (std::size_t i = 0; i < s.size(); ++i) out += char(UpperChar(s[i]));
  return out;
}

std::string LowerAscii(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) out += char(LowerChar(uint8_t(c)));
  return out;
}

Text IntToStr(int64_t value) { return Text(std::to_string(value)); }

static int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int32_t StrToInt(const Text& s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= n) return 0;
  if (s[i] == '$') {
    // Hexadecimal fills the 32 bits, so $FFFFFFFF reads as -1.
    ++i;
    if (i >= n) return 0;
    uint64_t v = 0;
    for (; i < n; ++i) {
      int d = HexDigit(s[i]);
      if (d < 0) return 0;
      v = v * 16 + uint64_t(d);
      // Tested after each digit, so v cannot overflow 64 bits however long the text.
      if (v > 0xFFFFFFFFull) return 0;
    }
    uint32_t bits = uint32_t(v);
    // Unsigned negation wraps: -$1 becomes 0xFFFFFFFF, read as -1.
    if (negative) bits = 0u - bits;
    return int32_t(bits);
  }
  int64_t v = 0;
  for (; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return 0;  // out of range counts as no number
  }
  if (negative) v = -v;
  // The loop lets 2147483648 through so that -2147483648 can be read; without the minus it is
  // refused here.
  if (v > 2147483647LL) return 0;
  return int32_t(v);
}

}  // namespace slangor

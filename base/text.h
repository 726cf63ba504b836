// Text: the door's string, at most 255 single-byte characters (code page 437).
// Every way of building one cuts the result at 255, appended line ends included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace slangor {

class Text {
 public:
  static constexpr std::size_t MaxLength = 255;

  Text() = default;
  Text(const char* s);         // NOLINT: texts are written as literals
  Text(const std::string& s);  // NOLINT
  Text(const char* data, std::size_t length);

  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  uint8_t operator[](std::size_t i) const { return static_cast<uint8_t>(s_[i]); }
  const std::string& str() const { return s_; }
  const char* c_str() const { return s_.c_str(); }

  // Appends as much as fits within 255 characters.
  Text& operator+=(const Text& other);
  Text& operator+=(char c);
  void PopBack() { s_.pop_back(); }
  void Clear() { s_.clear(); }
  // Becomes the first 255 of the length characters, keeping its storage.
  void Assign(const char* data, std::size_t length) {
    s_.assign(data, length < MaxLength ? length : MaxLength);
  }
  // The first n characters (n beyond the length gives the whole text).
  Text Left(std::size_t n) const;
  // The characters from index pos on.
  Text From(std::size_t pos) const;
  bool Contains(const Text& needle) const { return s_.find(needle.s_) != std::string::npos; }

  friend bool operator==(const Text& a, const Text& b) { return a.s_ == b.s_; }
  friend bool operator!=(const Text& a, const Text& b) { return a.s_ != b.s_; }
  friend Text operator+(Text a, const Text& b) { return a += b; }

 private:
  std::string s_;
};

// ASCII a-z to upper case; every other byte unchanged.
uint8_t UpperChar(uint8_t c);
// ASCII A-Z to lower case; every other byte unchanged.
uint8_t LowerChar(uint8_t c);
Text UpperString(const Text& s);
// LowerChar over a whole string of any length (a setting's value).
std::string LowerAscii(const std::string& s);
// Decimal text without leading zeros or blanks.
Text IntToStr(int64_t value);
// The number after leading blanks: optional sign, then decimal digits or "$"
// and hexadecimal digits. An empty text, or any other character, gives 0.
int32_t StrToInt(const Text& s);

}  // namespace slangor

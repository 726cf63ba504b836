// The caller's UTF-8 stream as plainly as it can be made, one byte at a
// time: the yardstick for the encoder the door runs (base/cp437.h), which
// copies plain text in bulk.
#pragma once

#include <cstdint>
#include <string>

#include "base/cp437.h"

namespace slangor {

inline std::string ReferenceEncode(const std::string& in) {
  enum { Text, Escape, Sequence } phase = Text;
  std::string out;
  for (char ch : in) {
    const uint8_t b = uint8_t(ch);
    if (phase == Escape) {
      phase = b == '[' ? Sequence : Text;
      out += ch;
    } else if (phase == Sequence) {
      if (b >= 0x40 && b <= 0x7E) phase = Text;
      out += ch;
    } else if (b < 0x80) {
      if (b == 0x1B) phase = Escape;
      out += ch;
    } else {
      const uint32_t c = Cp437Unicode[b];
      if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
      } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
      }
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace slangor

#include "base/cp437.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace slangor {

// Defined constexpr so that the UTF-8 forms below are made from it when
// the program is built.
// Sixteen a row, as the code page is drawn.
// clang-format off
extern constexpr char16_t Cp437Unicode[256] = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
    u' ', u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
    u'`', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'~', u'\u2302',
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};
// clang-format on

int Cp437FromUnicode(uint32_t character) {
  if (character < 0x80) return int(character);
  for (int b = 0x80; b < 256; ++b)
    if (Cp437Unicode[b] == character) return b;
  return -1;
}

std::size_t AppendUtf8(uint32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = uint8_t(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = uint8_t(0xC0 | (c >> 6));
    out[1] = uint8_t(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = uint8_t(0xE0 | (c >> 12));
  out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
  out[2] = uint8_t(0x80 | (c & 0x3F));
  return 3;
}

namespace {

constexpr uint8_t kEscape = 0x1B;

// The UTF-8 form of each byte of 128-255: its bytes (two or three) and
// their count.
struct Utf8Forms {
  uint8_t Bytes[128][3] = {};
  uint8_t Length[128] = {};
  constexpr Utf8Forms() {
    for (int b = 0x80; b < 0x100; ++b) {
      const uint32_t c = Cp437Unicode[b];
      uint8_t* out = Bytes[b - 0x80];
      if (c < 0x800) {
        out[0] = uint8_t(0xC0 | (c >> 6));
        out[1] = uint8_t(0x80 | (c & 0x3F));
        Length[b - 0x80] = 2;
      } else {
        out[0] = uint8_t(0xE0 | (c >> 12));
        out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (c & 0x3F));
        Length[b - 0x80] = 3;
      }
    }
  }
};
constexpr Utf8Forms kUtf8Forms;
static_assert(kUtf8Forms.Length[0xC4 - 0x80] == 3 && kUtf8Forms.Length[0xFA - 0x80] == 2,
              "every byte of the high half is a character of two or three bytes");

// How many bytes from i on are plain text that passes as it is: below 128
// and no ESC. The text between two colour codes is all of that, so it is
// looked at (and, with SSE2, copied) sixteen bytes at a time; out has room
// for three bytes a byte of in, so a whole sixteen always fits.
std::size_t CopyPlain(const uint8_t* in, std::size_t i, std::size_t n, uint8_t* out) {
  const std::size_t from = i;
#if defined(__SSE2__)
  const __m128i escape = _mm_set1_epi8(char(kEscape));
  for (; i + 16 <= n; i += 16) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (i - from)), sixteen);
    // The high bit of a byte of 128-255, and a byte equal to ESC.
    const unsigned stop = unsigned(_mm_movemask_epi8(sixteen)) |
                          unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, escape)));
    if (stop != 0) return i - from + std::size_t(__builtin_ctz(stop));
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  for (; i + 8 <= n; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, in + i, sizeof eight);
    // A high bit set, or a byte that is zero once XORed with ESC (the
    // usual test for a zero byte, exact on whether there is one).
    const uint64_t other = eight ^ (kOnes * kEscape);
    if (((eight | ((other - kOnes) & ~other)) & kHighs) != 0) break;
    std::memcpy(out + (i - from), in + i, sizeof eight);
  }
#endif
  for (; i < n && in[i] < 0x80 && in[i] != kEscape; ++i) out[i - from] = in[i];
  return i - from;
}

}  // namespace

std::size_t Utf8Encoder::Encode(const uint8_t* in, std::size_t n, uint8_t* out) {
  std::size_t m = 0;
  std::size_t i = 0;
  while (i < n) {
    if (phase == Phase::Text) {
      const std::size_t plain = CopyPlain(in, i, n, out + m);
      i += plain;
      m += plain;
      if (i == n) break;
      if (in[i] == kEscape) {
        phase = Phase::Escape;
        out[m++] = in[i++];
        continue;
      }
      // A run of characters of the high half (a box, a bar of blocks).
      // Three bytes are written for each and the count kept: a shorter
      // form leaves its third byte to be written over.
      do {
        const uint8_t high = uint8_t(in[i++] - 0x80);
        const uint8_t* form = kUtf8Forms.Bytes[high];
        out[m] = form[0];
        out[m + 1] = form[1];
        out[m + 2] = form[2];
        m += kUtf8Forms.Length[high];
      } while (i < n && in[i] >= 0x80);
      continue;
    }
    const uint8_t b = in[i++];
    out[m++] = b;
    if (phase == Phase::Escape) {
      // ESC [ opens a control sequence; ESC and any other byte is whole.
      phase = b == '[' ? Phase::Sequence : Phase::Text;
    } else if (b >= 0x40 && b <= 0x7E) {
      // Parameters and intermediates (0x20-0x3F) until the final byte.
      phase = Phase::Text;
    }
  }
  return m;
}

int Utf8KeyDecoder::Take(uint8_t b) {
  if (owed > 0 && (b & 0xC0) == 0x80) {
    character = (character << 6) | (b & 0x3F);
    if (--owed > 0) return MoreWanted;
    if (character < least || (character >= 0xD800 && character <= 0xDFFF)) return NoKey;
    const int key = Cp437FromUnicode(character);
    return key >= 0 ? key : NoKey;
  }
  // Anything else ends a character that was under way: what came of it is
  // dropped, and this byte starts afresh.
  owed = 0;
  if (b < 0x80) return b;
  if ((b & 0xE0) == 0xC0) {
    character = b & 0x1F;
    owed = 1;
    least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    character = b & 0x0F;
    owed = 2;
    least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    character = b & 0x07;
    owed = 3;
    least = 0x10000;
  } else {
    // A continuation byte with no start, or a byte UTF-8 never uses.
    return NoKey;
  }
  return MoreWanted;
}

}  // namespace slangor

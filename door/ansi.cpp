#include "door/ansi.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "door/door_state.h"
#include "platform/console.h"

namespace slangor {

using namespace platform;

namespace {

void AnsiEndSequence() {
  Door.Ansi.State = AnsiNormal;
  Door.Ansi.ParamText.Clear();
}

// Reads the numbers off the parameter text in order, by index, without
// copying it. Digits beyond 32767 saturate, so a huge number can neither
// overflow nor wrap into a valid position.
class ParamReader {
 public:
  ParamReader(const uint8_t* text, std::size_t size) : text_(text), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  // The next number (an empty field reads as 0); the text after the ";"
  // that ends it is what remains.
  int16_t AnsiTakeParam() {
    int32_t value = 0;
    while (pos_ < size_ && text_[pos_] != ';') {
      value = value * 10 + (text_[pos_] - '0');
      if (value > 32767) value = 32767;
      ++pos_;
    }
    if (pos_ < size_) ++pos_;
    return int16_t(value);
  }

 private:
  const uint8_t* text_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

int AtLeastOne(int n) { return n == 0 ? 1 : n; }

void SetAttributes(ParamReader& params) {
  while (!params.Empty()) {
    int n = params.AnsiTakeParam();
    uint8_t a = ConsoleAttr();
    // ANSI colour order to the PC's three colour bits.
    static const uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (n == 0) {
      a = 7;
    } else if (n == 1) {
      a |= 0x08;
    } else if (n == 5) {
      a |= 0x80;
    } else if (n == 7) {
      a &= uint8_t(~0x08);
      a = uint8_t((a & 0x80) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
    } else if (n >= 30 && n <= 37) {
      a = uint8_t((a & 0xF8) | kAnsiToPc[n - 30]);
    } else if (n >= 40 && n <= 47) {
      a = uint8_t((a & 0x8F) | (kAnsiToPc[n - 40] << 4));
    }
    SetConsoleAttr(a);
  }
}

// The bytes that end a run of ordinary characters.
struct StopTable {
  bool Is[256] = {};
  constexpr StopTable() : Is() {
    Is[27] = Is[9] = Is[12] = true;
    // The screen's own controls end a run too, so that a run holds
    // printable characters only.
    Is[7] = Is[8] = Is[10] = Is[13] = true;
  }
};
constexpr StopTable kAnsiStops;

// The first byte below 32 from i on, or n. Every byte that ends a run is
// below 32; plain text has none, so it is passed over many bytes at a time.
std::size_t NextBelow32(const uint8_t* data, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi8(31);
  while (i + 16 <= n) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // A byte is below 32 when its unsigned minimum with 31 is itself.
    const int below = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(sixteen, top), sixteen));
    if (below != 0) return i + std::size_t(__builtin_ctz(unsigned(below)));
    i += 16;
  }
  if (i < n && n >= 16) {
    // The last sixteen bytes, less those before i already passed over.
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + n - 16));
    const unsigned below =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(sixteen, top), sixteen))) >>
        (i - (n - 16));
    return below != 0 ? i + std::size_t(__builtin_ctz(below)) : n;
  }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  while (i + 8 <= n) {
    uint64_t eight;
    std::memcpy(&eight, data + i, sizeof eight);
    // The lowest high bit set marks the first byte below 32 exactly (the
    // subtraction borrows only from a byte that is); bytes after it may be
    // marked wrongly, which does not matter.
    const uint64_t below = (eight - 32 * kOnes) & ~eight & kHighs;
    if (below != 0) return i + std::size_t(__builtin_ctzll(below) / 8);
    i += 8;
  }
#endif
  while (i < n && data[i] >= 32) ++i;
  return i;
}

// Where the run of ordinary characters from i ends: at a stop, or at n. A
// byte below 32 that is no stop draws as a glyph and stays in the run.
std::size_t EndOfOrdinaryRun(const uint8_t* data, std::size_t i, std::size_t n) {
  for (;;) {
    i = NextBelow32(data, i, n);
    if (i == n || kAnsiStops.Is[data[i]]) return i;
    ++i;
  }
}

// The bytes the screen itself acts on (BEL, BS, LF, CR).
bool IsScreenControl(uint8_t c) { return c == 7 || c == 8 || c == 10 || c == 13; }

bool IsParamChar(uint8_t c) { return (c >= '0' && c <= '9') || c == ';'; }

// Carries out the final character c of a sequence with the given parameter text.
void AnsiHandleFinal(uint8_t c, const uint8_t* paramText, std::size_t paramSize) {
  ParamReader params(paramText, paramSize);
  switch (c) {
    case 'H':
    case 'f': {
      int row = AtLeastOne(params.AnsiTakeParam());
      int col = AtLeastOne(params.AnsiTakeParam());
      ConsoleGoto(col, row);
      break;
    }
    case 'A': {
      int row = ConsoleRow() - AtLeastOne(params.AnsiTakeParam());
      ConsoleGoto(ConsoleCol(), row < 1 ? 1 : row);
      break;
    }
    case 'B': ConsoleGoto(ConsoleCol(), ConsoleRow() + AtLeastOne(params.AnsiTakeParam())); break;
    case 'C': {
      int col = ConsoleCol() + AtLeastOne(params.AnsiTakeParam());
      ConsoleGoto(col > 80 ? 80 : col, ConsoleRow());
      break;
    }
    case 'D': {
      int col = ConsoleCol() - AtLeastOne(params.AnsiTakeParam());
      ConsoleGoto(col < 1 ? 1 : col, ConsoleRow());
      break;
    }
    case 'J': ConsoleClear(); break;
    case 'K': ConsoleClearEol(); break;
    case 'm': SetAttributes(params); break;
    case 's':
      Door.Ansi.SavedCol = uint8_t(ConsoleCol());
      Door.Ansi.SavedRow = uint8_t(ConsoleRow());
      break;
    case 'u': ConsoleGoto(Door.Ansi.SavedCol, Door.Ansi.SavedRow); break;
    default: break;
  }
}

void AnsiFinal(uint8_t c) {
  if (IsParamChar(c)) {
    Door.Ansi.ParamText += char(c);  // past 255 characters the text keeps its first 255
    return;
  }
  AnsiHandleFinal(c, reinterpret_cast<const uint8_t*>(Door.Ansi.ParamText.c_str()),
                  Door.Ansi.ParamText.size());
  AnsiEndSequence();
}

// A whole sequence at data (ESC, "[", parameters, final) within the n bytes:
// carried out at once; returns its length, or 0 when it does not end within
// them (or its parameters would need cutting), to be taken byte by byte.
std::size_t AnsiWholeSequence(const uint8_t* data, std::size_t n) {
  if (n < 3 || data[0] != 27 || data[1] != '[') return 0;
  std::size_t end = 2;
  while (end < n && IsParamChar(data[end])) ++end;
  if (end == n || end - 2 > Text::MaxLength) return 0;
  AnsiHandleFinal(data[end], data + 2, end - 2);
  return end + 1;
}

}  // namespace

void LocalAnsiWrite(const uint8_t* data, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (Door.Ansi.State == AnsiNormal) {
      // Ordinary characters go to the screen as one run, and a colour
      // sequence is read as a whole.
      const std::size_t end = EndOfOrdinaryRun(data, i, n);
      if (end > i) {
        ConsolePutPrintable(data + i, end - i);
        i = end;
        continue;
      }
      // The line ends between a page's lines: straight to the screen.
      if (IsScreenControl(data[i])) {
        ConsolePutChar(data[i]);
        ++i;
        continue;
      }
      const std::size_t whole = AnsiWholeSequence(data + i, n - i);
      if (whole > 0) {
        i += whole;
        continue;
      }
    }
    LocalAnsiWrite(data[i]);
    ++i;
  }
}

void LocalAnsiWrite(uint8_t c) {
  switch (Door.Ansi.State) {
    case AnsiNormal:
      if (c == 27) {
        Door.Ansi.State = AnsiEscape;
      } else if (c == 9) {
        ConsoleGoto(ConsoleCol() + 8, ConsoleRow());
      } else if (c == 12) {
        ConsoleClear();
      } else {
        ConsolePutChar(c);
      }
      break;
    case AnsiEscape:
      if (c == '[') {
        Door.Ansi.State = AnsiParams;
        Door.Ansi.ParamText.Clear();
      } else {
        Door.Ansi.State = AnsiNormal;
      }
      break;
    default: AnsiFinal(c); break;
  }
}

}  // namespace slangor

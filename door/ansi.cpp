#include "door/ansi.h"

#include "platform/console.h"

namespace slangor {

using namespace platform;

AnsiInterpreterState Ansi;

namespace {

void AnsiEndSequence() {
  Ansi.State = AnsiNormal;
  Ansi.ParamText.Clear();
}

// Reads the numbers off the parameter text in order, by index, without
// copying it. Digits beyond 32767 saturate, so a huge number can neither
// overflow nor wrap into a valid position.
class ParamReader {
 public:
  explicit ParamReader(const Text& text) : text_(text) {}
  bool Empty() const { return pos_ >= text_.size(); }
  // The next number (an empty field reads as 0); the text after the ";"
  // that ends it is what remains.
  int16_t AnsiTakeParam() {
    int32_t value = 0;
    while (pos_ < text_.size() && text_[pos_] != ';') {
      value = value * 10 + (text_[pos_] - '0');
      if (value > 32767) value = 32767;
      ++pos_;
    }
    if (pos_ < text_.size()) ++pos_;
    return int16_t(value);
  }

 private:
  const Text& text_;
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

void AnsiFinal(uint8_t c) {
  if ((c >= '0' && c <= '9') || c == ';') {
    Ansi.ParamText += char(c);  // past 255 characters the text keeps its first 255
    return;
  }
  ParamReader params(Ansi.ParamText);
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
    case 'B':
      ConsoleGoto(ConsoleCol(), ConsoleRow() + AtLeastOne(params.AnsiTakeParam()));
      break;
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
    case 'J':
      ConsoleClear();
      break;
    case 'K':
      ConsoleClearEol();
      break;
    case 'm':
      SetAttributes(params);
      break;
    case 's':
      Ansi.SavedCol = uint8_t(ConsoleCol());
      Ansi.SavedRow = uint8_t(ConsoleRow());
      break;
    case 'u':
      ConsoleGoto(Ansi.SavedCol, Ansi.SavedRow);
      break;
    default:
      break;
  }
  AnsiEndSequence();
}

}  // namespace

void LocalAnsiWrite(const uint8_t* data, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (Ansi.State == AnsiNormal) {
      // Ordinary characters go to the screen as one run.
      std::size_t end = i;
      while (end < n && data[end] != 27 && data[end] != 9 && data[end] != 12) ++end;
      if (end > i) {
        ConsolePutText(data + i, end - i);
        i = end;
        continue;
      }
    }
    LocalAnsiWrite(data[i]);
    ++i;
  }
}

void LocalAnsiWrite(uint8_t c) {
  switch (Ansi.State) {
    case AnsiNormal:
      if (c == 27) {
        Ansi.State = AnsiEscape;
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
        Ansi.State = AnsiParams;
        Ansi.ParamText.Clear();
      } else {
        Ansi.State = AnsiNormal;
      }
      break;
    default:
      AnsiFinal(c);
      break;
  }
}

}  // namespace slangor

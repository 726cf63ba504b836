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

// Reads one number off the parameter text. Digits beyond 32767 saturate, so a
// huge number can neither overflow nor wrap into a valid position.
int16_t AnsiTakeParam() {
  const Text& p = Ansi.ParamText;
  std::size_t end = 0;
  while (end < p.size() && p[end] != ';') ++end;
  int32_t value = 0;
  for (std::size_t i = 0; i < end; ++i) {
    value = value * 10 + (p[i] - '0');
    if (value > 32767) value = 32767;
  }
  Ansi.ParamText = end < p.size() ? p.From(end + 1) : Text();
  return int16_t(value);
}

int AtLeastOne(int n) { return n == 0 ? 1 : n; }

void SetAttributes() {
  while (!Ansi.ParamText.empty()) {
    int n = AnsiTakeParam();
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
  switch (c) {
    case 'H':
    case 'f': {
      int row = AtLeastOne(AnsiTakeParam());
      int col = AtLeastOne(AnsiTakeParam());
      ConsoleGoto(col, row);
      break;
    }
    case 'A': {
      int row = ConsoleRow() - AtLeastOne(AnsiTakeParam());
      ConsoleGoto(ConsoleCol(), row < 1 ? 1 : row);
      break;
    }
    case 'B':
      ConsoleGoto(ConsoleCol(), ConsoleRow() + AtLeastOne(AnsiTakeParam()));
      break;
    case 'C': {
      int col = ConsoleCol() + AtLeastOne(AnsiTakeParam());
      ConsoleGoto(col > 80 ? 80 : col, ConsoleRow());
      break;
    }
    case 'D': {
      int col = ConsoleCol() - AtLeastOne(AnsiTakeParam());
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
      SetAttributes();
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

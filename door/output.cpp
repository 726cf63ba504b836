#include "door/output.h"

#include "comm/channel.h"
#include "door/ansi.h"
#include "door/caller.h"
#include "platform/console.h"

namespace slangor {

namespace {

const char* const kForeground[16] = {
    "\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m", "\x1b[0;35m",
    "\x1b[0;33m", "\x1b[0;37m", "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m"};
const char* const kBackground[8] = {"\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
                                    "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};

void SendByte(uint8_t c) {
  LocalAnsiWrite(c);
  if (!Caller.IsLocal && Channel) Channel->SendChar(c);
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

void SendText(const Text& text) {
  for (std::size_t i = 0; i < text.size(); ++i) SendByte(text[i]);
}

void SendLine(const Text& text) { SendText(text + Text("\r\n")); }

void PrintText(const Text& text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (text[i] == '|' && i + 2 < n) {
      uint8_t fg = platform::ConsoleAttr() & 15;
      uint8_t bg = (platform::ConsoleAttr() >> 4) & 7;
      uint8_t a = text[i + 1], b = text[i + 2];
      int number = (IsDigit(a) && IsDigit(b)) ? (a - '0') * 10 + (b - '0') : -1;
      if (number >= 0 && number <= 15) {
        SetColour(uint8_t(number), bg);
      } else if (number >= 16 && number <= 23) {
        SetColour(fg, uint8_t(number - 16));
      } else if (a == 'C' && b == 'L') {
        ClearScreen();
      } else if (a == 'C' && b == 'R') {
        SendLine(Text());
      } else {
        // No code: the bar is text, and the two characters after it are
        // looked at again, so a bar among them can start a code.
        SendText("|");
        ++i;
        continue;
      }
      i += 3;
      continue;
    }
    SendByte(text[i]);
    ++i;
  }
}

void PrintLine(const Text& text) { PrintText(text + Text("\r\n")); }

void ClearScreen() {
  platform::ConsoleClear();
  if (!Caller.IsLocal) SendText("\x0c");
}

void SetColour(uint8_t fg, uint8_t bg) {
  if (Caller.Emulation != 1) return;
  if (fg <= 15) SendText(kForeground[fg]);
  if (bg <= 7) SendText(kBackground[bg]);
}

void MoveCursor(uint8_t x, uint8_t y) {
  if (Caller.Emulation != 1) return;
  SendText(Text("\x1b[") + IntToStr(y) + ";" + IntToStr(x) + "H");
}

void EraseChars(uint8_t n) {
  for (int i = 0; i < n; ++i) SendText("\b \b");
}

}  // namespace slangor

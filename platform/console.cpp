#include "platform/console.h"

#include "platform/clock.h"

namespace slangor::platform {

namespace {
HeadlessConsole fallbackConsole;
Console* installed = &fallbackConsole;
}  // namespace

void InstallConsole(Console* console) { installed = console ? console : &fallbackConsole; }
Console& ActiveConsole() { return *installed; }

void ConsoleWindow(int left, int top, int right, int bottom) {
  installed->Screen().Window(left, top, right, bottom);
}
void ConsoleGoto(int col, int row) { installed->Screen().Goto(col, row); }
int ConsoleCol() { return installed->Screen().Col(); }
int ConsoleRow() { return installed->Screen().Row(); }
void ConsoleClear() { installed->Screen().Clear(); }
void ConsoleClearEol() { installed->Screen().ClearEol(); }
void ConsolePutChar(uint8_t c) { installed->Screen().PutChar(c); }
void ConsolePutText(const uint8_t* text, std::size_t n) { installed->Screen().PutText(text, n); }
void ConsolePutPrintable(const uint8_t* text, std::size_t n) {
  installed->Screen().PutPrintable(text, n);
}
bool ConsoleKeyWaiting() { return installed->KeyWaiting(); }
int ConsoleKeyboardHandle() { return installed->KeyboardHandle(); }
uint8_t ConsoleReadKey() { return installed->ReadKey(); }
uint8_t ConsoleAttr() { return installed->Screen().Attr(); }
void SetConsoleAttr(uint8_t attr) { installed->Screen().SetAttr(attr); }
void ConsoleTextColour(uint8_t colour) {
  SetConsoleAttr(uint8_t((ConsoleAttr() & 0xF0) | (colour & 0x0F)));
}
Cell ConsoleReadCell(int col, int row) { return installed->Screen().ReadCell(col, row); }
void ConsoleWriteCell(int col, int row, Cell cell) {
  installed->Screen().WriteCell(col, row, cell);
}
void ConsolePresent() { installed->Present(); }
void ConsoleShutdown() { installed->Shutdown(); }
bool ConsoleHandOverTerminal() { return installed->HandOverTerminal(); }
void ConsoleTakeBackTerminal() { installed->TakeBackTerminal(); }

void ConsoleWrite(const std::string& text) {
  for (char c : text) ConsolePutChar(uint8_t(c));
}

void ConsoleWriteLine(const std::string& text) {
  ConsoleWrite(text);
  ConsolePutChar(13);
  ConsolePutChar(10);
}

std::string ConsoleReadLine(std::size_t maxLength) {
  std::string line;
  for (;;) {
    if (!ConsoleKeyWaiting()) {
      // A console without a keyboard never sends Enter: do not wait for it.
      if (!installed->HasKeyboard()) return line;
      ConsolePresent();
      SleepMs(5);
      continue;
    }
    uint8_t key = ConsoleReadKey();
    if (key == 0) {
      ConsoleReadKey();  // extended keys play no part in line input
      continue;
    }
    if (key == 13) break;
    if (key == 8) {
      if (!line.empty()) {
        line.pop_back();
        ConsolePutChar(8);
        ConsolePutChar(' ');
        ConsolePutChar(8);
      }
      continue;
    }
    if (key < 32 || line.size() >= maxLength) continue;
    line.push_back(char(key));
    ConsolePutChar(key);
  }
  ConsolePutChar(13);
  ConsolePutChar(10);
  return line;
}

}  // namespace slangor::platform

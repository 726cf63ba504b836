#include "platform/console.h"

#include "platform/clock.h"
#include "platform/process.h"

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
bool ConsoleTerminalLost() { return installed->TerminalLost(); }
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
  // A keyboard that cannot be waited on is looked at again this soon.
  constexpr uint32_t kPollMs = 5;
  // A wait on the keyboard ends at a key, a signal or a terminal that went
  // away; the bound is for whatever else might ask for the end meanwhile.
  constexpr uint32_t kEventWaitMs = 1000;
  std::string line;
  for (;;) {
    // The line may be all there is to the wait (the local login): a hang-up,
    // a terminate or the sysop's terminal going away must end it as any
    // other wait of the call ends. Whatever is said about the end comes on
    // a line of its own.
    if (PendingEndRequest() != EndRequest::None) break;
    if (!ConsoleKeyWaiting()) {
      if (installed->TerminalLost()) break;
      // A console without a keyboard never sends Enter: do not wait for it.
      if (!installed->HasKeyboard()) return line;
      ConsolePresent();
      WakeSources sources;
      sources.Keyboard = ConsoleKeyboardHandle();
      WaitForEvent(sources.Keyboard >= 0 ? kEventWaitMs : kPollMs, sources);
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

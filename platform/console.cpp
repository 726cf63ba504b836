#include "platform/console.h"

#include "platform/clock.h"
#include "platform/process.h"

namespace slangor::platform {

namespace {
HeadlessConsole fallbackConsole;
}  // namespace

Console* detail::installedConsole = &fallbackConsole;
using detail::installedConsole;

void InstallConsole(Console* console) { installedConsole = console ? console : &fallbackConsole; }
Console& ActiveConsole() { return *installedConsole; }

void ConsoleWindow(int left, int top, int right, int bottom) {
  installedConsole->Screen().Window(left, top, right, bottom);
}
void ConsoleGoto(int col, int row) { installedConsole->Screen().Goto(col, row); }
int ConsoleCol() { return installedConsole->Screen().Col(); }
int ConsoleRow() { return installedConsole->Screen().Row(); }
void ConsoleClear() { installedConsole->Screen().Clear(); }
void ConsoleClearEol() { installedConsole->Screen().ClearEol(); }
void ConsolePutText(const uint8_t* text, std::size_t n) {
  installedConsole->Screen().PutText(text, n);
}
bool ConsoleKeyWaiting() { return installedConsole->KeyWaiting(); }
int ConsoleKeyboardHandle() { return installedConsole->KeyboardHandle(); }
bool ConsoleTerminalLost() { return installedConsole->TerminalLost(); }
uint8_t ConsoleReadKey() { return installedConsole->ReadKey(); }
void ConsoleTextColour(uint8_t colour) {
  SetConsoleAttr(uint8_t((ConsoleAttr() & 0xF0) | (colour & 0x0F)));
}
Cell ConsoleReadCell(int col, int row) { return installedConsole->Screen().ReadCell(col, row); }
void ConsoleWriteCell(int col, int row, Cell cell) {
  installedConsole->Screen().WriteCell(col, row, cell);
}
void ConsolePresent() { installedConsole->Present(); }
void ConsoleShutdown() { installedConsole->Shutdown(); }
bool ConsoleHandOverTerminal() { return installedConsole->HandOverTerminal(); }
void ConsoleTakeBackTerminal() { installedConsole->TakeBackTerminal(); }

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
      if (installedConsole->TerminalLost()) break;
      // A console without a keyboard never sends Enter: do not wait for it.
      if (!installedConsole->HasKeyboard()) return line;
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

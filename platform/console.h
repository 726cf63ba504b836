// The local console: the screen model, the keyboard and whatever draws the
// model (a terminal, or nothing when the door runs headless). The door uses
// only the Console* operations below; one console is installed at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/screen_model.h"

namespace slangor::platform {

class Console {
 public:
  virtual ~Console() = default;
  ScreenModel& Screen() { return screen_; }
  // A local key is waiting.
  virtual bool KeyWaiting() = 0;
  // One byte of a key; an extended key is 0 followed by its scan code.
  virtual uint8_t ReadKey() = 0;
  // Brings the display up to date with the model (cheap when nothing changed).
  virtual void Present() {}
  // Gives the terminal back as it was found; the model stays.
  virtual void Shutdown() {}
  // From now on nothing is drawn and no key is read, e.g. because the
  // terminal is the caller's own connection.
  virtual void GoHeadless() {}
  // False when no local key can ever arrive.
  virtual bool HasKeyboard() const { return true; }
  // True once the terminal the console drew on went away during the call
  // (closed, hung up): the console is headless from then on. A console that
  // never had a terminal, or gave it up by GoHeadless, has lost nothing.
  virtual bool TerminalLost() const { return false; }
  // A descriptor that becomes readable when a key arrives, for waits that
  // also watch the caller; -1 when there is none to watch.
  virtual int KeyboardHandle() const { return -1; }
  // Lends the terminal to another program (the sysop's shell) in its normal
  // mode, showing the model as it stands; false when there is no terminal
  // to lend. TakeBackTerminal ends the loan and draws the model afresh.
  virtual bool HandOverTerminal() { return HasKeyboard(); }
  virtual void TakeBackTerminal() {}

 protected:
  ScreenModel screen_;
};

// A console that reads its keyboard in bursts (a terminal's escape
// sequences, a console's input records) and hands the bytes out one by one.
class BufferedConsole : public Console {
 public:
  bool KeyWaiting() override {
    if (!pending_.empty()) return true;
    if (!Start()) return false;
    Poll();
    return !pending_.empty();
  }
  uint8_t ReadKey() override {
    if (pending_.empty() && Start()) Poll();
    if (pending_.empty()) return 0;
    const uint8_t b = pending_.front();
    pending_.pop_front();
    return b;
  }

 protected:
  // Takes the display and keyboard over on first use; false when there are none.
  virtual bool Start() = 0;
  // Reads what the keyboard has, without waiting, into the pending bytes.
  virtual void Poll() = 0;
  void Push(uint8_t b) { pending_.push_back(b); }
  void PushExtended(uint8_t scan) {
    pending_.push_back(0);
    pending_.push_back(scan);
  }
  std::deque<uint8_t> pending_;
};

// A console with no display and no keyboard: the model is kept, no key arrives.
class HeadlessConsole : public Console {
 public:
  bool KeyWaiting() override { return false; }
  uint8_t ReadKey() override { return 0; }
  bool HasKeyboard() const override { return false; }
};

// The console of the controlling terminal; it runs headless when standard
// input or output is not a terminal.
Console* CreateTerminalConsole();

void InstallConsole(Console* console);
Console& ActiveConsole();

namespace detail {
// The installed console, never null. The operations defined here in the
// header run for every run of text, line end and colour code of a page,
// so they cost no call of their own.
extern Console* installedConsole;
}  // namespace detail

void ConsoleWindow(int left, int top, int right, int bottom);
void ConsoleGoto(int col, int row);
int ConsoleCol();
int ConsoleRow();
void ConsoleClear();
void ConsoleClearEol();
inline void ConsolePutChar(uint8_t c) { detail::installedConsole->Screen().PutChar(c); }
// ConsolePutChar(13), then ConsolePutChar(10).
inline void ConsoleNewLine() { detail::installedConsole->Screen().NewLine(); }
// Puts n characters as ConsolePutChar would, one after the other.
void ConsolePutText(const uint8_t* text, std::size_t n);
// The same for n characters none of which is a control (BEL, BS, LF, CR).
inline void ConsolePutPrintable(const uint8_t* text, std::size_t n) {
  detail::installedConsole->Screen().PutPrintable(text, n);
}
bool ConsoleKeyWaiting();
int ConsoleKeyboardHandle();
bool ConsoleTerminalLost();
uint8_t ConsoleReadKey();
inline uint8_t ConsoleAttr() { return detail::installedConsole->Screen().Attr(); }
inline void SetConsoleAttr(uint8_t attr) { detail::installedConsole->Screen().SetAttr(attr); }
// Sets the foreground colour 0-15 and keeps the background.
void ConsoleTextColour(uint8_t colour);
Cell ConsoleReadCell(int col, int row);
void ConsoleWriteCell(int col, int row, Cell cell);
void ConsolePresent();
void ConsoleShutdown();
bool ConsoleHandOverTerminal();
void ConsoleTakeBackTerminal();
// Ordinary text output on the local console: the characters, then CR LF.
void ConsoleWrite(const std::string& text);
void ConsoleWriteLine(const std::string& text);
// Reads one line from the local keyboard with echo and backspace editing;
// waits for Enter. Gives the empty line at once on a console with no keyboard,
// and the line as typed so far once a request to end is pending or the
// terminal is lost: the caller looks at which it was.
std::string ConsoleReadLine(std::size_t maxLength);

}  // namespace slangor::platform

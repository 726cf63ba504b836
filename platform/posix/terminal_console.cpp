// The Linux console: the screen model drawn on the controlling terminal with
// ncurses (wide-character build), code page 437 shown as Unicode, and the
// keyboard read as PC keys. The terminal is taken over only when the door
// first draws or reads a key, so usage lines and start-up errors printed
// before that stay ordinary output.
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>

#include "base/cp437.h"
#include "platform/console.h"
#include "platform/process.h"

namespace slangor::platform {

namespace {

// Code page 437 as Unicode, the table the caller's UTF-8 stream is made
// with too; the control codes show as the PC's glyphs.
const char16_t* const kCp437 = Cp437Unicode;

// PC colour number (0-7) to the curses colour of the same look.
const short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The PC scan codes of Alt with a letter, a to z.
const uint8_t kAltLetter[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

class TerminalConsole : public BufferedConsole {
 public:
  TerminalConsole() {
    headless_ = !(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO));
    // With no terminal nothing will ever show the cells.
    if (headless_) screen_.DropCells();
  }
  ~TerminalConsole() override { Shutdown(); }

  bool HasKeyboard() const override { return !headless_; }
  int KeyboardHandle() const override { return started_ ? STDIN_FILENO : -1; }
  bool TerminalLost() const override { return lost_; }

  void Present() override {
    if (!Start()) return;
    const ScreenModel& s = screen_;
    bool cursorMoved = s.AbsoluteCol() != shownCol_ || s.AbsoluteRow() != shownRow_;
    if (s.Generation() == shownGeneration_ && !cursorMoved && s.Bells() == shownBells_) return;
    if (TerminalGone()) {
      Abandon();
      return;
    }
    if (s.Generation() != shownGeneration_) {
      for (int row = 1; row <= ScreenModel::Rows; ++row) {
        const Cell* cells = s.RowCells(row);
        for (int col = 1; col <= ScreenModel::Columns; ++col) DrawCell(col, row, cells[col - 1]);
      }
    }
    if (s.Bells() != shownBells_) beep();
    move(s.AbsoluteRow() - 1, s.AbsoluteCol() - 1);
    errno = 0;
    if (refresh() == ERR && errno == EIO) {
      Abandon();
      return;
    }
    shownGeneration_ = s.Generation();
    shownBells_ = s.Bells();
    shownCol_ = s.AbsoluteCol();
    shownRow_ = s.AbsoluteRow();
  }

  void Shutdown() override {
    if (!started_) return;
    Present();
    endwin();
    delscreen(term_);
    term_ = nullptr;
    started_ = false;
    stopped_ = true;
    WriteLastScreen();
  }

  // Nothing draws the model after this, so it keeps only what the door
  // asks of it (the cursor, the colour); the last screen is written first.
  void GoHeadless() override {
    Shutdown();
    headless_ = true;
    screen_.DropCells();
  }

  bool HandOverTerminal() override {
    if (lent_) return true;
    if (!Start()) return false;
    Present();
    foregroundBefore_ = tcgetpgrp(STDIN_FILENO);
    // endwin gives the terminal its own modes back and leaves the alternate
    // screen; the ordinary one is made to show what the model shows, so the
    // other program starts where the door's cursor stands.
    endwin();
    std::fputs("\x1b[H\x1b[2J", stdout);
    WriteLastScreen();
    lent_ = true;
    return true;
  }

  void TakeBackTerminal() override {
    if (!lent_) return;
    lent_ = false;
    TakeBackForeground();
    // The model did not change while the other program drew over it, so
    // everything is drawn again, whatever the terminal is thought to show.
    shownGeneration_ = ~uint64_t(0);
    clearok(curscr, TRUE);
    Present();
  }

 private:
  bool Start() override {
    if (started_) return true;
    if (headless_ || stopped_) return false;
    std::setlocale(LC_ALL, "");
    // SIGHUP and SIGTERM are the door kit's: they end the call in order,
    // and the orderly end gives the terminal back.
    term_ = newterm(nullptr, stdout, stdin);
    // TERM unset, or naming a terminal the database does not know: the
    // sysop still sits at a real terminal, and nearly every one understands
    // the plain ANSI or VT100 sequences. A blank screen that ignores his keys
    // would be worse than any missing refinement.
    for (const char* fallback : {"ansi", "vt100"}) {
      if (term_) break;
      term_ = newterm(fallback, stdout, stdin);
    }
    if (!term_) {
      WriteStandardOutputLine(
          "ERROR: Unknown terminal type; set TERM to one the terminal database has");
      TerminateProcess(1);
    }
    set_term(term_);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    if (has_colors()) {
      start_color();
      wideColours_ = COLORS >= 16 && COLOR_PAIRS >= 129;
    }
    started_ = true;
    shownGeneration_ = ~uint64_t(0);
    return true;
  }

  short PairFor(uint8_t attr, attr_t& extra) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    extra = (attr & 0x80) ? A_BLINK : A_NORMAL;
    if (!has_colors()) return 0;
    short pair;
    short fgColour = kPcToCurses[fg & 7];
    if (wideColours_) {
      pair = short(1 + bg * 16 + fg);
      if (fg & 8) fgColour = short(fgColour + 8);
    } else {
      pair = short(1 + bg * 8 + (fg & 7));
      if (fg & 8) extra |= A_BOLD;
    }
    if (pair >= COLOR_PAIRS) return 0;
    if (!pairReady_[pair]) {
      init_pair(pair, fgColour, kPcToCurses[bg]);
      pairReady_[pair] = true;
    }
    return pair;
  }

  void DrawCell(int col, int row, Cell cell) {
    attr_t extra;
    short pair = PairFor(cell.Attr, extra);
    wchar_t glyph[2] = {kCp437[cell.Char], L'\0'};
    cchar_t cc;
    setcchar(&cc, glyph, extra, pair, nullptr);
    mvadd_wch(row - 1, col - 1, &cc);
  }

  // The terminal's alternate screen goes away with the door; the door's last
  // screen is written out on the ordinary one, as a PC console keeps it, so
  // the sysop still sees how the call ended. The model's last row is the
  // empty one the cursor stands on, so the shell's prompt comes there.
  void WriteLastScreen() {
    static const char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
    std::string out;
    int last = screen_.AbsoluteRow();
    for (int row = 1; row < last; ++row) {
      const Cell* cells = screen_.RowCells(row);
      int width = ScreenModel::Columns;
      while (width > 0 && cells[width - 1].Char == ' ' && (cells[width - 1].Attr & 0x70) == 0)
        --width;
      int shown = -1;
      for (int col = 0; col < width; ++col) {
        uint8_t a = cells[col].Attr;
        if (a != shown) {
          out += "\x1b[0;";
          if (a & 0x08) out += "1;";
          if (a & 0x80) out += "5;";
          out += "3";
          out += kAnsiDigit[a & 7];
          out += ";4";
          out += kAnsiDigit[(a >> 4) & 7];
          out += "m";
          shown = a;
        }
        AppendUtf8(out, kCp437[cells[col].Char]);
      }
      out += "\x1b[0m\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }

  static void AppendUtf8(std::string& out, wchar_t w) {
    uint32_t c = uint32_t(w);
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }

  static int Cp437For(wint_t ch) { return Cp437FromUnicode(uint32_t(ch)); }

  void Poll() override {
    wint_t ch;
    // ERR is both "no key yet" and the end of the terminal's input; only
    // the descriptor (or the read's error) tells them apart.
    errno = 0;
    int kind = get_wch(&ch);
    if (kind == ERR) {
      if (errno == EIO || TerminalGone()) Abandon();
      return;
    }
    if (kind == KEY_CODE_YES) {
      FunctionKey(int(ch));
      return;
    }
    if (ch == 27) {
      // Alt with a key arrives as ESC and the key close behind it.
      wtimeout(stdscr, 30);
      wint_t next;
      int nextKind = get_wch(&next);
      nodelay(stdscr, TRUE);
      if (nextKind == OK && AltKey(next)) return;
      if (nextKind != ERR) {
        if (nextKind == KEY_CODE_YES)
          FunctionKey(int(next));
        else
          unget_wch(next);
      }
      Push(27);
      return;
    }
    if (ch == 127 || ch == 8) {
      Push(8);
      return;
    }
    if (ch == '\n') {
      Push(13);
      return;
    }
    int b = Cp437For(ch);
    if (b > 0) Push(uint8_t(b));
  }

  // The terminal hung up or closed under the door: its input reports the
  // end for ever (a poll would wake at once at every pass), writes fail.
  static bool TerminalGone() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (poll(&input, 1, 0) < 0)
      if (errno != EINTR) return true;
    return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  // Gives a terminal that went away up for the rest of the call: nothing is
  // drawn and no key read any more, and the keyboard is no longer watched.
  // ncurses is still shut down so its memory goes; its writes fail at once
  // on the dead terminal, and a terminal that is no longer ours must not
  // stop the door when its modes are set back.
  void Abandon() {
    lost_ = true;
    headless_ = true;
    screen_.DropCells();
    pending_.clear();
    if (!started_) return;
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &previous);
    endwin();
    sigaction(SIGTTOU, &previous, nullptr);
    delscreen(term_);
    term_ = nullptr;
    started_ = false;
    stopped_ = true;
    lent_ = false;
  }

  // A shell killed before it gave the terminal's foreground back would leave
  // the door stopped at its next write to the terminal.
  void TakeBackForeground() {
    pid_t group = getpgrp();
    if (foregroundBefore_ != group || tcgetpgrp(STDIN_FILENO) == group) return;
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &previous);
    tcsetpgrp(STDIN_FILENO, group);
    sigaction(SIGTTOU, &previous, nullptr);
  }

  bool AltKey(wint_t key) {
    if (key >= 'a' && key <= 'z') {
      PushExtended(kAltLetter[key - 'a']);
    } else if (key >= 'A' && key <= 'Z') {
      PushExtended(kAltLetter[key - 'A']);
    } else if (key >= '1' && key <= '9') {
      PushExtended(uint8_t(120 + (key - '1')));
    } else if (key == '0') {
      PushExtended(129);
    } else if (key == '-' || key == '_') {
      PushExtended(130);
    } else if (key == '=' || key == '+') {
      PushExtended(131);
    } else {
      return false;
    }
    return true;
  }

  void FunctionKey(int code) {
    switch (code) {
      case KEY_HOME: PushExtended(71); return;
      case KEY_UP: PushExtended(72); return;
      case KEY_PPAGE: PushExtended(73); return;
      case KEY_LEFT: PushExtended(75); return;
      case KEY_RIGHT: PushExtended(77); return;
      case KEY_END: PushExtended(79); return;
      case KEY_DOWN: PushExtended(80); return;
      case KEY_NPAGE: PushExtended(81); return;
      case KEY_IC: PushExtended(82); return;
      case KEY_DC: PushExtended(83); return;
      case KEY_BACKSPACE: Push(8); return;
      case KEY_ENTER: Push(13); return;
      case KEY_RESIZE:
        shownGeneration_ = ~uint64_t(0);  // redraw everything
        clearok(stdscr, TRUE);
        return;
      default: break;
    }
    if (code >= KEY_F(1) && code <= KEY_F(10)) {
      PushExtended(uint8_t(59 + (code - KEY_F(1))));
    } else if (code == KEY_F(11)) {
      PushExtended(133);
    } else if (code == KEY_F(12)) {
      PushExtended(134);
    }
  }

  bool headless_ = false;
  bool lost_ = false;
  bool started_ = false;
  bool stopped_ = false;
  bool wideColours_ = false;
  bool lent_ = false;
  pid_t foregroundBefore_ = -1;
  bool pairReady_[256] = {};
  SCREEN* term_ = nullptr;
  uint64_t shownGeneration_ = ~uint64_t(0);
  uint32_t shownBells_ = 0;
  int shownCol_ = 0, shownRow_ = 0;
};

}  // namespace

Console* CreateTerminalConsole() { return new TerminalConsole(); }

}  // namespace slangor::platform

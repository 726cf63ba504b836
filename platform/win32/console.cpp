// The Windows console: the screen model drawn into the console window with
// one WriteConsoleOutputA of its 2000 cells, the keyboard read as input
// records. The console is set up only when the door first draws or reads
// a key, so usage lines and start-up errors stay ordinary output.
#include "platform/win32/win32.h"

#include "platform/console.h"
#include "platform/win32/console_keys.h"

namespace slangor::platform {

namespace {

constexpr UINT kPcCodePage = 437;

class Win32Console : public BufferedConsole {
 public:
  Win32Console() {
    input_ = GetStdHandle(STD_INPUT_HANDLE);
    output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    headless_ = !GetConsoleMode(input_, &mode) || !GetConsoleMode(output_, &mode);
  }
  ~Win32Console() override { Shutdown(); }

  bool HasKeyboard() const override { return !headless_; }
  int KeyboardHandle() const override { return started_ ? IntFromHandle(input_) : -1; }

  void Present() override {
    if (!Start() || lent_) return;
    const ScreenModel& s = screen_;
    const bool cursorMoved = s.AbsoluteCol() != shownCol_ || s.AbsoluteRow() != shownRow_;
    if (s.Generation() == shownGeneration_ && !cursorMoved && s.Bells() == shownBells_) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(output_, &info)) return;
    const SMALL_RECT region = ScreenRegion(info);
    if (s.Generation() != shownGeneration_ || region.Left != shownLeft_ ||
        region.Top != shownTop_) {
      CHAR_INFO cells[ScreenModel::Rows * ScreenModel::Columns];
      for (int row = 1; row <= ScreenModel::Rows; ++row) {
        const Cell* line = s.RowCells(row);
        for (int col = 0; col < ScreenModel::Columns; ++col) {
          CHAR_INFO& c = cells[(row - 1) * ScreenModel::Columns + col];
          c.Char.AsciiChar = char(line[col].Char);
          // The PC attribute byte is the console's: colours, intensity, and
          // bit 7 (blink on a PC) a bright background.
          c.Attributes = line[col].Attr;
        }
      }
      SMALL_RECT target = region;
      WriteConsoleOutputA(output_, cells, COORD{ScreenModel::Columns, ScreenModel::Rows},
                          COORD{0, 0}, &target);
      shownLeft_ = region.Left;
      shownTop_ = region.Top;
    }
    if (s.Bells() != shownBells_) MessageBeep(MB_OK);
    SetConsoleCursorPosition(output_, COORD{SHORT(region.Left + s.AbsoluteCol() - 1),
                                            SHORT(region.Top + s.AbsoluteRow() - 1)});
    shownGeneration_ = s.Generation();
    shownBells_ = s.Bells();
    shownCol_ = s.AbsoluteCol();
    shownRow_ = s.AbsoluteRow();
  }

  void Shutdown() override {
    if (!started_) return;
    Present();
    RestoreModes();
    started_ = false;
    stopped_ = true;
  }

  void GoHeadless() override {
    Shutdown();
    headless_ = true;
  }

  bool HandOverTerminal() override {
    if (lent_) return true;
    if (!Start()) return false;
    Present();
    // The interpreter gets the console as the door found it: line input,
    // echo, the break keys.
    RestoreModes();
    lent_ = true;
    return true;
  }

  void TakeBackTerminal() override {
    if (!lent_) return;
    lent_ = false;
    TakeModes();
    // The other program drew over the window: everything is drawn again.
    shownGeneration_ = ~uint64_t(0);
    Present();
  }

 private:
  bool Start() override {
    if (started_) return true;
    if (headless_ || stopped_) return false;
    GetConsoleMode(input_, &savedInputMode_);
    savedCodePage_ = GetConsoleOutputCP();
    TakeModes();
    started_ = true;
    shownGeneration_ = ~uint64_t(0);
    return true;
  }

  void TakeModes() {
    // Keys as records, not lines; no echo; no mouse or window events. The
    // processed input stays, so that Ctrl-C reaches the control handler,
    // which swallows it.
    DWORD mode = savedInputMode_;
    mode &=
        ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT);
    SetConsoleMode(input_, mode);
    // The screen model holds code page 437 characters.
    SetConsoleOutputCP(kPcCodePage);
  }

  void RestoreModes() {
    SetConsoleMode(input_, savedInputMode_);
    if (savedCodePage_ != 0) SetConsoleOutputCP(savedCodePage_);
  }

  // Takes every waiting input record; only key presses give bytes, so that
  // focus, menu, mouse and key-up records never keep the console's handle
  // signalled for a wait that then finds no key.
  void Poll() override {
    // Asked with a wait first: a console on a Unix terminal (Wine's) reads
    // the terminal only for a waiter, and on Windows it costs nothing.
    if (WaitForSingleObject(input_, 0) != WAIT_OBJECT_0) return;
    for (;;) {
      DWORD waiting = 0;
      if (!GetNumberOfConsoleInputEvents(input_, &waiting) || waiting == 0) return;
      INPUT_RECORD records[32];
      DWORD got = 0;
      if (!ReadConsoleInputA(input_, records, waiting < 32 ? waiting : 32, &got) || got == 0)
        return;
      for (DWORD i = 0; i < got; ++i) {
        uint8_t bytes[2];
        const std::size_t n = TranslateInputRecord(records[i], bytes);
        if (n == 0) continue;
        WORD repeat = records[i].Event.KeyEvent.wRepeatCount;
        if (repeat == 0) repeat = 1;
        for (WORD r = 0; r < repeat; ++r) pending_.insert(pending_.end(), bytes, bytes + n);
      }
    }
  }

  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  bool headless_ = false;
  bool started_ = false;
  bool stopped_ = false;
  bool lent_ = false;
  DWORD savedInputMode_ = 0;
  UINT savedCodePage_ = 0;
  uint64_t shownGeneration_ = ~uint64_t(0);
  uint32_t shownBells_ = 0;
  int shownCol_ = 0, shownRow_ = 0;
  SHORT shownLeft_ = -1, shownTop_ = -1;
};

}  // namespace

Console* CreateTerminalConsole() { return new Win32Console(); }

}  // namespace slangor::platform

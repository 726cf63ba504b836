#include "door/ansi.h"

#include <random>

#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

using platform::ConsoleAttr;
using platform::ConsoleCol;
using platform::ConsoleGoto;
using platform::ConsoleRow;
using platform::SetConsoleAttr;

class AnsiTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    platform::ConsoleWindow(1, 1, 80, 24);
  }
  void Write(const std::string& s) {
    for (char c : s) LocalAnsiWrite(uint8_t(c));
  }
};

TEST_F(AnsiTest, CursorFinalsStayInsideTheWindow) {
  struct Case {
    int col, row;
    const char* seq;
    int wantCol, wantRow;
  } cases[] = {
      {7, 7, "\x1b[H", 1, 1},
      {7, 7, "\x1b[5H", 1, 5},
      {7, 7, "\x1b[5;10;15H", 10, 5},
      {7, 7, "\x1b[30;1H", 7, 7},
      {7, 7, "\x1b[;5H", 5, 1},
      {7, 7, "\x1b[3;4f", 4, 3},
      {3, 2, "\x1b[5A", 3, 1},
      {3, 5,
       "\x1b"
       "A",
       3, 5},
      {3, 9, "\x1b[10D", 1, 9},
      {78, 9, "\x1b[5C", 80, 9},
      {4, 22, "\x1b[5B", 4, 22},
      {4, 10, "\x1b[0B", 4, 11},
      {4, 10, "\x1b[B", 4, 11},
      {4, 10, "\x1b[2A", 4, 8},
      {9, 9, "\x1b[u", 9, 9},  // nothing saved yet: 0, 0 is no position
      {1, 1, "\t", 9, 1},
      {75, 3, "\t", 75, 3},
      {72, 3, "\t", 80, 3},
      {5, 5, "\x1b[99999;99999H", 5, 5},  // huge numbers never wrap into the window
      {5, 5, "\x1b[99999A", 5, 1},
      {5, 5, "\x1b[99999C", 80, 5},
      {5, 5, "\x1b[65537;1H", 5, 5},
  };
  for (const Case& c : cases) {
    ConsoleGoto(c.col, c.row);
    Write(c.seq);
    EXPECT_EQ(ConsoleCol(), c.wantCol) << c.seq + 1;
    EXPECT_EQ(ConsoleRow(), c.wantRow) << c.seq + 1;
  }
}

TEST_F(AnsiTest, SaveAndRestorePosition) {
  ConsoleGoto(12, 7);
  Write("\x1b[s");
  ConsoleGoto(1, 1);
  Write("\x1b[u");
  EXPECT_EQ(ConsoleCol(), 12);
  EXPECT_EQ(ConsoleRow(), 7);
}

TEST_F(AnsiTest, AttributeNumbers) {
  struct Case {
    uint8_t start;
    const char* seq;
    uint8_t want;
  } cases[] = {
      {0x17, "\x1b[1;33m", 0x1E}, {0x17, "\x1b[0;33m", 0x06},  {0x1E, "\x1b[7m", 0x61},
      {0x9E, "\x1b[7m", 0xE1},    {0x07, "\x1b[43m", 0x67},    {0x07, "\x1b[47m", 0x77},
      {0x5A, "\x1b[39m", 0x5A},   {0x5A, "\x1b[49m", 0x5A},    {0x5A, "\x1b[4m", 0x5A},
      {0x5A, "\x1b[22m", 0x5A},   {0x07, "\x1b[5;44m", 0x97},  {0x5A, "\x1b[m", 0x5A},
      {0x5A, "\x1b[;m", 0x07},    {0x44, "\x1b[0;34m", 0x01},  {0x44, "\x1b[1;34m", 0x49},
      {0x07, "\x1b[31m", 0x04},   {0x07, "\x1b[32;45m", 0x52}, {0x07, "\x1b[36m", 0x03},
      {0x07, "\x1b[1;m", 0x0F},   {0x07, "\x1b[99999m", 0x07},
  };
  for (const Case& c : cases) {
    SetConsoleAttr(c.start);
    Write(c.seq);
    EXPECT_EQ(ConsoleAttr(), c.want) << c.seq + 1;
  }
}

TEST_F(AnsiTest, MalformedSequencesAreAbsorbedAsTheTablesSay) {
  struct Case {
    const char* seq;
    const char* shown;
  } cases[] = {
      {"\x1b[?25l", "25l"}, {"\x1b\x1b[2J", "[2J"}, {"\x1b[3\x1b[1m", "[1m"},
      {"\x1bxAB", "AB"},    {"\x1b[1;2Zok", "ok"},  {"\x1b[\rX", "X"},
  };
  for (const Case& c : cases) {
    platform::ConsoleClear();
    Write("@");
    Write(c.seq);
    EXPECT_EQ(console.RowText(1), std::string("@") + c.shown) << c.seq + 1;
  }
}

TEST_F(AnsiTest, ClearsAndControlBytes) {
  Write("abc\x1b[2J");
  EXPECT_EQ(console.RowText(1), "");
  EXPECT_EQ(ConsoleCol(), 1);
  Write("abc\x0c");
  EXPECT_EQ(console.RowText(1), "");
  Write("one\r\ntwo\x1b[0J");
  EXPECT_EQ(console.RowText(1), "");
  Write("abcdef\x1b[4D\x1b[2K");
  EXPECT_EQ(console.RowText(1), "ab");
  Write("\r\nxy\bz\a");
  EXPECT_EQ(console.RowText(2), "xz");
  EXPECT_EQ(console.Screen().Bells(), 1u);
}

TEST_F(AnsiTest, SequenceMaySpanManyWrites) {
  SetConsoleAttr(0x07);
  for (char c : std::string("\x1b[1;31m")) LocalAnsiWrite(uint8_t(c));
  EXPECT_EQ(ConsoleAttr(), 0x0C);
  EXPECT_EQ(Door.Ansi.State, AnsiNormal);
}

TEST_F(AnsiTest, ParameterTextKeepsItsFirst255Characters) {
  Write("\x1b[");
  Write(std::string(300, '5'));
  EXPECT_EQ(Door.Ansi.ParamText.size(), 255u);
  Write("H");
  EXPECT_EQ(Door.Ansi.State, AnsiNormal);
  EXPECT_TRUE(Door.Ansi.ParamText.empty());
  // 255 digits then ";5H": the semicolon is dropped with the rest.
  ConsoleGoto(3, 3);
  Write("\x1b[" + std::string(254, '0') + "2;7H");
  EXPECT_EQ(ConsoleRow(), 2);
  EXPECT_EQ(ConsoleCol(), 1);
}

TEST_F(AnsiTest, TextScrollsInsideTheWindowAndNeverTouchesRow25) {
  platform::ConsoleWriteCell(1, 25, platform::Cell{'S', 0x70});
  for (int i = 0; i < 30; ++i) Write("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(console.RowText(23), "line 29");
  EXPECT_EQ(console.RowText(24), "");
  EXPECT_EQ(console.Screen().ReadCell(1, 25).Char, 'S');
  // Writing into the last column moves on to the next row at once.
  ConsoleGoto(1, 24);
  Write(std::string(80, 'x'));
  EXPECT_EQ(ConsoleRow(), 24);
  EXPECT_EQ(console.RowText(23), std::string(80, 'x'));
  EXPECT_EQ(console.Screen().ReadCell(1, 25).Char, 'S');
}

// The interpreter takes whole runs of bytes at a time, with fast ways for
// plain text and whole sequences; whatever the stream and however it is cut
// into runs, the screen must end up as when each byte goes through on its own.
class AnsiRunTest : public AnsiTest {
 protected:
  std::mt19937 random{19950417};
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

  std::string Number() {
    switch (Between(0, 5)) {
      case 0: return "";
      case 1: return std::to_string(Between(0, 99999));
      case 2: return std::string(std::size_t(Between(1, 6)), '0') + std::to_string(Between(0, 9));
      default: return std::to_string(Between(0, 30));
    }
  }

  // A stream of text of every length (long lines wrap), the controls the
  // screen and the interpreter act on, colours, cursor moves and clears,
  // whole and broken sequences, and now and then parameters past 255.
  std::string Stream() {
    std::string s;
    const int pieces = Between(1, 120);
    for (int p = 0; p < pieces; ++p) {
      switch (Between(0, 11)) {
        case 0:
        case 1:
        case 2: {
          const int length = Between(0, 1) ? Between(0, 20) : Between(60, 300);
          for (int i = 0; i < length; ++i) {
            uint8_t c = uint8_t(Between(32, 126));
            if (Between(0, 15) == 0) c = uint8_t(Between(128, 255));
            if (Between(0, 40) == 0) c = uint8_t(Between(0, 31));
            s.push_back(char(c));
          }
          break;
        }
        case 3: s += "\r\n"; break;
        case 4: s.push_back("\a\b\t\x0c\n\r"[Between(0, 5)]); break;
        case 5:
        case 6: {
          // Colours.
          std::string params = std::to_string(Between(0, 1) ? Between(0, 1) : Between(0, 7));
          for (int n = Between(0, 3); n > 0; --n)
            params += ";" + std::to_string(Between(0, 1) ? Between(30, 47) : Between(0, 9));
          s += "\x1b[" + params + "m";
          break;
        }
        case 7: {
          static const char kFinals[] = "HfABCDJKsu";
          const char final = kFinals[Between(0, 9)];
          std::string params = Number();
          if (Between(0, 1)) params += ";" + Number();
          s += "\x1b[" + params + final;
          break;
        }
        case 8: {
          // Broken: a lone escape, an escape of another kind, a final the
          // interpreter does not know, a control inside the parameters.
          static const char* const kBroken[] = {"\x1b",          "\x1bx",   "\x1b[1;2Z",
                                                "\x1b[3\x1b[1m", "\x1b[\r", "\x1b[?25l",
                                                "\x1b\x1b[2J",   "\x1b[12"};
          s += kBroken[Between(0, 7)];
          break;
        }
        case 9:
          // About where the parameter text stops keeping what it is given.
          if (Between(0, 3) == 0)
            s += "\x1b[" + std::string(std::size_t(Between(250, 256)), '0') +
                 std::to_string(Between(1, 9)) + ";" + std::to_string(Between(1, 9)) + "H";
          break;
        default: {
          static const char* const kOthers[] = {"\x1b[m", "\x1b[0m", "\x1b[2J",
                                                "\x1b[K", "\x1b[s",  "\x1b[u"};
          s += kOthers[Between(0, 5)];
          break;
        }
      }
    }
    return s;
  }

  // Everything the interpreter and the screen hold.
  std::string State() {
    const platform::ScreenModel& screen = console.Screen();
    std::string s;
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) {
        const platform::Cell cell = screen.ReadCell(col, row);
        s.push_back(char(cell.Char));
        s.push_back(char(cell.Attr));
      }
    s += " cursor " + std::to_string(screen.AbsoluteCol()) + "," +
         std::to_string(screen.AbsoluteRow()) + " attr " + std::to_string(screen.Attr()) +
         " bells " + std::to_string(screen.Bells()) + " state " + std::to_string(Door.Ansi.State) +
         " params " + Door.Ansi.ParamText.c_str() + " saved " + std::to_string(Door.Ansi.SavedCol) +
         "," + std::to_string(Door.Ansi.SavedRow);
    return s;
  }
};

TEST_F(AnsiRunTest, RandomStreamsCutAnywhereDrawWhatSingleBytesDraw) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // A whole-width window as the door has it, or a narrowed one (as a
    // chat's halves) where scrolls move only part of each row.
    if (Between(0, 2) == 0) {
      const int left = Between(1, 40), top = Between(1, 12);
      platform::ConsoleWindow(left, top, Between(left, 80), Between(top, 24));
    } else {
      platform::ConsoleWindow(1, 1, 80, 24);
    }
    SetConsoleAttr(uint8_t(Between(0, 255)));
    const platform::ScreenModel start = console.Screen();
    const AnsiInterpreterState startAnsi = Door.Ansi;
    const std::string stream = Stream();

    for (char c : stream) LocalAnsiWrite(uint8_t(c));
    const std::string oneByOne = State();

    // The same from the same start, in runs cut at random places: inside
    // text, between a sequence's bytes, between CR and LF.
    console.Screen() = start;
    Door.Ansi = startAnsi;
    std::size_t at = 0;
    while (at < stream.size()) {
      std::size_t length = std::size_t(Between(0, 3) == 0 ? Between(0, 3) : Between(1, 400));
      if (length > stream.size() - at) length = stream.size() - at;
      LocalAnsiWrite(reinterpret_cast<const uint8_t*>(stream.data()) + at, length);
      at += length;
    }
    ASSERT_EQ(oneByOne, State());

    // And as one run.
    console.Screen() = start;
    Door.Ansi = startAnsi;
    LocalAnsiWrite(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    ASSERT_EQ(oneByOne, State());
  }
}

TEST_F(AnsiRunTest, LongColouredLinesWrapAndScrollInANarrowedWindow) {
  platform::ConsoleWindow(21, 3, 60, 12);
  std::string stream;
  for (int i = 0; i < 30; ++i)
    stream += "\x1b[1;3" + std::to_string(i % 8) + "m" + std::string(95, char('a' + i % 26)) +
              "\x1b[4" + std::to_string(i % 8) + "m\r\n";
  const platform::ScreenModel start = console.Screen();
  for (char c : stream) LocalAnsiWrite(uint8_t(c));
  const std::string oneByOne = State();
  // Cut so that every sequence is split somewhere.
  console.Screen() = start;
  for (std::size_t at = 0; at < stream.size(); at += 3)
    LocalAnsiWrite(reinterpret_cast<const uint8_t*>(stream.data()) + at,
                   std::min<std::size_t>(3, stream.size() - at));
  EXPECT_EQ(oneByOne, State());
  // The last line's 95 characters: 40 on one row, 40 on the next, 15 on the
  // window's last row, above the blank row the final CR LF scrolled in.
  EXPECT_EQ(console.RowText(12), "");
  EXPECT_EQ(console.RowText(11).substr(20), std::string(15, 'd'));
  EXPECT_EQ(console.RowText(10).substr(20), std::string(40, 'd'));
}

}  // namespace
}  // namespace slangor::testing

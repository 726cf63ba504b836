#include "door/ansi.h"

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
      {7, 7, "\x1b[H", 1, 1},        {7, 7, "\x1b[5H", 1, 5},
      {7, 7, "\x1b[5;10;15H", 10, 5}, {7, 7, "\x1b[30;1H", 7, 7},
      {7, 7, "\x1b[;5H", 5, 1},      {7, 7, "\x1b[3;4f", 4, 3},
      {3, 2, "\x1b[5A", 3, 1},       {3, 5, "\x1b" "A", 3, 5},
      {3, 9, "\x1b[10D", 1, 9},      {78, 9, "\x1b[5C", 80, 9},
      {4, 22, "\x1b[5B", 4, 22},     {4, 10, "\x1b[0B", 4, 11},
      {4, 10, "\x1b[B", 4, 11},      {4, 10, "\x1b[2A", 4, 8},
      {9, 9, "\x1b[u", 9, 9},  // nothing saved yet: 0, 0 is no position
      {1, 1, "\t", 9, 1},            {75, 3, "\t", 75, 3},
      {72, 3, "\t", 80, 3},
      {5, 5, "\x1b[99999;99999H", 5, 5},  // huge numbers never wrap into the window
      {5, 5, "\x1b[99999A", 5, 1},   {5, 5, "\x1b[99999C", 80, 5},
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
      {0x17, "\x1b[1;33m", 0x1E}, {0x17, "\x1b[0;33m", 0x06}, {0x1E, "\x1b[7m", 0x61},
      {0x9E, "\x1b[7m", 0xE1},    {0x07, "\x1b[43m", 0x67},   {0x07, "\x1b[47m", 0x77},
      {0x5A, "\x1b[39m", 0x5A},   {0x5A, "\x1b[49m", 0x5A},   {0x5A, "\x1b[4m", 0x5A},
      {0x5A, "\x1b[22m", 0x5A},   {0x07, "\x1b[5;44m", 0x97}, {0x5A, "\x1b[m", 0x5A},
      {0x5A, "\x1b[;m", 0x07},    {0x44, "\x1b[0;34m", 0x01}, {0x44, "\x1b[1;34m", 0x49},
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
      {"\x1b[?25l", "25l"},   {"\x1b\x1b[2J", "[2J"}, {"\x1b[3\x1b[1m", "[1m"},
      {"\x1bxAB", "AB"},      {"\x1b[1;2Zok", "ok"},  {"\x1b[\rX", "X"},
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
  EXPECT_EQ(Ansi.State, AnsiNormal);
}

TEST_F(AnsiTest, ParameterTextKeepsItsFirst255Characters) {
  Write("\x1b[");
  Write(std::string(300, '5'));
  EXPECT_EQ(Ansi.ParamText.size(), 255u);
  Write("H");
  EXPECT_EQ(Ansi.State, AnsiNormal);
  EXPECT_TRUE(Ansi.ParamText.empty());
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

}  // namespace
}  // namespace slangor::testing

// The status line on row 25: its two layouts, fields and colours.
#include "door/input.h"
#include "door/status_line.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class StatusLineTest : public DoorTest {
 protected:
  // Text indexes are one less than screen columns: the bracket at index 6 stands in column 7.
  // Trailing blanks are cut, so column 80 can be checked only through ReadCell.
  std::string StatusRow() { return console.RowText(25); }
};

TEST_F(StatusLineTest, StatusLineLayoutsAndAttributes) {
  StartLocal(999);
  Door.Caller.Alias = "Sysop Sam";
  DrawStatusLine(CallerLayout);
  EXPECT_EQ(StatusRow(),
            " User [Sysop Sam                ]    Baud [LOCAL ]    Time [999 ]    Alt-Z Help");
  // The same reference serves both draws: column 8 reads 120 now and 112 after the hotkey layout,
  // so a draw has to replace colours as well as text.
  const platform::ScreenModel& s = console.Screen();
  EXPECT_EQ(s.ReadCell(2, 25).Attr, 112);
  EXPECT_EQ(s.ReadCell(7, 25).Attr, 113);
  EXPECT_EQ(s.ReadCell(8, 25).Attr, 120);
  EXPECT_EQ(s.ReadCell(33, 25).Attr, 113);
  EXPECT_EQ(s.ReadCell(44, 25).Attr, 120);
  EXPECT_EQ(s.ReadCell(61, 25).Attr, 120);
  EXPECT_EQ(s.ReadCell(80, 25).Attr, 112);
  DrawStatusLine(HotkeyLayout);
  EXPECT_EQ(StatusRow(),
            " Alt-C  Chat     Alt-K  Kick     Alt +/- Time     Alt-J  Shell       Alt-Z Help");
  EXPECT_EQ(s.ReadCell(8, 25).Attr, 112);
}

TEST_F(StatusLineTest, StatusLineSpeedFieldAndLongValues) {
  // Local wins over the rate: the first case carries 38400 yet shows LOCAL. Type 2 shows TELNET,
  // type 1 the rate padded to six characters.
  struct Case {
    bool local;
    uint8_t commType;
    int32_t baud;
    const char* speed;
  } cases[] = {{true, 0, 38400, "[LOCAL ]"},
               {false, 2, 38400, "[TELNET]"},
               {false, 1, 38400, "[38400 ]"},
               {false, 1, 115200, "[115200]"}};
  for (const Case& c : cases) {
    Door.Caller.IsLocal = c.local;
    Door.Caller.CommType = c.commType;
    Door.Caller.BaudRate = c.baud;
    DrawStatusLine(CallerLayout);
    EXPECT_EQ(StatusRow().substr(42, 8), c.speed);
  }
  // A 30-character name runs over the bracket into the blanks before "Baud".
  Door.Caller.Alias = std::string(30, 'N');
  // The name starts in column 8, so 30 characters end in column 37, five past the 25-wide field
  // and just short of "Baud" in column 38.
  DrawStatusLine(CallerLayout);
  EXPECT_EQ(StatusRow().substr(6, 31), "[" + std::string(30, 'N'));
  EXPECT_EQ(StatusRow().substr(37, 4), "Baud");
  // Repainted whole: a shorter value leaves no digits behind.
  clock.Set(12, 0, 0);
  SetTimeLeft(1000);
  DrawStatusLine(CallerLayout);
  EXPECT_EQ(StatusRow().substr(59, 6), "[1000]");
  SetTimeLeft(7);
  DrawStatusLine(CallerLayout);
  EXPECT_EQ(StatusRow().substr(59, 6), "[7   ]");
}

TEST_F(StatusLineTest, WritingTheStatusLineLeavesCursorAndColour) {
  StartLocal();
  platform::ConsoleGoto(10, 5);
  platform::SetConsoleAttr(0x1E);
  // The attribute 0x1E is none of the layout's 112, 113 and 120, so a colour left behind by the
  // draw would show.
  DrawStatusLine(CallerLayout);
  EXPECT_EQ(platform::ConsoleCol(), 10);
  EXPECT_EQ(platform::ConsoleRow(), 5);
  EXPECT_EQ(platform::ConsoleAttr(), 0x1E);
}

}  // namespace
}  // namespace slangor::testing

// The end of the program: the channel released once, the console restored.
#include "door/door_kit.h"
#include "door/input.h"
#include "door/status_line.h"
#include "door/sysop_keys.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class DoorKitTest : public DoorTest {
 protected:
  // Waits for keys until the program ends; returns the exit code.
  int WaitUntilEnd() {
    return EndCode([] {
      for (;;) GetKey();
    });
  }
};

TEST_F(DoorKitTest, KickEndsTheProgramOnceAndRestoresTheConsole) {
  FakeChannel& ch = StartRemote();
  bool destroyed = false;
  ch.destroyed = &destroyed;
  platform::SetConsoleAttr(0x1E);
  DrawStatusLine(CallerLayout);
  console.Extended(37);
  EXPECT_EQ(WaitUntilEnd(), 0);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(Channel, nullptr);
  EXPECT_EQ(platform::ConsoleAttr(), 7);
  const platform::ScreenModel& s = console.Screen();
  EXPECT_EQ(s.WindowBottom(), 25);
  EXPECT_EQ(s.AbsoluteRow(), 25);
  EXPECT_EQ(s.AbsoluteCol(), 1);
  EXPECT_EQ(console.RowText(25), "");  // the status line scrolled up by one
  EXPECT_NE(console.RowText(24).find("Alt-Z Help"), std::string::npos);
  // A second end does not run the end of the call again.
  EXPECT_EQ(EndCode([] { EndProgram(0); }), 0);
  EXPECT_NE(console.RowText(24).find("Alt-Z Help"), std::string::npos);
}

}  // namespace
}  // namespace slangor::testing

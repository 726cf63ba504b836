// The sysop's hotkeys on the local keyboard.
#include "door/chat.h"
#include "door/input.h"
#include "door/status_line.h"
#include "door/sysop_keys.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

// Sysop hotkeys are driven two ways here: scan codes passed straight to HandleSysopKey, and keys
// put on the console for GetKey to take in. The effect is then read back from console row 25 and
// from the shared Door state.
class SysopKeysTest : public DoorTest {
 protected:
  std::string StatusRow() { return console.RowText(25); }
};

TEST_F(SysopKeysTest, SysopTimeKeysStopAtOneAndAtADay) {
  StartLocal();
  DrawStatusLine(CallerLayout);
  // Scan 130 takes a minute off and 131 adds one: 2 becomes 1 but 1 stays, 1439 becomes 1440 but
  // 1440 stays.
  struct Case {
    int32_t start;
    uint8_t scan;
    int32_t want;
  } cases[] = {{1, 130, 1}, {2, 130, 1}, {1440, 131, 1440}, {1439, 131, 1440}, {60, 131, 61}};
  for (const Case& c : cases) {
    SetTimeLeft(c.start);
    DrawStatusLine(CallerLayout);
    HandleSysopKey(c.scan);
    EXPECT_EQ(TimeLeft(), c.want);
    // The field keeps its six columns whatever the digits: 61 gives "[61  ]", 1440 gives "[1440]".
    EXPECT_EQ(StatusRow().substr(59, 6),
              ("[" + std::to_string(c.want) + "    ").substr(0, 5) + "]");
  }
}

TEST_F(SysopKeysTest, AltZSwitchesAndTheMinuteRefreshKeepsTheLayout) {
  StartLocal();
  console.Extended(ScanAltZ);
  // GetKey returns this letter, not the Alt-Z before it, so the layout has switched by then.
  console.Type("a");
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(Door.StatusLine.Layout, HotkeyLayout);
  EXPECT_EQ(StatusRow().substr(0, 12), " Alt-C  Chat");
  // The key comes 61 seconds on, so GetKey's wait spans a full minute.
  clock.At(clock.slept + 61000, [this] { console.Type("b"); });
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_EQ(StatusRow().substr(0, 12), " Alt-C  Chat");
  console.Extended(ScanAltZ);
  console.Type("c");
  EXPECT_EQ(GetKey(), 'c');
  EXPECT_EQ(StatusRow().substr(0, 5), " User");
}

TEST_F(SysopKeysTest, ChatKeyIsIgnoredWhileChatting) {
  // Static, so that the captureless lambda can reach it.
  static int chats = 0;
  chats = 0;
  Door.Hooks.ChatHook = [] {
    ++chats;
    HandleSysopKey(46);  // Alt-C inside the chat does nothing
  };
  HandleSysopKey(46);
  // A nested chat would have counted again.
  EXPECT_EQ(chats, 1);
  EXPECT_FALSE(Door.ChatShell.InChat);
}

}  // namespace
}  // namespace slangor::testing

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
  console.Extended(ScanAltK);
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

// A caller who stopped reading: the queue never drains, and its room signal
// (where the channel has one) is never set.
class StuckChannel : public FakeChannel {
 public:
  explicit StuckChannel(bool withRoomSignal) {
    if (withRoomSignal) outputRoom_ = &room_;
  }
  void GetBufferStatus(int32_t& inFree, int32_t& outFree, int32_t& inUsed,
                       int32_t& outUsed) override {
    inFree = outFree = 0;
    inUsed = 0;
    outUsed = 4096;
  }

 private:
  platform::ManualResetSignal room_;
};

TEST_F(DoorKitTest, TheEndOfTheCallWaitsAtMostTwoSecondsForQueuedOutput) {
  for (bool withRoomSignal : {false, true}) {
    SCOPED_TRACE(withRoomSignal ? "a channel with a room signal" : "a driver that buffers itself");
    StartRemote();
    delete Channel;
    Channel = new StuckChannel(withRoomSignal);
    clock.roomWaitMs = 50;
    const uint64_t before = clock.steady;
    EndOfCall();
    EXPECT_EQ(Channel, nullptr);
    EXPECT_GE(clock.steady - before, 2000u);
    EXPECT_LT(clock.steady - before, 2100u);
    ResetDoorState();
    InitDoorKit();
  }
}

TEST_F(DoorKitTest, AHungUpLineIsNotWaitedFor) {
  StartRemote();
  delete Channel;
  Channel = new StuckChannel(false);
  platform::NoteEndRequest(platform::EndRequest::HangUp);
  const uint64_t before = clock.steady;
  EndOfCall();
  EXPECT_EQ(clock.steady - before, 0u);
}

}  // namespace
}  // namespace slangor::testing

// The door's output to a caller who stops reading: the bytes wait in the
// channel's queue, and meanwhile the sysop's keys and the checks of the call
// go on, so a kick or the inactivity limit still ends the call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "comm/channel.h"
#include "door/input.h"
#include "door/startup.h"
#include "door/status_line.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

// Whether the output queue was full when the kick came.
bool queueFullAtKick = false;

void KickAndNote() {
  queueFullAtKick = Channel != nullptr && !Channel->ReadyToSend(4096);
  KickCaller();
}

class StalledReaderTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // The caller's side holds little, so that its reading nothing soon
    // shows as a full queue in the door.
    ASSERT_TRUE(LoopbackConnection(door, peer, 4096));
    WriteFile("door32.sys",
              "2\n" + std::to_string(door) + "\n38400\nBBS\n1\nJo\njo\n10\n30\n1\n1\n");
    ASSERT_EQ(StartDoor(dir + "/door32.sys"), 0);
    queueFullAtKick = false;
    StartKeyWait();  // as the key wait before the page left it
  }
  void TearDown() override {
    DoorTest::TearDown();
    close(door);
    close(peer);
  }
  // Prints far more than the socket and the queue together hold.
  void PageForever() {
    for (int i = 0; i < 1000000; ++i)
      PrintLine("|07A long page that nobody reads, line " + IntToStr(i));
  }
  int door = -1;
  int peer = -1;
};

TEST_F(StalledReaderTest, AKickEndsTheCallWhileTheQueueIsFull) {
  Door.Hooks.KickHook = &KickAndNote;
  console.Extended(ScanAltK);  // Alt-K, waiting from the start
  EXPECT_EQ(EndCode([&] { PageForever(); }), 0);
  EXPECT_TRUE(queueFullAtKick) << "the kick came before the output had to wait";
  EXPECT_EQ(Channel, nullptr);
}

TEST_F(StalledReaderTest, TheInactivityLimitEndsTheCallWhileTheQueueIsFull) {
  clock.roomWaitMs = 1000;  // each wait for room lets a second pass
  const uint64_t start = clock.ms;
  EXPECT_EQ(EndCode([&] { PageForever(); }), 0);
  EXPECT_GE(clock.ms - start, 180u * 1000u);
  EXPECT_NE(console.ScreenText().find("Inactivity timeout."), std::string::npos);
}

TEST_F(StalledReaderTest, OrdinaryKeysTypedWhileOutputWaitsAreKeptForTheNextPrompt) {
  console.Type("x");
  console.Extended(ScanAltZ);  // Alt-Z acts at once
  Door.Hooks.KickHook = &KickAndNote;
  // The kick comes later, so that the page runs into the full queue first.
  clock.roomWaitMs = 1000;
  clock.At(5000, [this] { console.Extended(ScanAltK); });
  EXPECT_EQ(EndCode([&] { PageForever(); }), 0);
  EXPECT_EQ(Door.StatusLine.Layout, HotkeyLayout);
  EXPECT_EQ(GetKey(), 'x');
}

// The caller stops reading and then leaves (an orderly end, which only the
// receiving side sees: the door's sends still find room in the caller's
// window at first). The door is told while its output waits for room, and
// ends the call as a lost connection long before the inactivity limit.
TEST_F(StalledReaderTest, AHangUpEndsTheCallWhileTheQueueIsFull) {
  clock.roomWaitMs = 1000;
  clock.At(5000, [this] { shutdown(peer, SHUT_WR); });
  const uint64_t start = clock.ms;
  // The rest of the page goes nowhere once the line is gone; the next key
  // wait reports the loss.
  EXPECT_EQ(EndCode([&] {
              PageForever();
              GetKey();
            }),
            0);
  EXPECT_LT(clock.ms - start, 60u * 1000u);
  EXPECT_NE(console.ScreenText().find("Connection lost."), std::string::npos)
      << console.ScreenText();
}

}  // namespace
}  // namespace slangor::testing

#include "door/call_clock.h"

#include <cstdint>
#include <limits>

#include "door/call_ends.h"
#include "door/door_kit.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/sysop_keys.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class CallClockTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    theClock = &clock;
  }
  int WaitUntilEnd() {
    return EndCode([] {
      for (;;) GetKey();
    });
  }
  int Count(const std::string& what) const {
    int n = 0;
    for (std::size_t at = sentBytes.find(what); at != std::string::npos;
         at = sentBytes.find(what, at + 1))
      ++n;
    return n;
  }
  // A call of its own for each case of a table: a fresh door, at noon.
  FakeChannel& NewCallAtNoon() {
    clock.actions.clear();
    ResetDoorState();
    InitDoorKit();
    sentBytes.clear();
    clock.Set(12, 0, 0);
    return StartRemote();
  }
  // The time field of the status line, brackets and all.
  std::string TimeField() { return console.RowText(25).substr(59, 6); }
  // The sysop's shell as the door runs it, the time it takes passing at once.
  static void Shell() {
    theClock->Advance(shellMs);
    StartKeyWait();
  }
  // Hooks are plain procedures: what they need of the test is kept here.
  static FakeClock* theClock;
  static int32_t leftAtInactivity;
  static uint64_t shellMs;
};
FakeClock* CallClockTest::theClock = nullptr;
int32_t CallClockTest::leftAtInactivity = 0;
uint64_t CallClockTest::shellMs = 0;

const char* const kFiveMinuteWarning = "\x1b[1;37m\x1b[40m5 \x1b[1;33m\x1b[40mminutes remaining.";

TEST_F(CallClockTest, ClockCountsMinutesOfTheDayAcrossMidnight) {
  clock.Set(12, 0, 59);
  SetTimeLeft(10);
  clock.Set(12, 1, 0);
  EXPECT_EQ(TimeLeft(), 9);
  clock.Set(23, 58, 0);
  SetTimeLeft(10);
  clock.Set(0, 0, 0);
  EXPECT_EQ(TimeLeft(), 8);
  clock.Set(0, 7, 59);
  EXPECT_EQ(TimeLeft(), 1);
  clock.Set(0, 8, 0);
  EXPECT_EQ(TimeLeft(), 0);
  EXPECT_EQ(SecondOfDay(), 480);
  clock.Set(23, 59, 59);
  EXPECT_EQ(SecondOfDay(), 86399);
  EXPECT_EQ(MinuteOfDay(), 1439);
}

// The time of day jumps while the caller thinks: the call neither ends early
// nor lasts longer, and the minutes left do not move with the jump.
TEST_F(CallClockTest, StepsOfTheWallClockNeitherEndNorStretchAWaitingCall) {
  struct Case {
    const char* what;
    int64_t stepMs;
  } cases[] = {
      {"one second back", -1000},
      {"ten seconds back", -10 * 1000},
      {"daylight saving ends", -3600 * 1000},
      {"a day back", -86400 * 1000},
      {"a step forward of three minutes", 180 * 1000},
      {"daylight saving begins", 3600 * 1000},
      {"midnight reached by a step", 12 * 3600 * 1000 - 30 * 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewCallAtNoon();
    SetTimeLeft(60);
    leftAtInactivity = -1;
    Door.Hooks.InactivityHook = [] {
      leftAtInactivity = TimeLeft();
      InactivityTimeout();
    };
    const uint64_t start = clock.steady;
    clock.At(clock.slept + 20 * 1000, [this, c] { clock.StepWall(c.stepMs); });
    EXPECT_EQ(WaitUntilEnd(), 0);
    EXPECT_EQ(clock.steady - start, 180u * 1000)
        << "the wait lasted as long as it does without a step";
    EXPECT_EQ(leftAtInactivity, 57);
    EXPECT_EQ(Count("Inactivity timeout."), 1);
    EXPECT_EQ(Count("minutes remaining."), 0);
  }
}

// Keys keep coming while the wall clock goes back an hour: the call runs its
// granted minutes to the end, not an hour longer and not shorter.
TEST_F(CallClockTest, AGrantedCallEndsOnTimeWhateverTheWallClockDoes) {
  clock.Set(2, 59, 0);
  FakeChannel& ch = StartRemote();
  SetTimeLeft(4);
  const uint64_t start = clock.steady;
  for (int i = 1; i <= 8; ++i) clock.At(uint64_t(i) * 40 * 1000, [&ch] { ch.Receive("k"); });
  clock.At(90 * 1000, [this] { clock.StepWall(-3600 * 1000); });
  EXPECT_EQ(WaitUntilEnd(), 0);
  EXPECT_EQ(clock.steady - start, 4u * 60 * 1000);
  EXPECT_EQ(Count("You have \x1b[1;37m\x1b[40m0 \x1b[1;33m\x1b[40mminutes remaining."), 1);
}

// The sysop's shell (or a long page) hides two minute changes from the
// checks: the status line is redrawn once when they run again and every
// minute after, and the five-minute warning passed meanwhile still comes.
TEST_F(CallClockTest, AShellSpanningMinuteChangesIsFollowedByTheRefreshAndTheWarning) {
  clock.Set(12, 0, 0);
  FakeChannel& ch = StartRemote();
  SetTimeLeft(7);
  shellMs = 150 * 1000;
  Door.Hooks.ShellHook = Shell;
  clock.At(clock.slept + 500, [&ch] { ch.Receive("a"); });
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(TimeField(), "[7   ]");

  console.Extended(ScanAltJ);
  clock.At(clock.slept + 1000, [&ch] { ch.Receive("b"); });
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_EQ(TimeField(), "[5   ]");
  EXPECT_EQ(Count(kFiveMinuteWarning), 1);

  clock.At(clock.slept + 60 * 1000, [&ch] { ch.Receive("c"); });
  EXPECT_EQ(GetKey(), 'c');
  EXPECT_EQ(TimeField(), "[4   ]");
  EXPECT_EQ(Count(kFiveMinuteWarning), 1);
}

TEST_F(CallClockTest, TheFiveMinuteWarningComesWhenFiveIsPassedUnseen) {
  struct Case {
    const char* what;
    int32_t granted;
    uint64_t shell;
    int warnings;
  } cases[] = {
      {"six minutes, a shell to four left", 6, 2 * 60 * 1000 + 5000, 1},
      {"ten minutes, a shell to one left", 10, 9 * 60 * 1000 + 5000, 1},
      {"a shell past the end: time up, no warning", 6, 7 * 60 * 1000, 0},
      {"five minutes granted: the warning at once", 5, 0, 1},
      {"four minutes granted never pass five", 4, 60 * 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeChannel& ch = NewCallAtNoon();
    SetTimeLeft(c.granted);
    shellMs = c.shell;
    Door.Hooks.ShellHook = Shell;
    clock.At(clock.slept + 500, [&ch] { ch.Receive("a"); });
    ASSERT_EQ(EndCode([] { GetKey(); }), -1);
    console.Extended(ScanAltJ);
    clock.At(clock.slept + 1000, [&ch] { ch.Receive("b"); });
    EndCode([] { GetKey(); });
    EXPECT_EQ(Count(kFiveMinuteWarning), c.warnings);
  }
}

// A BBS may grant "unlimited" time as the largest number the field holds.
TEST_F(CallClockTest, TheLargestGrantsSaturateInsteadOfOverflowing) {
  constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
  constexpr int32_t kLeast = std::numeric_limits<int32_t>::min();
  SetTimeLeft(kMost);
  EXPECT_EQ(TimeLeft(), kMost);
  clock.Advance(61 * 1000);
  EXPECT_EQ(TimeLeft(), kMost - 1);
  HandleSysopKey(131);  // no more than a day from the keys...
  EXPECT_EQ(TimeLeft(), kMost - 1);
  HandleSysopKey(130);  // ...but one less is one less
  EXPECT_EQ(TimeLeft(), kMost - 2);

  SetTimeLeft(kLeast);
  clock.Advance(3600 * 1000);
  EXPECT_EQ(TimeLeft(), kLeast);

  for (int32_t grant : {kMost, kMost - 1000, 2147482001}) {
    SCOPED_TRACE(grant);
    FakeChannel& ch = NewCallAtNoon();
    SetTimeLeft(grant);
    clock.At(clock.slept + 90 * 1000, [&ch] { ch.Receive("k"); });
    EXPECT_EQ(EndCode([] { EXPECT_EQ(GetKey(), 'k'); }), -1) << "the call ended";
    EXPECT_EQ(Count("minutes remaining."), 0);
    // Ten digits run over the bracket, as a long name does.
    EXPECT_EQ(console.RowText(25).substr(60, 10), std::to_string(grant - 1));
  }
}

}  // namespace
}  // namespace slangor::testing

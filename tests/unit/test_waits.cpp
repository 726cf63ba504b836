// The idle step of the key wait: it sleeps until the next moment a check of
// the call falls due, on the steady clock, unless something wakes it first.
#include "door/waits.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "door/call_checks.h"
#include "door/call_clock.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/status_line.h"
#include "door/sysop_keys.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

// A channel that tells of input through a signal, as the channels with a
// receiving worker do: the idle wait watches it instead of asking again.
class WatchedChannel : public FakeChannel {
 public:
  WatchedChannel() { inputArrived_ = &arrived; }
  platform::EventSignal arrived;
};

class IdleWaitTest : public DoorTest {
 protected:
  // A call from now with the minutes granted: local, or remote on a
  // channel the wait can watch.
  void StartCall(bool remote, int32_t minutes) {
    if (remote) {
      // The door's state owns it from here, as it does the channel of a
      // real call.
      auto* channel = new WatchedChannel();
      channel->mirror = &sentBytes;
      Channel = channel;
      Door.Caller.IsLocal = false;
      Door.Caller.CommType = CommTelnet;
      Door.Caller.Emulation = EmulationAnsi;
      Door.Caller.MinutesLeft = minutes;
      SetTimeLeft(minutes);
      RefreshStatusNow();
      platform::ConsoleWindow(1, 1, 80, 24);
    } else {
      StartLocal(minutes);
    }
    StartKeyWait();
  }
  // Runs the passes of a key wait with nothing coming until one waits:
  // the checks due now act first. Returns how long that wait was to last.
  uint32_t NextIdleWait() {
    clock.eventWaitMs.clear();
    for (int pass = 0; pass < 100 && clock.eventWaitMs.empty(); ++pass) IdleCheck();
    EXPECT_EQ(clock.eventWaitMs.size(), 1u);
    return clock.eventWaitMs.empty() ? 0 : clock.eventWaitMs.front();
  }
  // The time field of the status line.
  int TimeShown() { return std::stoi(console.RowText(25).substr(60, 4)); }

  // The minutes left at each drawing of the status line (hooks are plain
  // procedures).
  static std::vector<int32_t> shown;
};
std::vector<int32_t> IdleWaitTest::shown;

constexpr uint32_t kSecond = 1000;

// Each case starts a call at a time of day, does what leads up to the
// wait, and names the moment the wait must last to: the first moment any
// check falls due, on the steady clock, however the time of day stands.
TEST_F(IdleWaitTest, TheIdleWaitLastsUntilTheNextCheckFallsDue) {
  struct Case {
    const char* what;
    int second;  // the call begins at 12:00:second
    int32_t minutes;
    std::function<void(FakeClock&)> before;
    uint32_t waitMs;
    // What acts at the end of the wait: a check that returns, or the end
    // of the call.
    bool ends;
  } cases[] = {
      {"the next minute boundary: the status line's refresh", 20, 60, [](FakeClock&) {},
       40 * kSecond, false},
      {"the inactivity limit, 180 s after the key wait began, before the next refresh", 45, 60,
       [](FakeClock& c) { c.Advance(165 * kSecond); }, 15 * kSecond, true},
      {"a step of the wall clock moves neither the refresh nor anything else", 0, 60,
       [](FakeClock& c) {
         c.Advance(10 * kSecond);
         c.StepWall(25 * kSecond);
       },
       50 * kSecond, false},
      // Set again after a step of the wall clock, the count falls between
      // two refreshes: at 12:00:30 of the steady count here.
      {"the time limit, the count set again after a step of the wall clock", 0, 2,
       [](FakeClock& c) {
         c.Advance(10 * kSecond);
         c.StepWall(30 * kSecond);
         HandleSysopKey(ScanAltMinus);
       },
       20 * kSecond, true},
      {"the five-minute warning, likewise", 0, 7,
       [](FakeClock& c) {
         c.Advance(10 * kSecond);
         c.StepWall(30 * kSecond);
         HandleSysopKey(ScanAltMinus);
       },
       20 * kSecond, false},
  };
  for (bool remote : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(remote ? "remote, watched channel: " : "local: ") + c.what);
      ResetDoorState();
      InitDoorKit();
      clock.actions.clear();
      clock.Set(12, 0, c.second);
      StartCall(remote, c.minutes);
      // The first refresh, at once.
      EXPECT_TRUE(RunCallChecks());
      c.before(clock);
      // What is due now acts first (a refresh passed).
      while (RunCallChecks()) {
      }
      const uint64_t begin = clock.steady;
      EXPECT_EQ(MsToNextDueCheck(), c.waitMs);
      EXPECT_EQ(NextIdleWait(), c.waitMs);
      // The caller's channel ends a remote wait at once (the fake clock
      // lets only a moment pass); the moment itself comes all the same.
      if (clock.steady < begin + c.waitMs) clock.Advance(begin + c.waitMs - clock.steady);
      EXPECT_EQ(clock.steady, begin + c.waitMs);
      EXPECT_EQ(MsToNextDueCheck(), 0u);
      bool acted = false;
      const int code = EndCode([&acted] { acted = RunCallChecks(); });
      EXPECT_EQ(c.ends ? code : int(acted), c.ends ? 0 : 1);
    }
  }
}

// The five-minute warning's own moment: with the count set again after a
// step, it is the one moment of the idle wait that is neither a refresh
// nor the time up, and what acts there is the warning.
TEST_F(IdleWaitTest, TheWarningsOwnMomentGivesTheWarning) {
  clock.Set(12, 0, 0);
  StartCall(false, 7);
  EXPECT_TRUE(RunCallChecks());
  clock.Advance(10 * kSecond);
  clock.StepWall(30 * kSecond);
  HandleSysopKey(ScanAltMinus);
  EXPECT_EQ(NextIdleWait(), 20 * kSecond);
  EXPECT_FALSE(Door.CallClock.FiveMinuteWarned);
  EXPECT_TRUE(RunCallChecks());
  EXPECT_TRUE(Door.CallClock.FiveMinuteWarned);
  EXPECT_NE(console.ScreenText().find("minutes remaining."), std::string::npos);
}

// Minutes at the menu with nobody typing: one wait a minute, each to the
// refresh, the status line counting down at every one of them, until the
// key; the inactivity limit ends the call at 180 s with no wait too many.
TEST_F(IdleWaitTest, AnIdleMinuteIsOneWait) {
  for (const Profile* profile : {&LinuxProfile(), &Os2Profile()}) {
    SCOPED_TRACE(profile == &LinuxProfile() ? "Linux" : "OS/2");
    ResetDoorState();
    SetActiveProfile(*profile);
    InitDoorKit();
    clock.actions.clear();
    clock.Set(12, 0, 0);
    StartLocal(60);
    clock.eventWaits = 0;
    clock.eventWaitMs.clear();
    shown.clear();
    Door.Hooks.StatusLineHook = [](uint8_t layout) {
      shown.push_back(TimeLeft());
      DrawStatusLine(layout);
    };
    clock.At(clock.slept + 150 * kSecond, [this] { console.Type("k"); });
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(clock.eventWaits, 3u);
    EXPECT_EQ(clock.eventWaitMs, (std::vector<uint32_t>{60 * kSecond, 60 * kSecond, 60 * kSecond}));
    EXPECT_EQ(shown, (std::vector<int32_t>{60, 59, 58}));
    EXPECT_EQ(TimeShown(), 58);

    clock.eventWaitMs.clear();
    const uint64_t begin = clock.steady;
    EXPECT_EQ(EndCode([] { GetKey(); }), 0);
    EXPECT_EQ(clock.steady - begin, 180u * kSecond);
    EXPECT_NE(console.ScreenText().find("Inactivity timeout."), std::string::npos);
    // 12:02:30 to 12:05:30: to each of three refreshes, then to the limit.
    EXPECT_EQ(clock.eventWaitMs,
              (std::vector<uint32_t>{30 * kSecond, 60 * kSecond, 60 * kSecond, 30 * kSecond}));
  }
}

}  // namespace
}  // namespace slangor::testing

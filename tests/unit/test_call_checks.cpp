// The checks of the call: the end request, the lost connection, inactivity,
// the refresh, the five-minute warning and the time limit.
#include <signal.h>

#include "door/call_checks.h"
#include "door/input.h"
#include "door/sysop_keys.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class CallChecksTest : public DoorTest {
 protected:
  // Waits for keys until the program ends; returns the exit code.
  int WaitUntilEnd() {
    return EndCode([] {
      for (;;) GetKey();
    });
  }
  int Count(const std::string& what) {
    int n = 0;
    for (std::size_t at = sentBytes.find(what); at != std::string::npos;
         at = sentBytes.find(what, at + 1))
      ++n;
    return n;
  }
  int seenMidnight = -1;
};

TEST_F(CallChecksTest, CallAcrossMidnightEndsOnTime) {
  clock.Set(23, 58, 0);
  FakeChannel& ch = StartRemote();
  SetTimeLeft(10);
  // Keep the caller active so inactivity does not end the call first.
  for (int i = 1; i <= 10; ++i) clock.At(uint64_t(i) * 60000, [&ch] { ch.Receive("k"); });
  int code = EndCode([this] {
    for (;;) {
      GetKey();
      if (clock.Now().Hour == 0 && clock.Now().Minute == 0 && seenMidnight == -1)
        seenMidnight = TimeLeft();
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seenMidnight, 8);
  EXPECT_EQ(clock.Now().Hour, 0);
  EXPECT_EQ(clock.Now().Minute, 8);
  EXPECT_NE(sentBytes.find("You have \x1b[1;37m\x1b[40m0 \x1b[1;33m\x1b[40mminutes remaining."),
            std::string::npos);
}

TEST_F(CallChecksTest, ThreeMinuteCallNeverSeesTheFiveMinuteWarning) {
  FakeChannel& ch = StartRemote();
  clock.Set(12, 0, 30);
  SetTimeLeft(3);
  for (int i = 1; i <= 4; ++i) clock.At(uint64_t(i) * 50000, [&ch] { ch.Receive("k"); });
  EXPECT_EQ(WaitUntilEnd(), 0);
  EXPECT_EQ(Count("minutes remaining."), 1);
  EXPECT_NE(sentBytes.find("0 \x1b[1;33m\x1b[40mminutes remaining."), std::string::npos);
  EXPECT_EQ(clock.Now().Minute, 3);
}

TEST_F(CallChecksTest, FiveMinuteWarningComesOnce) {
  FakeChannel& ch = StartRemote();
  clock.Set(12, 0, 0);
  SetTimeLeft(6);
  for (int i = 1; i <= 20; ++i) clock.At(uint64_t(i) * 30000, [&ch] { ch.Receive("k"); });
  // After the warning the sysop raises the time, and it falls back to 5.
  clock.At(61000, [this] { console.Extended(ScanAltEquals); });
  EXPECT_EQ(WaitUntilEnd(), 0);
  std::string warning = "\x1b[1;37m\x1b[40m5 \x1b[1;33m\x1b[40mminutes remaining.";
  std::size_t first = sentBytes.find(warning);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(sentBytes.find(warning, first + 1), std::string::npos);
  EXPECT_EQ(clock.Now().Minute, 7);
}

TEST_F(CallChecksTest, InactivityEndsTheCallAfter180SecondsAcrossMidnight) {
  clock.Set(23, 59, 0);
  StartRemote();
  SetTimeLeft(60);
  EXPECT_EQ(WaitUntilEnd(), 0);
  EXPECT_EQ(clock.Now().Hour, 0);
  EXPECT_EQ(clock.Now().Minute, 2);
  EXPECT_EQ(clock.Now().Second, 0);
  EXPECT_NE(sentBytes.find("Inactivity timeout."), std::string::npos);
}

TEST_F(CallChecksTest, LostCarrierEndsTheCallWithALocalMessage) {
  FakeChannel& ch = StartRemote();
  platform::ConsoleGoto(1, 10);
  clock.At(100, [&ch] { ch.carrier = false; });
  bool destroyed = false;
  ch.destroyed = &destroyed;
  EXPECT_EQ(WaitUntilEnd(), 0);
  EXPECT_TRUE(destroyed);
  EXPECT_GE(clock.slept, 3100u);  // the message stays for three seconds
  EXPECT_LT(clock.slept, 3200u);
  EXPECT_EQ(sentBytes.find("Connection lost."), std::string::npos);
  EXPECT_NE(console.ScreenText().find("Connection lost."), std::string::npos);
}

// The sysop's terminal is the local caller's line; in a call from a BBS it
// is only the sysop's view, and the caller plays on without it.
TEST_F(CallChecksTest, LostTerminalIsALostConnectionOnlyInALocalCall) {
  struct Case {
    const char* what;
    bool local, lost, carrier, gone;
  };
  const Case cases[] = {
      {"local, terminal lost", true, true, true, true},
      {"local, terminal there", true, false, true, false},
      {"remote, terminal lost", false, true, true, false},
      {"remote, carrier gone", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDoorState();
    InitDoorKit();
    if (c.local) {
      StartLocal();
    } else {
      StartRemote().carrier = c.carrier;
    }
    console.terminalLost = c.lost;
    EXPECT_EQ(ConnectionGone(), c.gone);
  }
}

TEST_F(CallChecksTest, LostTerminalEndsALocalCallAtTheKeyWait) {
  StartLocal();
  platform::ConsoleGoto(1, 10);
  clock.At(200, [this] { console.terminalLost = true; });
  EXPECT_EQ(WaitUntilEnd(), 0);
  EXPECT_NE(console.ScreenText().find("Connection lost."), std::string::npos);
  EXPECT_GE(clock.slept, 3200u);
  EXPECT_LT(clock.slept, 3300u);
}

TEST_F(CallChecksTest, CallerPlaysOnWhenTheSysopsTerminalGoes) {
  FakeChannel& ch = StartRemote();
  clock.At(100, [this] { console.terminalLost = true; });
  clock.At(400, [&ch] { ch.Receive("x"); });
  EXPECT_EQ(GetKey(), 'x');
  EXPECT_GE(clock.slept, 400u);
  EXPECT_EQ(console.ScreenText().find("Connection lost."), std::string::npos);
}

#ifndef _WIN32
// The signals a BBS sends a door it wants gone, noted by the handler and
// acted on by the checks of the call on the door's own thread.
TEST_F(CallChecksTest, HangUpAndTerminateSignalsEndTheCallInOrder) {
  struct Case {
    int signal;
    bool connectionLostMessage;
    uint64_t minSlept;
  };
  const Case cases[] = {{SIGHUP, true, 3000}, {SIGTERM, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    FakeChannel& ch = StartRemote();
    bool destroyed = false;
    ch.destroyed = &destroyed;
    // Clear of the row that scrolls away at the end.
    platform::ConsoleGoto(1, 10);
    const uint64_t before = clock.slept;
    clock.At(clock.slept + 500, [&c] { raise(c.signal); });
    EXPECT_EQ(WaitUntilEnd(), 0);
    EXPECT_TRUE(destroyed);
    EXPECT_GE(clock.slept - before, c.minSlept + 500);
    EXPECT_EQ(console.ScreenText().find("Connection lost.") != std::string::npos,
              c.connectionLostMessage);
    // Neither is a word to the caller.
    EXPECT_EQ(sentBytes.find("remaining"), std::string::npos);
    clock.actions.clear();
    ResetDoorState();
    InitDoorKit();
    platform::ConsoleClear();
  }
  // Forgotten again, the call goes on.
  StartLocal();
  console.Type("x");
  EXPECT_EQ(GetKey(), 'x');
}

TEST_F(CallChecksTest, HangUpEndsALocalCallToo) {
  StartLocal();
  platform::ConsoleGoto(1, 10);
  clock.At(clock.slept + 200, [] { raise(SIGHUP); });
  EXPECT_EQ(WaitUntilEnd(), 0);
  EXPECT_NE(console.ScreenText().find("Connection lost."), std::string::npos);
}

#endif
// The console window closing (another thread asks) ends the call in order
// at the next check, before anything else is looked at.
TEST_F(CallChecksTest, AnEndRequestedFromOutsideEndsTheCallAtTheNextCheck) {
  FakeChannel& ch = StartRemote();
  bool destroyed = false;
  ch.destroyed = &destroyed;
  // The carrier goes at the same moment: that alone would end the call with
  // a message and a three-second wait.
  clock.At(50, [&ch] {
    platform::NoteEndRequest(platform::EndRequest::Terminate);
    ch.carrier = false;
  });
  EXPECT_EQ(WaitUntilEnd(), 0);
  EXPECT_TRUE(destroyed);
  EXPECT_LT(clock.slept, 100u);
  EXPECT_EQ(console.ScreenText().find("Connection lost."), std::string::npos);
  // It stays a terminate request until the door's state is reset.
  EXPECT_EQ(platform::PendingEndRequest(), platform::EndRequest::Terminate);
}

}  // namespace
}  // namespace slangor::testing

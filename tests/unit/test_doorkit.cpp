// The tests of the door kit's parts: the checks of the call (door/call_checks),
// the status line (door/status_line), the sysop's hotkeys (door/sysop_keys)
// and the program's end (door/door_kit). One file, as the Win32 build lists
// its portable tests by file name.
#include <signal.h>

#include "door/call_checks.h"
#include "door/chat.h"
#include "door/door_kit.h"
#include "door/input.h"
#include "door/status_line.h"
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
    for (std::size_t at = sentBytes.find(what); at != std::string::npos; at = sentBytes.find(what, at + 1)) ++n;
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
  clock.At(61000, [this] { console.Extended(131); });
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

class StatusLineTest : public DoorTest {
 protected:
  std::string StatusRow() { return console.RowText(25); }
};

TEST_F(StatusLineTest, StatusLineLayoutsAndAttributes) {
  StartLocal(999);
  Caller.Alias = "Sysop Sam";
  DrawStatusLine(CallerLayout);
  EXPECT_EQ(StatusRow(),
            " User [Sysop Sam                ]    Baud [LOCAL ]    Time [999 ]    Alt-Z Help");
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
    Caller.IsLocal = c.local;
    Caller.CommType = c.commType;
    Caller.BaudRate = c.baud;
    DrawStatusLine(CallerLayout);
    EXPECT_EQ(StatusRow().substr(42, 8), c.speed);
  }
  // A 30-character name runs over the bracket into the blanks before "Baud".
  Caller.Alias = std::string(30, 'N');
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
  DrawStatusLine(CallerLayout);
  EXPECT_EQ(platform::ConsoleCol(), 10);
  EXPECT_EQ(platform::ConsoleRow(), 5);
  EXPECT_EQ(platform::ConsoleAttr(), 0x1E);
}

class SysopKeysTest : public DoorTest {
 protected:
  std::string StatusRow() { return console.RowText(25); }
};

TEST_F(SysopKeysTest, SysopTimeKeysStopAtOneAndAtADay) {
  StartLocal();
  DrawStatusLine(CallerLayout);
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
    EXPECT_EQ(StatusRow().substr(59, 6), ("[" + std::to_string(c.want) + "    ").substr(0, 5) + "]");
  }
}

TEST_F(SysopKeysTest, AltZSwitchesAndTheMinuteRefreshKeepsTheLayout) {
  StartLocal();
  console.Extended(44);
  console.Type("a");
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(StatusLine.Layout, HotkeyLayout);
  EXPECT_EQ(StatusRow().substr(0, 12), " Alt-C  Chat");
  clock.At(clock.slept + 61000, [this] { console.Type("b"); });
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_EQ(StatusRow().substr(0, 12), " Alt-C  Chat");
  console.Extended(44);
  console.Type("c");
  EXPECT_EQ(GetKey(), 'c');
  EXPECT_EQ(StatusRow().substr(0, 5), " User");
}

TEST_F(SysopKeysTest, ChatKeyIsIgnoredWhileChatting) {
  static int chats = 0;
  chats = 0;
  Hooks.ChatHook = [] {
    ++chats;
    HandleSysopKey(46);  // Alt-C inside the chat does nothing
  };
  HandleSysopKey(46);
  EXPECT_EQ(chats, 1);
  EXPECT_FALSE(ChatShell.InChat);
}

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

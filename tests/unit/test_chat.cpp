/*
 * Plays the sysop-caller chat and the sysop's shell against a fake console, a fake remote channel
 * and a simulated clock, then checks screen cells, cursor and the bytes sent to the caller. The
 * chat call blocks until an ESC or a timeout ends it, so a test has to queue or schedule its keys
 * before making that call. The fixtures build on one another: the chat one schedules typing, the
 * shell one adds environment variables and scripts, and the DOS one puts a fake machine
 * underneath. Shell tests look at the door from inside the run through hooks or script output,
 * because the screen is put back before the shell call returns.
 */
#include "door/chat.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "door/input.h"
#include "door/status_line.h"
#include "door/sysop_keys.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

// Screen attributes and ANSI number blue and red the other way round: 9 is bright (8) plus blue
// (1), which ANSI sends as 1;34, while 11 is bright plus cyan (3), sent as 1;36.
const std::string kSysopColour = "\x1b[1;34m\x1b[40m";   // 9 on black
const std::string kCallerColour = "\x1b[1;36m\x1b[40m";  // 11 on black
// The chat's start text takes a line end, its own line and two more.
constexpr int kFirstChatRow = 4;

// The search resumes one character after the start of a match, not after its end, so overlapping
// matches count too: "aa" occurs twice in "aaa".
int Count(const std::string& in, const std::string& what) {
  int n = 0;
  for (std::size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
  return n;
}

class ChatTest : public DoorTest {
 protected:
  // The base set-up has to come first, and the channel it then starts is borrowed: the fixture
  // keeps its address and does not delete it.
  void SetUp() override {
    DoorTest::SetUp();
    channel = &StartRemote();
  }

  // Local picks the side: true types the keys at the sysop's console, false delivers them as one
  // receive from the caller.
  struct Turn {
    bool Local;
    std::string Keys;
  };
  // Each turn's keys arrive a second after the one before, so the two
  // sides type in the order given.
  void Turns(const std::vector<Turn>& turns) {
    // Times count from what the clock has already slept, so three turns set up at 0 fall due at
    // 1000, 2000 and 3000 ms.
    uint64_t at = clock.slept + 1000;
    for (const Turn& turn : turns) {
      // The turn is captured by value because the vector is usually a temporary and is gone by the
      // time the clock runs this.
      clock.At(at, [this, turn] {
        if (turn.Local)
          console.Type(turn.Keys);
        else
          channel->Receive(turn.Keys);
      });
      at += 1000;
    }
  }
  // Alt-C, handed on as the key wait hands it.
  void Chat() { HandleSysopKey(46); }
  // The low four bits are the foreground and the bits above them the background, so a plain 11
  // means bright cyan on black.
  uint8_t AttrAt(int col, int row) { return console.Screen().ReadCell(col, row).Attr; }
  // Gives the topmost row holding the text, counted from 1, or -1 when there is none; callers
  // assert a positive result before doing arithmetic on it.
  int RowOf(const std::string& text) {
    for (int row = 1; row <= 25; ++row)
      if (console.RowText(row).find(text) != std::string::npos) return row;
    return -1;
  }

  FakeChannel* channel = nullptr;
};

// Five turns make just two changes of side: a and b are the sysop's, c, d and e the caller's, f
// and H the sysop's again.
TEST_F(ChatTest, ColourSwitchesAtAChangeOfSideOnly) {
  // The explicit length 3 keeps the zero byte, which would otherwise end the literal after the f.
  Turns(
      {{true, "ab"}, {false, "cd"}, {false, "e"}, {true, std::string("f\0H", 3)}, {true, "\x1b"}});
  // A chat that comes back by itself gives -1 here, unlike the 0 expected when silence ends the
  // call.
  ASSERT_EQ(EndCode([this] { Chat(); }), -1);
  // The local Up key comes back as its scan code and types the letter H.
  EXPECT_EQ(console.RowText(kFirstChatRow), "abcdefH");
  const uint8_t expected[] = {9, 9, 11, 11, 11, 9, 9};
  for (int col = 1; col <= 7; ++col)
    EXPECT_EQ(AttrAt(col, kFirstChatRow), expected[col - 1]) << col;
  // The e arrives in a turn of its own but from the same side as c and d, so no second switch is
  // sent for it.
  EXPECT_EQ(Count(sentBytes, kCallerColour), 1);
  EXPECT_EQ(Count(sentBytes, kSysopColour), 2);  // the start and the switch back
  EXPECT_NE(console.RowText(kFirstChatRow + 1).find("Chat mode complete..."), std::string::npos);
  EXPECT_FALSE(Door.ChatShell.InChat);
}

TEST_F(ChatTest, StartAndEndTexts) {
  Turns({{true, "\x1b"}});
  Chat();
  EXPECT_EQ(console.RowText(2), "Chat mode engaged...");
  EXPECT_EQ(AttrAt(1, 2), 14);
  // Nothing was typed, so row 4 stays empty, the end text takes row 5 and its line end leaves the
  // cursor at the start of row 6.
  EXPECT_EQ(console.RowText(kFirstChatRow + 1), "Chat mode complete...");
  EXPECT_EQ(AttrAt(1, kFirstChatRow + 1), 14);
  EXPECT_EQ(console.Screen().Row(), kFirstChatRow + 2);
  EXPECT_EQ(console.Screen().Col(), 1);
}

// ThirdRow defaults to the end text because input that wraps once fills two rows; a case that does
// not wrap has to override it, as the end text then moves up to the second row.
struct WrapCase {
  const char* Name;
  std::string Typed;
  std::string FirstRow;
  std::string SecondRow;
  std::string ThirdRow = "Chat mode complete...";
};

class ChatWrapTest : public ChatTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(ChatWrapTest, LongLinesGoOnBelow) {
  const WrapCase& c = GetParam();
  // The caller types the whole text in one receive, and the sysop's ESC a second later closes the
  // chat.
  Turns({{false, c.Typed}, {true, "\x1b"}});
  Chat();
  EXPECT_EQ(console.RowText(kFirstChatRow), c.FirstRow);
  EXPECT_EQ(console.RowText(kFirstChatRow + 1), c.SecondRow);
  EXPECT_EQ(console.RowText(kFirstChatRow + 2), c.ThirdRow);
}

// The break falls at the 79th character. In WordMovesDown the first row's text is 76 long and a
// blank makes 77, so "ri" reaches column 79 and has to move down with its word. In
// BlankAt79BreaksThere 40 + 1 + 37 characters put the blank itself at 79, so no word has to move.
// With 78 characters the limit is not reached and no new line starts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatWrapTest,
    ::testing::Values(
        WrapCase{"NoBlankBreaksAfter79", std::string(79, 'a') + "bc", std::string(79, 'a'), "bc"},
        WrapCase{"WordMovesDown",
                 "the quick brown fox jumps over the lazy dog and then keeps on running to the "
                 "riverbank",
                 "the quick brown fox jumps over the lazy dog and then keeps on running to the",
                 "riverbank"},
        WrapCase{"BlankAt79BreaksThere",
                 std::string(40, 'x') + " " + std::string(37, 'y') + " next",
                 std::string(40, 'x') + " " + std::string(37, 'y'), "next"},
        WrapCase{"SeventyEightStayOnTheLine", std::string(78, 'z'), std::string(78, 'z'),
                 "Chat mode complete...", ""}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.Name); });

TEST_F(ChatTest, WrappedWordIsErasedAndTypedAgainOnBothSides) {
  // The 75 w's and the blank fill 76 columns, which puts a, b and c in columns 77 to 79.
  Turns({{false, std::string(75, 'w') + " abcd"}, {true, "\x1b"}});
  Chat();
  // The "c" is the 79th character: the word "abc" goes, and comes back below.
  EXPECT_NE(sentBytes.find("\b \b\b \b\b \b\r\nabc"
                           "d"),
            std::string::npos);
  // The bytes above are the caller's side of the move; this row is the sysop's.
  EXPECT_EQ(console.RowText(kFirstChatRow + 1), "abcd");
}

TEST_F(ChatTest, BackspaceNeverLeavesTheLine) {
  // After the Enter the line is empty, so the two backspaces of the third turn must neither send
  // anything nor reach up to "ab". The one in "cd\b" takes away the d, which accounts for the
  // single erase counted below.
  Turns({{true, "ab"}, {true, "\r"}, {true, "\b\b"}, {true, "cd\b"}, {true, "\x1b"}});
  Chat();
  EXPECT_EQ(console.RowText(kFirstChatRow), "ab");
  EXPECT_EQ(console.RowText(kFirstChatRow + 1), "c");
  EXPECT_EQ(Count(sentBytes, "\b \b"), 1);
}

TEST_F(ChatTest, CallersControlKeysAreIgnored) {
  // This line is there to be lost if the caller's form feed were to clear the screen. It also
  // pushes the chat down, so typing starts one row below kFirstChatRow.
  PrintLine("keep me");
  Turns({{true, "a"}, {false, std::string("\x0c\t\n\x00\x01", 5)}, {true, "b"}, {true, "\x1b"}});
  Chat();
  EXPECT_EQ(console.RowText(1), "keep me");
  EXPECT_EQ(console.RowText(kFirstChatRow + 1), "ab");
  EXPECT_EQ(sentBytes.find('\x0c'), std::string::npos);
  EXPECT_EQ(sentBytes.find('\t'), std::string::npos);
  // Ignored keys are no turn of the caller's: the colour never changed.
  EXPECT_EQ(Count(sentBytes, kCallerColour), 0);
}

TEST_F(ChatTest, CallersLoneEscapeEndsTheChatButCursorKeysDoNot) {
  // A cursor key begins with the same ESC byte but arrives with its "[A" in one receive; the last
  // turn is an ESC with nothing after it.
  Turns({{false, "hi"}, {false, "\x1b[A"}, {false, "z"}, {false, "\x1b"}});
  ASSERT_EQ(EndCode([this] { Chat(); }), -1);
  EXPECT_EQ(console.RowText(kFirstChatRow), "hiz");
  EXPECT_EQ(console.RowText(kFirstChatRow + 1), "Chat mode complete...");
  EXPECT_FALSE(Door.Input.ReturnLoneEscape);
  // Back at an ordinary prompt a lone ESC is consumed again.
  channel->Receive("\x1b");
  // The ESC must not come back as a key, so the wait needs something later to return: the k a
  // second on.
  clock.At(clock.slept + 1000, [this] { channel->Receive("k"); });
  EXPECT_EQ(GetKey(), 'k');
}

TEST_F(ChatTest, AltCInsideTheChatIsIgnored) {
  // Queued before the chat starts, so it is the chat's own key wait that meets it; a nested chat
  // would send the start text a second time.
  console.Extended(ScanAltC);
  Turns({{true, "x"}, {true, "\x1b"}});
  Chat();
  EXPECT_EQ(Count(sentBytes, "Chat mode engaged..."), 1);
  EXPECT_EQ(console.RowText(kFirstChatRow), "x");
}

TEST_F(ChatTest, FiveMinuteWarningStartsAFreshLineInTheTypistsColour) {
  // Six minutes, so that a single minute passing brings the count to the five at which the warning
  // appears.
  SetTimeLeft(6);
  channel->Receive("hello ");
  // The minute changes after 60 s; the warning comes in the key wait then.
  clock.At(61000, [this] { channel->Receive(std::string(78, 'x')); });
  // ESC comes a second after the x's, so they are on the screen before the chat ends.
  clock.At(62000, [this] { console.Type("\x1b"); });
  ASSERT_EQ(EndCode([this] { Chat(); }), -1);
  int warning = RowOf("* You have 5 minutes remaining.");
  ASSERT_GT(warning, 0);
  EXPECT_EQ(console.RowText(warning - 1), "hello");
  // Without a fresh buffer the x's would wrap early; without a fresh colour
  // they would be yellow.
  EXPECT_EQ(console.RowText(warning + 1), std::string(78, 'x'));
  // Columns 1 and 78 are the first and last x. Had the six characters of "hello " still counted,
  // the x's would have run to 84, past the break at 79.
  EXPECT_EQ(AttrAt(1, warning + 1), 11);
  EXPECT_EQ(AttrAt(78, warning + 1), 11);
}

TEST_F(ChatTest, SilenceInAChatEndsTheCall) {
  // No keys are scheduled, so the wait runs out and ends the door with code 0 instead of returning
  // from the chat.
  EXPECT_EQ(EndCode([this] { Chat(); }), 0);
  EXPECT_NE(sentBytes.find("Inactivity timeout."), std::string::npos);
}

// --- The shell -------------------------------------------------------------

class ShellTest : public ChatTest {
 protected:
  // Saves both variables before changing any. A string of one zero byte marks a variable that was
  // unset, which keeps it apart from one set to empty; no real value can contain that byte.
  void SetUp() override {
    ChatTest::SetUp();
    for (const char* name : {"COMSPEC", "SHELL"}) {
      const char* value = getenv(name);
      saved.emplace_back(name, value ? std::string(value) : std::string(1, '\0'));
    }
    // The default interpreter exits at once, so a test that does not care which shell runs never
    // waits for one.
    setenv("COMSPEC", "/bin/true", 1);
  }
  // The environment belongs to the whole test process, so changes left behind would reach later
  // tests. A variable that was unset is unset again, not set to empty.
  void TearDown() override {
    for (auto& [name, value] : saved) {
      if (value == std::string(1, '\0'))
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    ChatTest::TearDown();
  }
  // An executable script in the test's folder.
  std::string Script(const std::string& name, const std::string& body) {
    // The first line names the interpreter and the mode set below makes the file executable; a
    // direct start needs both.
    WriteFile(name, "#!/bin/sh\n" + body + "\n");
    std::string path = dir + "/" + name;
    chmod(path.c_str(), 0755);
    return path;
  }
  // Returns an empty string when the script never wrote the file, so a failed run shows up in the
  // checks rather than here.
  std::string ReadBack(const std::string& name) {
    std::ifstream in(dir + "/" + name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(ShellTest, SaveScreenThenRestoreScreenAfterAClear) {
  platform::ScreenModel& s = console.Screen();
  // Characters run from 33 to 122, so no cell holds a blank that a clear would leave looking
  // unchanged. Row 1, column 1 gets ')' (33 + 8) with attribute 14.
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col)
      s.WriteCell(col, row,
                  platform::Cell{uint8_t('!' + (row * 7 + col) % 90), uint8_t(row * 13 + col)});
  platform::ConsoleWindow(1, 1, 80, 24);
  platform::ConsoleGoto(17, 9);
  platform::SetConsoleAttr(0x1E);
  ScreenSaveRecord before;
  SaveScreen(before);
  // s refers to the live screen, so the comparison needs a copy of its own, taken before anything
  // is cleared.
  platform::ScreenModel copy = s;

  platform::SetConsoleAttr(7);
  // The window is opened to all 25 rows so that the clear can reach the bottom one, then narrowed
  // again before the restore.
  platform::ConsoleWindow(1, 1, 80, 25);
  platform::ConsoleClear();
  platform::ConsoleWindow(1, 1, 80, 24);
  RestoreScreen(before);

  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(s.ReadCell(col, row).Char, copy.ReadCell(col, row).Char) << col << "," << row;
      ASSERT_EQ(s.ReadCell(col, row).Attr, copy.ReadCell(col, row).Attr) << col << "," << row;
    }
  EXPECT_EQ(s.Col(), 17);
  EXPECT_EQ(s.Row(), 9);
  EXPECT_EQ(s.Attr(), 0x1E);
}

// The shell that runs and the one that cannot start leave the same door.
class ShellOutcomeTest : public ShellTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellOutcomeTest, ScreenCursorColourComeBackAndTheCallerSeesTwoLines) {
  setenv("COMSPEC", GetParam(), 1);
  DrawStatusLine(CallerLayout);
  Door.StatusLine.Layout = HotkeyLayout;  // shown only once the shell redraws the line
  SetColour(15, 1);
  PrintLine("first line");
  SendText("prompt: ");
  // A copy by value, taken just before the shell; emptying sentBytes next leaves only what the
  // shell itself sends for the exact comparison below.
  platform::ScreenModel before = console.Screen();
  sentBytes.clear();

  struct Seen {
    std::string Note, Rest;
    int Col, Row, Bottom;
    uint8_t Attr;
  } seen{};
  // Runs as the terminal is handed over, the moment when the screen is the shell's. The
  // initialiser follows the member order: Note, Rest, Col, Row, Bottom, Attr.
  console.onHandOver = [&] {
    const platform::ScreenModel& s = console.Screen();
    seen = {console.RowText(1), console.ScreenText().substr(console.RowText(1).size() + 1),
            s.AbsoluteCol(),    s.AbsoluteRow(),
            s.WindowBottom(),   s.Attr()};
  };
  SysopShell();

  // One hand-over and one take-back are expected for both parameters, even for the path that
  // cannot be started.
  EXPECT_EQ(console.handOvers, 1);
  EXPECT_EQ(console.takeBacks, 1);
  EXPECT_EQ(seen.Note, "Type \"EXIT\" to return to door...");
  // Row 1 and its line end were cut off, so 24 bare line ends mean that rows 2 to 25 are empty.
  EXPECT_EQ(seen.Rest, std::string(24, '\n'));
  EXPECT_EQ(seen.Col, 1);
  EXPECT_EQ(seen.Row, 2);
  EXPECT_EQ(seen.Bottom, 25);
  EXPECT_EQ(seen.Attr, 7);

  // Both texts keep the door's blue background: the colour came back too.
  const std::string red = "\x1b[1;31m\x1b[44m", yellow = "\x1b[1;33m\x1b[44m";
  // The leading line end closes the row on which "prompt: " left the cursor.
  EXPECT_EQ(sentBytes, "\r\n" + red + "* " + yellow + "Sysop has shelled to the OS...\r\n" + red +
                           "* " + yellow + "Sysop has returned from shell...\r\n");
  const platform::ScreenModel& after = console.Screen();
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(after.ReadCell(col, 1).Char, before.ReadCell(col, 1).Char);
    EXPECT_EQ(after.ReadCell(col, 1).Attr, before.ReadCell(col, 1).Attr);
    EXPECT_EQ(after.ReadCell(col, 2).Char, before.ReadCell(col, 2).Char);
  }
  EXPECT_EQ(console.RowText(2), "prompt:");
  EXPECT_EQ(console.RowText(3), "* Sysop has shelled to the OS...");
  EXPECT_EQ(console.RowText(4), "* Sysop has returned from shell...");
  EXPECT_EQ(AttrAt(3, 4), 0x1E);
  EXPECT_EQ(console.RowText(25).substr(0, 12), " Alt-C  Chat");
  // The window again stops above the status line, and the cursor stands under the second message,
  // ready for the door's next output.
  EXPECT_EQ(after.WindowBottom(), 24);
  EXPECT_EQ(after.Row(), 5);
  EXPECT_EQ(after.Col(), 1);
}

INSTANTIATE_TEST_SUITE_P(Interpreters, ShellOutcomeTest,
                         ::testing::Values("/bin/true", "/nonexistent/shell"));

TEST_F(ShellTest, InterpreterIsComspecThenShellThenBinSh) {
  // A null pointer means the variable is unset. The third case shows that an empty COMSPEC is
  // passed over just like a missing one.
  struct Case {
    const char* Comspec;
    const char* Shell;
    std::string Expected;
  } cases[] = {
      {"/usr/bin/comspec", "/bin/bash", "/usr/bin/comspec"},
      {nullptr, "/bin/bash", "/bin/bash"},
      {"", "/bin/dash", "/bin/dash"},
      {nullptr, nullptr, "/bin/sh"},
  };
  for (const Case& c : cases) {
    c.Comspec ? setenv("COMSPEC", c.Comspec, 1) : unsetenv("COMSPEC");
    c.Shell ? setenv("SHELL", c.Shell, 1) : unsetenv("SHELL");
    EXPECT_EQ(platform::CommandInterpreterPath(), c.Expected) << c.Expected;
  }
}

TEST_F(ShellTest, RunsOnlyWhenThereIsATerminalToLend) {
  for (bool terminal : {true, false}) {
    // Removes the mark left by the pass before; otherwise the pass without a terminal would find
    // the first one's file and seem to have run the shell.
    unlink((dir + "/ran").c_str());
    setenv("COMSPEC", Script("mark", "touch '" + dir + "/ran'").c_str(), 1);
    console.hasTerminal = terminal;
    sentBytes.clear();
    SysopShell();
    EXPECT_EQ(access((dir + "/ran").c_str(), F_OK) == 0, terminal) << terminal;
    EXPECT_NE(sentBytes.find("shelled to the OS...\r\n"), std::string::npos);
    EXPECT_NE(sentBytes.find("returned from shell...\r\n"), std::string::npos);
  }
}

TEST_F(ShellTest, CallersConnectionNeverReachesTheShell) {
  int ends[2];
  // The pair itself closes on exec, but F_DUPFD clears that flag on the copies, so both numbers
  // below start out as ones a child would inherit.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // High numbers, clear of the descriptor ls opens for its own listing.
  int door = fcntl(ends[0], F_DUPFD, 60);
  int bbsCopy = fcntl(ends[0], F_DUPFD, 70);  // stands for the one the BBS keeps
  ASSERT_TRUE(door >= 60 && bbsCopy >= 70);
  // Duplicates share their status flags, such as non-blocking mode, while close-on-exec belongs to
  // a single descriptor. Changing the former for the door's copy would change it for the BBS's
  // copy too, so it must be the same afterwards.
  const int statusBefore = fcntl(door, F_GETFL);
  channel->handle = door;
  setenv("COMSPEC", Script("fds", "ls /proc/self/fd > '" + dir + "/fds'").c_str(), 1);

  SysopShell();

  std::vector<int> listed;
  std::istringstream in(ReadBack("fds"));
  // Reads the numbers until the listing ends; their order does not matter, as has() searches them
  // all.
  for (int fd; in >> fd;) listed.push_back(fd);
  auto has = [&](int fd) { return std::find(listed.begin(), listed.end(), fd) != listed.end(); };
  EXPECT_TRUE(has(0) && has(1) && has(2)) << ReadBack("fds");
  EXPECT_FALSE(has(door)) << ReadBack("fds");
  EXPECT_TRUE(has(bbsCopy)) << "the other copy lost its own setting";
  EXPECT_EQ(fcntl(bbsCopy, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(door, F_GETFL), statusBefore);
  close(door);
  close(ends[0]);
  close(ends[1]);
  close(bbsCopy);
}

// The shell is the sysop at work, not the caller idle: the wait for the
// caller's key counts from the return.
TEST_F(ShellTest, ALongShellDoesNotCountAsTheCallersSilence) {
  // The shell takes 240 s, longer than the 179 s of silence the last check asks for, so counting
  // it as the caller's idle time would end the call before the k.
  console.onTakeBack = [this] { clock.Advance(240 * 1000); };
  console.Extended(ScanAltJ);
  clock.At(100 * 1000, [this] { channel->Receive("k"); });
  uint8_t key = 0;
  ASSERT_EQ(EndCode([&] { key = GetKey(); }), -1);
  EXPECT_EQ(key, 'k');

  console.Extended(ScanAltJ);
  // Now no key follows the shell, so the call must end, but only after a full wait measured from
  // here.
  uint64_t start = clock.slept;
  EXPECT_EQ(EndCode([] { GetKey(); }), 0);
  EXPECT_NE(sentBytes.find("Inactivity timeout."), std::string::npos);
  EXPECT_GE(clock.slept - start, 179u * 1000);
}

TEST_F(ShellTest, AltJInsideAChatReturnsIntoTheChat) {
  // A zero byte and the scan code 0x24 make up Alt-J; the length 2 is given because the text
  // begins with the zero.
  Turns({{true, "abc"}, {true, std::string("\0\x24", 2)}, {false, "yo"}, {true, "\x1b"}});
  ASSERT_EQ(EndCode([this] { Chat(); }), -1);
  EXPECT_EQ(console.handOvers, 1);
  // The row is looked up, and what follows is checked relative to it: the caller's "yo" starts a
  // fresh line in the caller's colour, with the end text right below.
  int back = RowOf("* Sysop has returned from shell...");
  ASSERT_GT(back, 0);
  EXPECT_EQ(console.RowText(back + 1), "yo");
  EXPECT_EQ(AttrAt(1, back + 1), 11);
  EXPECT_EQ(console.RowText(back + 2), "Chat mode complete...");
}

// --- The shell of the DOS program -------------------------------------------

class DosShellTest : public ShellTest {
 protected:
  // COMSPEC is set after the base set-up, which would otherwise put /bin/true back in its place.
  void SetUp() override {
    ShellTest::SetUp();
    SetActiveProfile(DosProfile());
    platform::InstallMachine(&machine);
    setenv("COMSPEC", "C:\\COMMAND.COM", 1);
    // Cells are pairs of bytes, character then attribute: the first is 'A' with 0x11, the second
    // 'C' with 0x13.
    for (std::size_t i = 0; i < sizeof machine.textScreen; ++i)
      machine.textScreen[i] = uint8_t(i % 2 ? 0x10 + i % 7 : 'A' + i % 23);
    platform::ConsoleGoto(12, 7);
    platform::SetConsoleAttr(0x1B);
  }
  // Positions in the machine's log of the swaps and of load and execute.
  std::vector<std::string> Steps() const {
    std::vector<std::string> steps;
    for (const FakeDosMachine::Call& c : machine.calls)
      if (c.VectorSwap)
        steps.push_back("swap");
      else if (c.Number == 0x21 && c.Regs.AH() == 0x4B)
        steps.push_back("exec");
    return steps;
  }
  // The door's rows 1 to 24 in the colour text screen, as they are now.
  std::vector<uint8_t> DoorRows() const {
    // 24 rows of 80 two-byte cells make 3840 bytes. Row 25 is left out because the status line is
    // checked separately.
    return std::vector<uint8_t>(machine.textScreen, machine.textScreen + 24 * 160);
  }
  FakeDosMachine machine;
};

TEST_F(DosShellTest, ComspecGoesToLoadAndExecuteWithTheVectorsGivenBackAroundIt) {
  const std::vector<uint8_t> before = DoorRows();
  std::string noteDuringRun;
  // Runs while the program has the machine. The note has to be read first, as the fill then
  // overwrites the whole screen.
  machine.onExecute = [&] {
    noteDuringRun = console.RowText(1);
    // The program draws all over the screen.
    std::fill(machine.textScreen, machine.textScreen + sizeof machine.textScreen, uint8_t('#'));
  };
  SysopShell();

  ASSERT_EQ(machine.executions.size(), 1u);
  const FakeDosMachine::Execution& run = machine.executions[0];
  EXPECT_EQ(run.Path, "C:\\COMMAND.COM");
  EXPECT_TRUE(run.VectorsGivenBack);
  EXPECT_FALSE(machine.vectorsGivenBack) << "the vectors were not taken over again";
  EXPECT_EQ(Steps(), (std::vector<std::string>{"swap", "exec", "swap"}));
  EXPECT_EQ(machine.CallsOf(0x21, 0x4B).at(0).AX, 0x4B00);
  // Two bytes of environment segment and three far pointers of four bytes each: the command tail
  // and the two file control blocks.
  ASSERT_EQ(run.Parameters.size(), 14u);
  EXPECT_EQ(run.Parameters[0] | run.Parameters[1] << 8, 0) << "environment segment";
  // An empty command tail: a length of zero, then the carriage return that ends it.
  EXPECT_EQ(run.Tail, (std::vector<uint8_t>{0x00, 0x0D}));
  // Drive 0, eleven blanks for name and extension, then four zero bytes.
  const std::vector<uint8_t> blankFcb = {0,   ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', 0,   0,   0,   0};
  EXPECT_EQ(run.Fcb1, blankFcb);
  EXPECT_EQ(run.Fcb2, blankFcb);
  // The DOS service lends the terminal, not the door.
  EXPECT_EQ(console.handOvers, 0);
  EXPECT_EQ(noteDuringRun, "Type \"EXIT\" to return to door...");

  EXPECT_EQ(DoorRows(), before);
  std::string status;
  // Row 25 starts at cell 24 * 80, byte 3840, just where DoorRows() stops; doubling the index
  // picks the characters and skips the attributes.
  for (int col = 0; col < 80; ++col)
    status.push_back(char(machine.textScreen[(24 * 80 + col) * 2]));
  EXPECT_EQ(status.substr(0, 5), " User") << status;
  EXPECT_EQ(console.Screen().WindowBottom(), 24);
  // The end text keeps the door's blue background: the colour came back.
  EXPECT_NE(sentBytes.find("\x1b[1;33m\x1b[44mSysop has returned from shell...\r\n"),
            std::string::npos)
      << sentBytes;
}

// No interpreter to run, or one DOS would not start: the two messages come
// back to back and the door's screen is as it was.
TEST_F(DosShellTest, NoInterpreterOrARefusedStartReturnsAtOnce) {
  // Without a usable COMSPEC, DOS is not called at all, so Steps is empty. A refused start still
  // swaps the vectors out and back in.
  struct Case {
    const char* Comspec;  // null: unset
    uint16_t Error;
    std::vector<std::string> Steps;
  } cases[] = {
      {nullptr, 0, {}},
      {"", 0, {}},
      {"C:\\NOWHERE\\COMMAND.COM", 2, {"swap", "exec", "swap"}},
      {"C:\\COMMAND.COM", 8, {"swap", "exec", "swap"}},
  };
  // SHELL names an interpreter on Linux only.
  setenv("SHELL", "/bin/sh", 1);
  for (const Case& c : cases) {
    const std::string which = c.Comspec ? c.Comspec : "(unset)";
    c.Comspec ? setenv("COMSPEC", c.Comspec, 1) : unsetenv("COMSPEC");
    // One machine serves every case, so its log is emptied first; otherwise Steps() would also
    // list the swaps of earlier cases.
    machine.calls.clear();
    machine.executions.clear();
    machine.execError = c.Error;
    bool ran = false;
    machine.onExecute = [&] { ran = true; };
    const std::vector<uint8_t> before = DoorRows();
    sentBytes.clear();

    SysopShell();

    EXPECT_EQ(Steps(), c.Steps) << which;
    EXPECT_FALSE(ran) << which;
    EXPECT_FALSE(machine.vectorsGivenBack) << which;
    EXPECT_EQ(console.handOvers, 0) << which;
    EXPECT_EQ(DoorRows(), before) << which;
    EXPECT_EQ(platform::ConsoleCol(), 1) << which;
    const std::string red = "\x1b[1;31m\x1b[44m", yellow = "\x1b[1;33m\x1b[44m";
    EXPECT_EQ(sentBytes, "\r\n" + red + "* " + yellow + "Sysop has shelled to the OS...\r\n" + red +
                             "* " + yellow + "Sysop has returned from shell...\r\n")
        << which;
  }
}

}  // namespace
}  // namespace slangor::testing

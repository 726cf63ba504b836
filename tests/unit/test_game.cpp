/*
 * Plays the whole door from its command line to its exit code, with typed keys in place of a sysop
 * and a fake console in place of a terminal. The fixture writes a small screen file into the
 * test's directory, and the tests then pass arguments to RunDoor, or draw the menu and read input
 * lines directly. Results are read from the printed output, the final screen, the time slept and
 * the snapshots taken as keys are read. Door state outlives a run, so tests that run the door
 * several times with differing state call ResetDoorState in between.
 */
#include "game/game.h"

#include <unistd.h>

#include "door/input.h"
#include "game/screenfile.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class GameTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    static Profile profile = [] {
      Profile p = LinuxProfile();
      p.ChangeToProgramDir = false;  // stay in the test's own directory
      return p;
    }();
    SetActiveProfile(profile);
    // A section is a line with @ and its key, followed by its text. Every key of WordTable gets a
    // page that names it, so a test can tell which page was shown.
    std::string file = "@DISCLAIMER\r\nRead this.\r\n@INTRO\r\nWelcome.\r\n@OUTRO\r\nBye now.\r\n";
    for (const char* key : WordTable)
      file += std::string("@") + key + "\r\nText of " + key + ".\r\n";
    WriteFile("sl-scr.1", file);
  }

  // The pointers in argv lead into args and program, which both stay alive and unchanged until the
  // door has ended. The count passed on includes the program name but not the closing null.
  int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string program = "slangor";
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return EndCode([&] { RunDoor(int(args.size() + 1), argv.data()); });
  }

  // Runs a local game with the sysop typing keys; returns the exit code.
  int Play(const std::string& keys) {
    // The name prompt takes "Sysop" and Enter first, so the caller's keys begin at the disclaimer.
    // Tests that index snapshots have to count these six keys too.
    console.Type("Sysop\r" + keys);
    return Run({"-L"});
  }
};

TEST_F(GameTest, UsageForAnyOtherNumberOfArguments) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-L", "x"}}) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Run(args), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Example : slangor /bbs/node1/door32.sys\nLocal mode: slangor -L\n");
  }
}

TEST_F(GameTest, StartupFailuresPrintOneLine) {
  struct Case {
    std::string arg;
    const char* message;
  } cases[] = {
      {dir + "/none/door32.sys", "ERROR: Drop file not found.\n"},
      {"nonsense", "ERROR: Unknown drop file type\n"},
  };
  for (const Case& c : cases) {
    ResetDoorState();
    ::testing::internal::CaptureStdout();
    EXPECT_NE(Run({c.arg}), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(console.RowText(25), "");  // nothing was drawn
  }
}

// Screen cells count from 1 and string positions from 0: the 13 leading blanks of row 1 put the
// title's first letter at column 14, and the version starts at column 27.
TEST_F(GameTest, MenuDrawsTheWordsInLightMagenta) {
  StartLocal();
  ShowMenu();
  EXPECT_EQ(console.RowText(1).substr(0, 33), "             SLaNgOR DOOR v2.0 by");
  EXPECT_EQ(console.Screen().ReadCell(14, 1).Attr, 0x05);
  EXPECT_EQ(console.Screen().ReadCell(27, 1).Attr, 0x0D);
  EXPECT_EQ(console.RowText(3), "                               Linux version");
  EXPECT_EQ(console.Screen().ReadCell(32, 3).Attr, 0x0F);
  EXPECT_EQ(console.Screen().ReadCell(38, 3).Attr, 0x07);
  EXPECT_EQ(console.RowText(4), "                              available words");
  const std::pair<int, const char*> rows[] = {{6, "frontin"}, {11, "trick"}, {16, "gramma"}};
  // Words start at fixed columns, and the blank cell before each one shows that a start was hit,
  // not the middle of a longer word. The fifth column, 62, is checked for row 6 only.
  for (auto [row, first] : rows) {
    EXPECT_EQ(console.RowText(row).substr(1, std::string(first).size()), first);
    for (int col : {2, 21, 35, 49}) {
      EXPECT_NE(console.Screen().ReadCell(col, row).Char, ' ') << row << "," << col;
      EXPECT_EQ(console.Screen().ReadCell(col - 1, row).Char, ' ');
      EXPECT_EQ(console.Screen().ReadCell(col, row).Attr, 0x0D);
    }
  }
  EXPECT_EQ(console.Screen().ReadCell(62, 6).Char, 'd');
  EXPECT_EQ(console.RowText(20), " Q = QUIT :");
  // The prompt ends at column 11, so a cursor at 13 leaves one blank before the typed word.
  EXPECT_EQ(platform::ConsoleCol(), 13);
  EXPECT_EQ(platform::ConsoleAttr(), 0x0F);
}

TEST_F(GameTest, EveryMenuWordIsAKeyAndBamIsHidden) {
  StartLocal();
  ShowMenu();
  // The blanks around each row and each key make the search match whole words only, so a key that
  // is part of a longer word does not count as listed.
  std::string words;
  for (int row = 6; row <= 16; ++row) words += console.RowText(row) + " ";
  int listed = 0;
  for (const char* key : WordTable) {
    std::string lower;
    for (const char* p = key; *p; ++p) lower.push_back(char(LowerChar(uint8_t(*p))));
    bool onMenu = (" " + words).find(" " + lower + " ") != std::string::npos;
    EXPECT_EQ(onMenu, std::string(key) != "BAM") << key;
    listed += onMenu;
  }
  EXPECT_EQ(listed, 54);
}

TEST_F(GameTest, WholeLocalGame) {
  // Pages are gone from the screen by the end of the game, so their texts are looked for in the
  // snapshots. The blank after each known word answers that page's pause; "nothing" and the empty
  // line have no pause to answer, so no blank follows them.
  console.recordSnapshots = true;
  // Accept, page words typed in any case (BAM is not on the menu), refuse a
  // ninth character, redraw on unknown and empty words, quit with "q".
  EXPECT_EQ(Play("\rdog\r BaM\r drive-byz\r FrOnTiN\r bomb\r nothing\r\rq\r"), 0);
  std::string all;
  for (auto& snap : console.snapshots) all += snap.Text;
  for (const char* page :
       {"Text of DOG.", "Text of BAM.", "Text of DRIVE-BY.", "Text of FRONTIN.", "Text of BOMB."})
    EXPECT_NE(all.find(page), std::string::npos) << page;
  EXPECT_EQ(all.find("Text of NOTHING"), std::string::npos);
  EXPECT_NE(console.ScreenText().find("Bye now."), std::string::npos);
  EXPECT_EQ(Door.Caller.RealName, Text("Sysop"));
  EXPECT_GE(clock.slept, 1100u);  // the intro's 500 ms and the outro's 600 ms
}

TEST_F(GameTest, PauseWaitsForOneKeyBelowTheWordsText) {
  console.recordSnapshots = true;
  EXPECT_EQ(Play("\rdog\rQq\r"), 0);
  // The key after "dog" and Enter is taken at the pause prompt.
  auto& pause = console.snapshots[std::string("Sysop\r\rdog\r").size()];
  // A snapshot's index is the number of keys read before it, so this one shows the screen as the
  // door waits for the key after "dog" and Enter.
  EXPECT_NE(pause.Text.find("Text of DOG.\n\n\xFApause\xFA"), std::string::npos);
  // "Q" at the pause only ends the pause; the lower-case q then quits.
  EXPECT_NE(console.ScreenText().find("Bye now."), std::string::npos);
}

TEST_F(GameTest, DisclaimerAnswerSitsAtColumn55Row18) {
  console.recordSnapshots = true;
  EXPECT_EQ(Play("\rq\r"), 0);
  auto& answer = console.snapshots[std::string("Sysop\r").size()];
  EXPECT_EQ(answer.Row, 18);
  EXPECT_EQ(answer.Col, 56);  // just after the default letter written at column 55
  EXPECT_NE(answer.Text.find("Read this."), std::string::npos);
  auto& menu = console.snapshots[std::string("Sysop\r\r").size()];
  EXPECT_NE(menu.Text.find("available words"), std::string::npos);
}

TEST_F(GameTest, DecliningTheDisclaimerShowsTheOutro) {
  // The x and z are no answer to the disclaimer and must be passed over, and the n counts without
  // Enter. The clock runs on from pass to pass, so the outro's wait is measured as a difference.
  for (const char* answer : {"n", "N"}) {
    ResetDoorState();
    console.keys.clear();
    uint64_t before = clock.slept;
    EXPECT_EQ(Play(std::string("xz") + answer), 0);
    EXPECT_NE(console.ScreenText().find("Bye now."), std::string::npos);
    EXPECT_EQ(console.ScreenText().find("Welcome."), std::string::npos);
    EXPECT_GE(clock.slept - before, 600u);
  }
}

TEST_F(GameTest, NineCharacterWordNeverReachesTheTable) {
  // The ninth character is dropped while the line stays open, so Enter still hands over the first
  // eight.
  StartLocal();
  console.Type("drive-byz\r");
  EXPECT_EQ(InputLine(CaseUpper, 8, AllowedWordChars, Text()), Text("DRIVE-BY"));
  // The literal is split because a hex escape takes in every hex digit after it: "\x7fa" would be
  // read as one character. The two control characters are refused, while "~" is accepted.
  console.Type(
      "\x01\x7f"
      "a~\r");
  EXPECT_EQ(InputLine(CaseUpper, 8, AllowedWordChars, Text()), Text("A~"));
}

// Without its screen file the door has nothing to show: a start-up failure,
// before the local login or the caller's channel, not a call of blank pages.
TEST_F(GameTest, AMissingScreenFileIsAStartUpFailure) {
  ASSERT_EQ(unlink((dir + "/sl-scr.1").c_str()), 0);
  const std::string door32 = dir + "/door32.sys";
  WriteFile("door32.sys", "2\n-1\n38400\nBBS\n1\nReal\nalias\n5\n30\n1\n1\n");
  for (const std::string& arg : {std::string("-L"), door32}) {
    SCOPED_TRACE(arg);
    ResetDoorState();
    // These keys would carry a local game to its end, so a door that started anyway would give
    // itself away through its exit code and its screen.
    console.Type("Sysop\r\rq\r");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Run({arg}), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR: Unable to open screen file sl-scr.1\n");
    // Twenty-five bare line ends are 25 empty rows: neither the login prompt nor a status line was
    // drawn.
    EXPECT_EQ(console.ScreenText(), std::string(25, '\n'));
    EXPECT_EQ(Channel, nullptr);
  }
}

// A local call is the sysop's terminal's: started without one (a service,
// output to a pipe) the door says so instead of waiting for a name.
TEST_F(GameTest, LocalModeWithoutATerminalIsAStartUpFailure) {
  console.hasKeyboard = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Run({"-L"}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ERROR: Local mode needs the sysop's terminal\n");
  EXPECT_EQ(console.ScreenText(), std::string(25, '\n'));
}

// With ChangeToProgramDir on, the door leaves the directory it was started in, so a relative drop
// file path has to be tied to that directory before the move. The chdir ahead of each run puts the
// process back where the BBS would have started it.
TEST_F(GameTest, RelativeDropFileIsReadFromTheDirectoryTheBbsStartedIn) {
  static Profile moving = [] {
    Profile p = LinuxProfile();
    p.ChangeToProgramDir = true;
    return p;
  }();
  SetActiveProfile(moving);
  WriteFile("door32.sys", "0\n0\n38400\nBBS\n1\nReal\nalias\n5\n30\n1\n1\n");
  for (const char* arg : {"door32.sys", "./door32.sys"}) {
    ResetDoorState();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    console.Type("n");
    EXPECT_EQ(Run({arg}), 0) << arg;
    EXPECT_EQ(Door.Caller.Alias, Text("alias")) << arg;
  }
  ResetDoorState();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // "local" must not be taken for a relative path: the name typed at the prompt turning up as the
  // alias shows that the login ran.
  console.Type("Sysop\rn");
  EXPECT_EQ(Run({"local"}), 0);
  EXPECT_EQ(Door.Caller.Alias, Text("Sysop"));
  ASSERT_EQ(chdir(dir.c_str()), 0);
}

// Keeping the separator lets a file name be appended directly, and a path without one gives an
// empty string, so the name stays relative.
TEST_F(GameTest, ProgramDirKeepsTheLastSeparator) {
  EXPECT_EQ(ProgramDir("/opt/bbs/doors/slangor"), "/opt/bbs/doors/");
  EXPECT_EQ(ProgramDir("slangor"), "");
  // What counts as a separator depends on the active profile. Under the OS/2 one a drive colon
  // ends the directory part as well, so "D:SLANGOR.EXE" keeps "D:".
  SetActiveProfile(Os2Profile());
  EXPECT_EQ(ProgramDir("C:\\BBS\\SLANGOR.EXE"), "C:\\BBS\\");
  EXPECT_EQ(ProgramDir("D:SLANGOR.EXE"), "D:");
  EXPECT_EQ(ProgramDir("SLANGOR.EXE"), "");
}

}  // namespace
}  // namespace slangor::testing

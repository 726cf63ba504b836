#include "door/dropfiles.h"

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "door/startup.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class DropFileTest : public DoorTest {
 protected:
  std::string Sample(const char* name) { return std::string(SLANGOR_SAMPLES_DIR) + "/" + name; }
};

// The tables fill this by position, so the order of the fields matters: several neighbours share a
// type and a swap would still compile. A null bbs means the name is not compared.
struct Expected {
  uint8_t commType;
  int32_t handle, baud;
  const char* bbs;
  int32_t record;
  const char* real;
  const char* alias;
  int32_t security, minutes;
  uint8_t emulation, screenLines;
  bool local;
};

void ExpectCaller(const CallerInfo& caller, const Expected& e, const std::string& what) {
  EXPECT_EQ(caller.CommType, e.commType) << what;
  EXPECT_EQ(caller.CommHandle, e.handle) << what;
  EXPECT_EQ(caller.BaudRate, e.baud) << what;
  if (e.bbs) {
    EXPECT_EQ(caller.BbsName, Text(e.bbs)) << what;
  }
  EXPECT_EQ(caller.UserRecord, e.record) << what;
  EXPECT_EQ(caller.RealName, Text(e.real)) << what;
  EXPECT_EQ(caller.Alias, Text(e.alias)) << what;
  EXPECT_EQ(caller.SecurityLevel, e.security) << what;
  EXPECT_EQ(caller.MinutesLeft, e.minutes) << what;
  EXPECT_EQ(caller.Emulation, e.emulation) << what;
  EXPECT_EQ(caller.ScreenLines, e.screenLines) << what;
  EXPECT_EQ(caller.IsLocal, e.local) << what;
}

TEST_F(DropFileTest, SamplesReadIntoTheirValues) {
  struct Case {
    const char* file;
    DropFileKind kind;
    Expected want;
  } cases[] = {
      {"door32-revision1-example.sys",
       DropFileKind::Door32Sys,
       {0, 0, 38400, "Mystic 1.07", 1, "James Coyle", "g00r00", 255, 58, 1, 24, true}},
      {"door32-talisman-lf.sys",
       DropFileKind::Door32Sys,
       {2, 8, 38400, "Talisman v0.37-dev", 1, "Robbie Whiting", "aLPHA", 100, 821, 1, 24, false}},
      {"door32-stdio-handle-minus1.sys",
       DropFileKind::Door32Sys,
       {2, -1, 38400, "Stdio BBS 1.0", 3, "Jane Doe", "jdoe", 20, 45, 1, 24, false}},
      {"DOOR.SYS",
       DropFileKind::DoorSys,
       {0, 1, 2400, nullptr, 0, "Rick Greer", "Stud", 110, 126, 1, 23, false}},
      // The seconds left are written with a decimal part: 2225.78 s is 37 minutes.
      {"CHAIN.TXT",
       DropFileKind::ChainTxt,
       {0, 2, 2400, nullptr, 0, "Bill", "MRBILL", 255, 37, 1, 25, true}},
      {"DORINFO1.DEF",
       DropFileKind::Dorinfo,
       {0, 0, 0, nullptr, 0, "TEST USER", "TEST USER", 10, 60, 1, 24, true}},
  };
  for (const Case& c : cases) {
    const DropFileReading read = ReadDropFile(c.kind, Sample(c.file));
    EXPECT_EQ(read.Result, StartupOk) << c.file;
    ExpectCaller(read.Caller, c.want, c.file);
  }
}

TEST_F(DropFileTest, Door32Quirks) {
  struct Case {
    const char* content;
    Expected want;
  } cases[] = {
      // A trailing blank makes a number 0; nine lines read without error.
      {"2\n5\n38400 \nBBS\n7\nAnn Bee\nab\n10\n30\n",
       {2, 5, 0, "BBS", 7, "Ann Bee", "ab", 10, 30, 0, 24, false}},
      {"0\r\n0\r\n$2580\r\nB\r\n1\r\n1234567890123456789012345678901\r\nx\r\n1\r\n1\r\n257\r\n",
       {0, 0, 9600, "B", 1, "123456789012345678901234567890", "x", 1, 1, 1, 24, true}},
      // A file that ends after a valid line 1 keeps the defaults.
      {"0", {0, 0, 0, "", 0, "", "", 0, 0, 0, 24, true}},
      {" +0\n", {0, 0, 0, "", 0, "", "", 0, 0, 0, 24, true}},
      {"2\r\n9\n300\r\nMixed\n", {2, 9, 300, "Mixed", 0, "", "", 0, 0, 0, 24, false}},
  };
  for (const Case& c : cases) {
    WriteFile("door32.sys", c.content);
    const DropFileReading read = ReadDropFile(DropFileKind::Door32Sys, dir + "/door32.sys");
    EXPECT_EQ(read.Result, StartupOk);
    ExpectCaller(read.Caller, c.want, c.content);
  }
}

// A line 1 that is no comm type describes no call: an empty file, a word,
// a blank line, another number, a 2 with a trailing blank (no number).
TEST_F(DropFileTest, Door32WithoutACommTypeIsAReadError) {
  for (const char* content :
       {"", "\n", " \r\n", "abc\n5\n", "3\n5\n38400\n", "-1\n", "2 \n5\n", "0x\n0\n", "$\n"}) {
    WriteFile("door32.sys", content);
    EXPECT_EQ(ReadDropFile(DropFileKind::Door32Sys, dir + "/door32.sys").Result, StartupReadError)
        << content;
  }
}

TEST_F(DropFileTest, DosFormatQuirks) {
  auto lines = [](std::vector<std::pair<int, std::string>> set, int count) {
    std::vector<std::string> v(std::size_t(count) + 1);
    for (auto& p : set) v[std::size_t(p.first)] = p.second;
    std::string s;
    for (int i = 1; i <= count; ++i) s += v[std::size_t(i)] + "\r\n";
    return s;
  };
  struct Case {
    std::string content;
    DropFileKind kind;
    int32_t handle;
    uint8_t emulation;
    bool local;
    int32_t minutes;
    int32_t baud;
    const char* name;
  } cases[] = {
      {lines({{1, "COM0:"}, {20, "GR"}}, 36), DropFileKind::DoorSys, 0, 1, true, 0, 0, ""},
      {lines({{1, "COM2:"}, {20, "gr"}}, 36), DropFileKind::DoorSys, 2, 0, false, 0, 0, ""},
      {lines({{1, "COM2"}, {20, "GR "}}, 36), DropFileKind::DoorSys, 0, 0, true, 0, 0, ""},
      {lines({{16, "3599"}, {15, "1"}}, 21), DropFileKind::ChainTxt, 0, 0, false, 59, 0, ""},
      {lines({{16, "59"}}, 21), DropFileKind::ChainTxt, 0, 0, true, 0, 0, ""},
      {lines({{16, "120.5x"}}, 21), DropFileKind::ChainTxt, 0, 0, true, 0, 0, ""},
      {lines({{16, "7200."}}, 21), DropFileKind::ChainTxt, 0, 0, true, 120, 0, ""},
      {lines({{15, "256"}}, 21), DropFileKind::ChainTxt, 0, 0, true, 0, 0, ""},
      {lines({{4, "COM12"}, {5, "19200 BAUD,N,8,1"}, {7, "JOHN"}, {8, "SMITH"}}, 12),
       DropFileKind::Dorinfo, 1, 0, false, 0, 19200, "JOHN SMITH"},
      {lines({{4, "COM"}, {5, "  300 BAUD"}, {7, std::string(30, 'F')}, {8, "L"}}, 12),
       DropFileKind::Dorinfo, 0, 0, true, 0, 300, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      {lines({{5, "BAUD 2400"}}, 12), DropFileKind::Dorinfo, 0, 0, true, 0, 0, " "},
  };
  for (const Case& c : cases) {
    WriteFile("drop", c.content);
    const DropFileReading read = ReadDropFile(c.kind, dir + "/drop");
    EXPECT_EQ(read.Result, StartupOk);
    EXPECT_EQ(read.Caller.CommHandle, c.handle) << c.content;
    EXPECT_EQ(read.Caller.Emulation, c.emulation) << c.content;
    EXPECT_EQ(read.Caller.IsLocal, c.local) << c.content;
    EXPECT_EQ(read.Caller.MinutesLeft, c.minutes) << c.content;
    EXPECT_EQ(read.Caller.BaudRate, c.baud) << c.content;
    EXPECT_EQ(read.Caller.RealName, Text(c.name)) << c.content;
  }
}

TEST_F(DropFileTest, FilesThatCannotBeReadGiveCodes) {
  const DropFileKind kinds[] = {DropFileKind::Door32Sys, DropFileKind::DoorSys,
                                DropFileKind::ChainTxt, DropFileKind::Dorinfo};
  ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0700), 0);
  for (DropFileKind kind : kinds) {
    EXPECT_EQ(ReadDropFile(kind, dir + "/missing").Result, StartupNoDropFile);
    EXPECT_EQ(ReadDropFile(kind, dir + "/adir").Result, StartupNoDropFile);
    EXPECT_EQ(ReadDropFile(kind, "/dev/zero").Result, StartupNoDropFile);
  }
  // A huge single line without a line end is read and cut, never held on.
  WriteFile("huge", std::string(1 << 20, '0'));
  const DropFileReading huge = ReadDropFile(DropFileKind::Door32Sys, dir + "/huge");
  EXPECT_EQ(huge.Result, StartupOk);
  EXPECT_EQ(huge.Caller.CommType, 0);
}

class StartDoorTest : public DropFileTest {};

TEST_F(StartDoorTest, ArgumentChoosesTheReader) {
  WriteFile("door32.sys", "0\n0\n38400\nBBS\n1\nReal Name\nHandle\n50\n42\n1\n1\n");
  ASSERT_EQ(mkdir((dir + "/DOOR32.SYS.d").c_str(), 0700), 0);
  WriteFile("DOOR32.SYS.d/x", "0\n");
  struct Case {
    std::string argument;
    int result;
  } cases[] = {
      {dir + "/door32.sys", 0},
      {dir + "/DOOR32.SYS", 1},      // Linux opens the path as typed
      {dir + "/DOOR32.SYS.d/x", 0},  // any path containing the name counts
      {dir + "/nothing/door32.sys.old", 1},
      {dir + "/door.sys", 3},
      {"chain.txt", 3},
      {"whatever", 3},
  };
  for (const Case& c : cases) {
    ResetDoorState();
    InitDoorKit();
    EXPECT_EQ(StartDoor(c.argument), c.result) << c.argument;
  }
}

TEST_F(StartDoorTest, LocalDoor32StartsTheCallAndDrawsTheStatusLine) {
  clock.Set(10, 0, 0);
  WriteFile("door32.sys", "0\n0\n38400\nBBS\n1\nReal Name\nHandle\n50\n42\n1\n1\n");
  ASSERT_EQ(StartDoor(dir + "/door32.sys"), 0);
  EXPECT_EQ(Channel, nullptr);
  EXPECT_EQ(TimeLeft(), 42);
  EXPECT_TRUE(TakeStatusRefresh()) << "the first refresh is due at once";
  EXPECT_EQ(console.Screen().WindowBottom(), 24);
  EXPECT_EQ(console.RowText(25).substr(0, 17), " User [Handle    ");
  EXPECT_EQ(console.RowText(25).substr(42, 8), "[LOCAL ]");
}

TEST_F(StartDoorTest, FailuresTouchNothing) {
  // A serial line on a descriptor that is not open (none this high is), a
  // comm type no channel kind serves, and a local call on a terminal that
  // is not there.
  WriteFile("door32.sys", "1\n99999\n38400\nBBS\n1\nR\nH\n50\n42\n1\n1\n");
  WriteFile("other.door32.sys", "7\n5\n38400\n");
  WriteFile("local.door32.sys", "0\n0\n38400\n");
  struct Case {
    const char* argument;
    bool keyboard;
    int result;
  } cases[] = {
      {"door32.sys", true, StartupNoChannel},
      {"other.door32.sys", true, StartupReadError},
      {"local.door32.sys", false, StartupNoLocalTerminal},
      {"LOCAL", false, StartupNoLocalTerminal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    ResetDoorState();
    InitDoorKit();
    console.hasKeyboard = c.keyboard;
    console.Type("Sysop\r");
    // No call could be had: reported, nothing drawn.
    EXPECT_EQ(StartDoor(c.argument == std::string("LOCAL") ? Text("LOCAL")
                                                           : Text(dir + "/" + c.argument)),
              c.result);
    EXPECT_EQ(Channel, nullptr);
    EXPECT_EQ(console.Screen().WindowBottom(), 25);
    EXPECT_EQ(console.RowText(25), "");
  }
}

TEST_F(StartDoorTest, LocalLoginAsksForTheName) {
  for (const char* arg : {"LOCAL", "local", "LoCaL"}) {
    ResetDoorState();
    InitDoorKit();
    console.Type("Sam Sysop\r");
    ASSERT_EQ(StartDoor(arg), 0) << arg;
    EXPECT_EQ(Door.Caller.RealName, Text("Sam Sysop"));
    EXPECT_EQ(Door.Caller.Alias, Text("Sam Sysop"));
    EXPECT_EQ(Door.Caller.MinutesLeft, 999);
    EXPECT_EQ(Door.Caller.Emulation, 1);
    EXPECT_EQ(Door.Caller.SecurityLevel, 255);
    EXPECT_EQ(Door.Caller.BaudRate, 38400);
    EXPECT_TRUE(Door.Caller.IsLocal);
    EXPECT_EQ(console.RowText(1), "LOCAL MODE");
    EXPECT_EQ(console.Screen().ReadCell(1, 1).Attr, 11);
    EXPECT_EQ(console.RowText(3), "Enter your name: Sam Sysop");
    EXPECT_EQ(console.Screen().ReadCell(1, 3).Attr, 3);
    EXPECT_EQ(console.Screen().ReadCell(18, 3).Attr, 7);
    EXPECT_EQ(console.RowText(25).substr(0, 17), " User [Sam Sysop ");
    EXPECT_EQ(console.RowText(25).substr(59, 6), "[999 ]");
  }
  ResetDoorState();
  InitDoorKit();
  console.Type(std::string(40, 'n') + "\bX\r");
  ASSERT_EQ(StartDoor("LOCAL"), 0);
  EXPECT_EQ(Door.Caller.RealName, Text(std::string(30, 'n')));
}

// The name prompt is a wait of the call: whatever ends the call at any
// other wait ends it here too, with the name half typed.
TEST_F(StartDoorTest, LocalLoginEndsOnAnEndRequestOrALostTerminal) {
  struct Case {
    const char* what;
    std::function<void(FakeConsole&)> end;
    bool connectionLost;
  };
  const std::vector<Case> cases = {
#ifndef _WIN32
      {"hang-up", [](FakeConsole&) { raise(SIGHUP); }, true},
      {"terminate", [](FakeConsole&) { raise(SIGTERM); }, false},
#endif
      {"end asked from outside",
       [](FakeConsole&) { platform::NoteEndRequest(platform::EndRequest::Terminate); }, false},
      {"terminal lost", [](FakeConsole& c) { c.terminalLost = true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDoorState();
    InitDoorKit();
    platform::ConsoleClear();
    console.terminalLost = false;
    console.Type("Sa");
    const uint64_t before = clock.slept;
    clock.At(before + 300, [this, &c] { c.end(console); });
    EXPECT_EQ(EndCode([] { StartDoor("LOCAL"); }), 0);
    clock.actions.clear();
    // The door ended at the prompt (the end of the program scrolls the
    // screen up a row): no call was started, no status line drawn.
    const std::string screen = console.ScreenText();
    EXPECT_NE(screen.find("\nEnter your name: Sa\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("User ["), std::string::npos) << screen;
    EXPECT_EQ(console.ScreenText().find("Connection lost.") != std::string::npos, c.connectionLost);
    // Soon after the end came; a lost connection keeps its message on
    // screen for three seconds.
    const uint64_t waited = clock.slept - before;
    EXPECT_GE(waited, 300u);
    EXPECT_LT(waited, (c.connectionLost ? 3000u : 0u) + 400u);
  }
}

// The sysop may sit at the prompt for hours: the login sleeps until a key
// comes instead of looking for one every few milliseconds.
TEST_F(StartDoorTest, LocalLoginWaitsForKeysInsteadOfPolling) {
  console.keyboardHandle = 0;
  clock.At(60000, [this] { console.Type("Night Owl\r"); });
  ASSERT_EQ(StartDoor("LOCAL"), 0);
  EXPECT_EQ(Door.Caller.RealName, Text("Night Owl"));
  EXPECT_GE(clock.slept, 60000u);
  // A minute of waiting in a few dozen waits at most, where polling every
  // few milliseconds would take thousands.
  EXPECT_LE(clock.eventWaits, 120u);
}

}  // namespace
}  // namespace slangor::testing

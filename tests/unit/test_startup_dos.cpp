// The DOS program's call: the FOSSIL port named by its drop files, the
// multitasker, the status line in the colour text screen and the end.
#include <unistd.h>

#include "comm/fossil.h"
#include "door/call_checks.h"
#include "door/chat.h"
#include "door/input.h"
#include "door/multitasker.h"
#include "door/startup.h"
#include "game/game.h"
#include "platform/console.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

std::string DoorSys(const std::string& port, const std::string& speed,
                    const std::string& minutes = "45") {
  std::string file;
  for (int line = 1; line <= 36; ++line) {
    std::string text = line == 1    ? port
                       : line == 2  ? speed
                       : line == 10 ? "Rick Greer"
                       : line == 19 ? minutes
                       : line == 20 ? "GR"
                       : line == 21 ? "23"
                       : line == 36 ? "Stud"
                                    : "0";
    file += text + "\r\n";
  }
  return file;
}

class DosStartTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    SetActiveProfile(DosProfile());
    platform::InstallMachine(&machine);
    // Any delay calibrates first: the ticks must move.
    machine.readsPerTick = 600;
  }
  // Index of the first call of an interrupt, or -1.
  int FirstCall(uint8_t number) const {
    for (std::size_t i = 0; i < machine.calls.size(); ++i)
      if (machine.calls[i].Number == number) return int(i);
    return -1;
  }
  std::string StatusRow() const {
    std::string row;
    for (int col = 0; col < 80; ++col) row.push_back(char(machine.textScreen[(24 * 80 + col) * 2]));
    return row;
  }
  FakeDosMachine machine;
};

TEST_F(DosStartTest, ACallerOnCom1GetsTheFossilPortAtTheDropFilesSpeed) {
  WriteFile("DOOR.SYS", DoorSys("COM1:", "2400"));
  ASSERT_EQ(StartDoor("door.sys"), StartupOk);
  ASSERT_NE(Channel, nullptr);
  EXPECT_FALSE(Channel->KeepOpen);
  auto inits = machine.CallsOf(0x14, 0x04);
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].DX, 0);
  EXPECT_EQ(machine.CallsOf(0x14, 0x00).at(0).AL(), 0xA3);
  // The multitasker is looked for once the channel is open.
  EXPECT_GT(FirstCall(0x21), FirstCall(0x14));
  EXPECT_EQ(Door.Caller.ScreenLines, 23);
  // The status line went straight into the colour text screen.
  std::string row = StatusRow();
  EXPECT_EQ(row.substr(0, 5), " User");
  EXPECT_EQ(row.substr(7, 4), "Stud");
  EXPECT_EQ(row.substr(43, 4), "2400");
  EXPECT_EQ(machine.textScreen[(24 * 80) * 2 + 1], 112);
  EXPECT_EQ(machine.textScreen[(24 * 80 + 6) * 2 + 1], 113);
}

// The largest number of minutes the line holds is a call without end, not
// one that is over before it began.
TEST_F(DosStartTest, TheLargestGrantOfDoorSysPlaysOn) {
  WriteFile("DOOR.SYS", DoorSys("COM1:", "2400", "2147483647"));
  ASSERT_EQ(StartDoor("door.sys"), StartupOk);
  EXPECT_EQ(TimeLeft(), 2147483647);
  EXPECT_EQ(StatusRow().substr(60, 10), "2147483647");
  clock.Advance(5 * 60 * 1000);
  StartKeyWait();  // the caller has been typing
  EXPECT_EQ(EndCode([] { RunCallChecks(); }), -1);
  EXPECT_EQ(TimeLeft(), 2147483647 - 5);
}

TEST_F(DosStartTest, TheEndOfTheCallDeinitialisesThePortThenDestroysTheChannel) {
  WriteFile("DOOR.SYS", DoorSys("COM1:", "2400"));
  ASSERT_EQ(StartDoor("DOOR.SYS"), StartupOk);
  EndOfCall();
  EXPECT_EQ(Channel, nullptr);
  ASSERT_EQ(machine.Count(0x14, 0x05), 1);
  EXPECT_EQ(machine.CallsOf(0x14).back().AH(), 0x05);
}

TEST_F(DosStartTest, WithoutADriverTheStartFailsAndThePortIsNeverDeinitialised) {
  machine.answers = false;
  WriteFile("DOOR.SYS", DoorSys("COM1:", "2400"));
  EXPECT_EQ(StartDoor("DOOR.SYS"), StartupNoChannel);
  EXPECT_EQ(Channel, nullptr);
  EndOfCall();
  EXPECT_EQ(machine.Count(0x14, 0x05), 0);
}

TEST_F(DosStartTest, EachDropFileNamesItsPort) {
  struct Case {
    const char* Name;
    std::string Content;
    int DriverPort;  // -1: a local caller, no driver call
  };
  std::string chain;
  for (int line = 1; line <= 21; ++line)
    chain += (line == 15   ? "1"
              : line == 16 ? "600"
              : line == 20 ? "9600"
              : line == 21 ? "2"
                           : "0") +
             std::string("\r\n");
  const Case cases[] = {
      {"DOOR.SYS", DoorSys("COM2:", "9600"), 1},
      {"CHAIN.TXT", chain, 1},
      {"DORINFO1.DEF",
       "BBS\r\nA\r\nB\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nT\r\nU\r\n0\r\n1\r\n10\r\n60\r\n", -1},
  };
  for (const Case& c : cases) {
    ResetDoorState();
    InitDoorKit();
    machine.calls.clear();
    WriteFile(c.Name, c.Content);
    ASSERT_EQ(StartDoor(c.Name), StartupOk) << c.Name;
    auto inits = machine.CallsOf(0x14, 0x04);
    if (c.DriverPort < 0) {
      EXPECT_TRUE(inits.empty()) << c.Name;
      EXPECT_EQ(Channel, nullptr);
    } else {
      ASSERT_EQ(inits.size(), 1u) << c.Name;
      EXPECT_EQ(inits[0].DX, c.DriverPort) << c.Name;
    }
    EXPECT_GE(FirstCall(0x21), 0) << c.Name;
  }
}

TEST_F(DosStartTest, Door32SysIsNoDosDropFile) {
  WriteFile("DOOR32.SYS", "2\n5\n38400\n");
  EXPECT_EQ(StartDoor("DOOR32.SYS"), StartupUnknownType);
  EXPECT_TRUE(machine.calls.empty());
}

TEST_F(DosStartTest, ACallerWhoHangsUpInsideAnEscapeSequenceEndsTheCall) {
  WriteFile("DOOR.SYS", DoorSys("COM1:", "2400"));
  ASSERT_EQ(StartDoor("DOOR.SYS"), StartupOk);
  // ESC "[" and then the caller is gone: the byte that ends the sequence
  // never comes.
  machine.input = {27, '['};
  machine.hangUpWhenDrained = true;
  platform::ConsoleGoto(1, 10);
  EXPECT_EQ(EndCode([] { GetKey(); }), 0);
  // The driver's waiting receive is issued only for bytes that are there.
  EXPECT_EQ(machine.Count(0x14, 0x02), 2);
  EXPECT_NE(console.ScreenText().find("Connection lost."), std::string::npos);
}

TEST_F(DosStartTest, AMissingScreenFileEndsTheProgramWithItsErrorNumber) {
  WriteFile("DOOR.SYS", DoorSys("COM1:", "2400"));
  std::string program = "slangor", argument = "DOOR.SYS";
  char* argv[] = {program.data(), argument.data(), nullptr};
  EXPECT_EQ(EndCode([&] { RunDoor(2, argv); }), 2);
  // The end of the call still ran: port deinitialised, console given back.
  EXPECT_EQ(machine.Count(0x14, 0x05), 1);
  EXPECT_EQ(Channel, nullptr);
  EXPECT_EQ(platform::ConsoleAttr(), 7);
  EXPECT_EQ(console.Screen().WindowBottom(), 25);
}

TEST_F(DosStartTest, TheScreenSaveCopiesTheColourTextScreen) {
  for (std::size_t i = 0; i < platform::ColourTextBytes; ++i)
    machine.textScreen[i] = uint8_t(i * 7);
  platform::ConsoleGoto(12, 5);
  platform::SetConsoleAttr(0x1E);
  ScreenSaveRecord save;
  SaveScreen(save);
  EXPECT_EQ(save.Cells[0][1].Char, uint8_t(2 * 7));
  EXPECT_EQ(save.Cells[24][79].Attr, uint8_t(3999 * 7));
  for (uint8_t& b : machine.textScreen) b = 0;
  platform::SetConsoleAttr(7);
  platform::ConsoleGoto(1, 1);
  RestoreScreen(save);
  for (std::size_t i = 0; i < platform::ColourTextBytes; ++i)
    ASSERT_EQ(machine.textScreen[i], uint8_t(i * 7)) << i;
  EXPECT_EQ(platform::ConsoleCol(), 12);
  EXPECT_EQ(platform::ConsoleRow(), 5);
  EXPECT_EQ(platform::ConsoleAttr(), 0x1E);
}

}  // namespace
}  // namespace slangor::testing

// The DOS services this machine answers for the DOS program: the FOSSIL
// emulator over a pty, the tick count, the colour text screen, load and
// execute and the interrupt vectors.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "comm/fossil.h"
#include "platform/emulated/dos_machine.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

using platform::EmulatedDosMachine;

// The test plays the caller: what it writes to the pty's master side arrives at the channel
// through the emulator, which opens the slave side by its device name. MapPort counts ports from 0
// and OpenPort from 1, so the port mapped here as 0 is opened as 1.
class FossilEmulatorTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    machine.Fossil().MapPort(0, name);
    platform::InstallMachine(&machine);
  }
  void TearDown() override {
    DoorTest::TearDown();
    // A test that hangs up closes the master itself and sets it to -1, so that the same descriptor
    // is not closed twice.
    if (master >= 0) close(master);
    close(slave);
  }
  // Gives up after 200 rounds of at most 10 ms without data, about two seconds, and returns what
  // has come so far. Lost bytes therefore fail the comparison instead of hanging the run.
  std::string ReadMaster(std::size_t want) {
    std::string got;
    for (int i = 0; i < 200 && got.size() < want; ++i) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buffer[256];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, std::size_t(n));
    }
    return got;
  }
  int master = -1, slave = -1;
  char name[64] = {};
  // Declared before the channel and so destroyed after it: the channel's destructor still finds
  // the machine alive.
  EmulatedDosMachine machine;
  FossilChannel channel;
};

TEST_F(FossilEmulatorTest, APortMappedToATtyCarriesBytesBothWays) {
  ASSERT_TRUE(channel.OpenPort(1, 38400, 8, 'N', 1));
  EXPECT_TRUE(channel.Carrier());
  EXPECT_FALSE(channel.CharAvailable());
  for (char c : std::string("hello")) channel.SendChar(uint8_t(c));
  EXPECT_EQ(ReadMaster(5), "hello");
  ASSERT_EQ(write(master, "k\x1b", 2), 2);
  // The bytes reach the slave side in the kernel's own time, so the test polls for up to 200 ms
  // before it reads.
  for (int i = 0; i < 200 && !channel.CharAvailable(); ++i) usleep(1000);
  EXPECT_EQ(channel.GetChar(), 'k');
  uint8_t rest[4] = {};
  int32_t got = 0;
  // A block read may come back with nothing, so it is repeated until a count arrives. Four bytes
  // are asked for and one is left, since GetChar took the 'k'.
  for (int i = 0; i < 200 && got == 0; ++i) channel.ReadBlock(rest, 4, got);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(rest[0], 0x1B);
  EXPECT_FALSE(channel.DriverInfo().empty());
}

TEST_F(FossilEmulatorTest, TheInformationBlockReportsTheEmulatorsBuffers) {
  ASSERT_TRUE(channel.OpenPort(1, 2400, 8, 'N', 1));
  // Each value starts at something other than the expected answer, so a call that fills in nothing
  // fails the test.
  int32_t inFree = 0, outFree = 0, inUsed = -1, outUsed = -1;
  channel.GetBufferStatus(inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(inFree, int32_t(platform::FossilEmulator::InputBufferSize));
  EXPECT_EQ(outFree, int32_t(platform::FossilEmulator::OutputBufferSize));
  EXPECT_EQ(inUsed, 0);
  EXPECT_EQ(outUsed, 0);
}

TEST_F(FossilEmulatorTest, ClosingTheOtherSideDropsTheCarrier) {
  ASSERT_TRUE(channel.OpenPort(1, 2400, 8, 'N', 1));
  ASSERT_TRUE(channel.Carrier());
  // Closing the last descriptor of the master hangs up the slave, which is how a pty shows a
  // caller who is gone.
  close(master);
  master = -1;
  EXPECT_FALSE(channel.Carrier());
  // With the caller gone nothing waits for a byte.
  EXPECT_EQ(channel.GetChar(), 0);
}

TEST_F(FossilEmulatorTest, APortWithoutAnOpenableDeviceDoesNotAnswer) {
  machine.Fossil().MapPort(1, "");
  machine.Fossil().MapPort(2, std::string(dir) + "/no-such-device");
  FossilChannel second, third;
  EXPECT_FALSE(second.OpenPort(2, 2400, 8, 'N', 1));
  EXPECT_FALSE(third.OpenPort(3, 2400, 8, 'N', 1));
  EXPECT_FALSE(second.Carrier());
}

TEST_F(FossilEmulatorTest, ByDefaultComNIsTheNthSerialDevice) {
  platform::FossilEmulator& fossil = machine.Fossil();
  // A setting inherited from the tester's shell would otherwise replace the default. DeviceOf
  // counts from 0 while the variable carries the COM number, so 3 goes with COM4.
  unsetenv("SLANGOR_FOSSIL_COM4");
  EXPECT_EQ(fossil.DeviceOf(3), "/dev/ttyS3");
  setenv("SLANGOR_FOSSIL_COM4", "/dev/ttyUSB0", 1);
  // The same emulator object answers differently now, so the variable must be looked up at the
  // call and not remembered from before.
  EXPECT_EQ(fossil.DeviceOf(3), "/dev/ttyUSB0");
  unsetenv("SLANGOR_FOSSIL_COM4");
}

TEST(DosMachine, TheTickCountFollowsTheTimeOfDayAndWrapsAtMidnight) {
  EmulatedDosMachine machine;
  platform::InstallMachine(&machine);
  struct Case {
    uint64_t DayMs;
    uint32_t Ticks;
  };
  // A day has 1573040 ticks (0x1800B0), about 18.2 a second, and fractions are dropped: an hour is
  // 65543.3 ticks and reads 65543. The last millisecond of the day still gives 0x1800AF, and the
  // next one starts again at 0.
  for (Case c : {Case{0, 0}, Case{1000, 18}, Case{3600000, 65543}, Case{86399999, 0x1800AF},
                 Case{86400000, 0}, Case{86400000 + 1000, 18}}) {
    machine.SetDayClock([c] { return c.DayMs; });
    EXPECT_EQ(platform::ReadMachineDword(platform::BiosTickCount), c.Ticks) << c.DayMs;
    // The count is stored low byte first, so a byte read at its address gives the low eight bits:
    // 65543 is 0x10007 and reads as 7.
    EXPECT_EQ(platform::ReadMachineByte(platform::BiosTickCount), uint8_t(c.Ticks)) << c.DayMs;
  }
  platform::InstallMachine(nullptr);
}

TEST(DosMachine, TheColourTextScreenIsTheConsolesScreen) {
  EmulatedDosMachine machine;
  platform::InstallMachine(&machine);
  platform::HeadlessConsole console;
  platform::InstallConsole(&console);
  uint8_t cell[2] = {'Q', 0x4E};
  // The last cell of the screen, column 80 of row 25: (24 * 80 + 79) * 2 is 3998. The character
  // comes first, then its attribute.
  ASSERT_TRUE(
      platform::WriteMachineBytes(platform::FarPointer{0xB800, (24 * 80 + 79) * 2}, cell, 2));
  EXPECT_EQ(console.Screen().ReadCell(80, 25).Char, 'Q');
  EXPECT_EQ(console.Screen().ReadCell(80, 25).Attr, 0x4E);
  console.Screen().WriteCell(1, 1, platform::Cell{'z', 0x17});
  uint8_t back[2] = {};
  ASSERT_TRUE(platform::ReadMachineBytes(platform::FarPointer{0xB800, 0}, back, 2));
  EXPECT_EQ(back[0], 'z');
  EXPECT_EQ(back[1], 0x17);
  // Past the 4000 bytes of the screen nothing is there.
  EXPECT_FALSE(platform::WriteMachineBytes(platform::FarPointer{0xB800, 3999}, cell, 2));
  // Console and machine are locals of this test; the installed pointers must be cleared before
  // they go out of scope.
  platform::InstallConsole(nullptr);
  platform::InstallMachine(nullptr);
}

TEST(DosMachine, TheReportedMultitaskerAnswersTheDetection) {
  EmulatedDosMachine machine;
  struct Case {
    platform::EmulatedMultitasker Kind;
    uint8_t DosMajor, DesqviewAl;
    uint16_t WindowsAx;
    uint8_t ReleaseAl;
  };
  using K = platform::EmulatedMultitasker;
  // An interrupt nobody answers leaves AX as it was, hence 0x160A and 0x80 in the rows without
  // that service.
  for (Case c : {Case{K::None, 6, 0xFF, 0x160A, 0x80}, Case{K::Os2, 20, 0xFF, 0x160A, 0},
                 Case{K::Windows, 6, 0xFF, 0, 0}, Case{K::Desqview, 6, 0, 0x160A, 0x80}}) {
    machine.SetMultitasker(c.Kind);
    platform::Registers regs;
    regs.AX = 0x3000;
    machine.Interrupt(0x21, regs);
    EXPECT_EQ(regs.AL(), c.DosMajor);
    regs = platform::Registers();
    regs.AX = 0x2B01;
    // CX and DX spell "DESQ". As a date for DOS they are invalid, so without DESQview the set-date
    // call answers 0xFF.
    regs.CX = 0x4445;
    regs.DX = 0x5351;
    machine.Interrupt(0x21, regs);
    EXPECT_EQ(regs.AL(), c.DesqviewAl);
    regs = platform::Registers();
    regs.AX = 0x160A;
    machine.Interrupt(0x2F, regs);
    EXPECT_EQ(regs.AX, c.WindowsAx);
    regs = platform::Registers();
    regs.AX = 0x1680;
    machine.Interrupt(0x2F, regs);
    EXPECT_EQ(regs.AL(), c.ReleaseAl);
  }
  EXPECT_EQ(EmulatedDosMachine::MultitaskerNamed("desqview"), K::Desqview);
  EXPECT_EQ(EmulatedDosMachine::MultitaskerNamed("anything"), K::None);
}

// Load and execute as the door issues it: a zero-terminated path and a
// parameter block, both in the door's memory.
class DosExecuteTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    platform::InstallMachine(&machine);
  }
  void TearDown() override {
    platform::InstallMachine(nullptr);
    DoorTest::TearDown();
  }
  std::string Script(const std::string& name, const std::string& body) {
    WriteFile(name, "#!/bin/sh\n" + body + "\n");
    std::string path = dir + "/" + name;
    chmod(path.c_str(), 0755);
    return path;
  }
  // Issues 21h with AX, the path (as given: a terminating zero is the
  // caller's business) and a parameter block; returns the registers.
  platform::Registers Execute(uint16_t ax, const std::string& path) {
    uint8_t block[14] = {};
    // The block is exactly as long as the string's size, which leaves out the zero std::string
    // keeps behind its text. A path is terminated here just when the caller put a zero into it.
    platform::MappedBlock name(path.data(), path.size());
    platform::MappedBlock parameters(block, sizeof block);
    platform::Registers regs;
    regs.AX = ax;
    regs.DS = name.Pointer().Segment;
    regs.DX = name.Pointer().Offset;
    regs.ES = parameters.Pointer().Segment;
    regs.BX = parameters.Pointer().Offset;
    CallInterrupt(0x21, regs);
    return regs;
  }
  bool Exists(const std::string& name) { return access((dir + "/" + name).c_str(), F_OK) == 0; }
  EmulatedDosMachine machine;
};

TEST_F(DosExecuteTest, LoadAndExecuteRunsTheProgramOnTheLentTerminalAndWaitsForIt) {
  // The mark comes after a pause: a call that did not wait would return first.
  std::string path = Script("prog", "sleep 0.2; touch '" + dir + "/ran'");
  bool lentDuringRun = false;
  // Runs as the terminal is lent. The script's mark must still be absent then, which shows that
  // the lending comes before the program has finished.
  console.onHandOver = [&] { lentDuringRun = !Exists("ran"); };
  platform::Registers regs = Execute(0x4B00, path + std::string(1, '\0'));
  EXPECT_EQ(regs.Flags & platform::CarryFlag, 0);
  EXPECT_TRUE(Exists("ran"));
  EXPECT_TRUE(lentDuringRun);
  EXPECT_EQ(console.handOvers, 1);
  EXPECT_EQ(console.takeBacks, 1);
}

TEST_F(DosExecuteTest, WhatCannotRunComesBackWithTheCarryAndDosErrorCode) {
  const std::string program = Script("prog", "touch '" + dir + "/ran'");
  // HandOvers tells how far each request gets: a wrong subfunction or an unusable path is refused
  // before the terminal is asked for, while a missing program is noticed after the lending. Errors
  // 1, 2 and 5 are DOS's invalid function, file not found and access denied.
  struct Case {
    const char* What;
    uint16_t AX;
    std::string Path;
    bool Terminal;
    uint16_t Error;
    int HandOvers;
  } cases[] = {
      {"load without executing", 0x4B01, program + '\0', true, 1, 0},
      {"load an overlay", 0x4B03, program + '\0', true, 1, 0},
      {"no such program", 0x4B00, dir + "/missing" + '\0', true, 2, 1},
      {"a path without its zero", 0x4B00, program, true, 2, 0},
      {"an empty path", 0x4B00, std::string(1, '\0'), true, 2, 0},
      {"no terminal to lend", 0x4B00, program + '\0', false, 5, 1},
  };
  for (const Case& c : cases) {
    console.hasTerminal = c.Terminal;
    // The console counts on from case to case, so both counters start again here.
    console.handOvers = console.takeBacks = 0;
    platform::Registers regs = Execute(c.AX, c.Path);
    EXPECT_EQ(regs.Flags & platform::CarryFlag, platform::CarryFlag) << c.What;
    EXPECT_EQ(regs.AX, c.Error) << c.What;
    EXPECT_FALSE(Exists("ran")) << c.What;
    EXPECT_EQ(console.handOvers, c.HandOvers) << c.What;
    // The terminal comes back whenever it was lent.
    EXPECT_EQ(console.takeBacks, c.Terminal ? c.HandOvers : 0) << c.What;
  }
}

TEST_F(DosExecuteTest, SwappingGivesTheRuntimesVectorsBackAndTakesThemAgain) {
  auto vector = [](int number) {
    // A vector is four bytes at number * 4 in segment 0, offset in the low word and segment in the
    // high one: 21h is read at 0x84.
    return platform::ReadMachineDword(platform::FarPointer{0, uint16_t(number * 4)});
  };
  // Taken over: DOS, Ctrl-C, critical error, Ctrl-Break, divide error, the
  // emulator's 34h-3Fh and 75h; the BIOS video and the FOSSIL are not.
  const int taken[] = {0x21, 0x23, 0x24, 0x1B, 0x00, 0x34, 0x3F, 0x75};
  // 0x40 lies just past the emulator's range, whose two ends, 0x34 and 0x3F, are in the list
  // above.
  const int kept[] = {0x10, 0x14, 0x16, 0x33, 0x40};
  std::vector<uint32_t> atStart;
  // All 256 vectors are noted before the first swap, as the later comparisons need the state from
  // the start.
  for (int v = 0; v < 256; ++v) atStart.push_back(vector(v));

  machine.SwapVectors();
  EXPECT_TRUE(machine.VectorsGivenBack());
  for (int v : taken) EXPECT_NE(vector(v), atStart[v]) << v;
  for (int v : kept) EXPECT_EQ(vector(v), atStart[v]) << v;
  // What is given back is where the machine's own handlers are.
  EXPECT_EQ(vector(0x21) >> 16, vector(0x10) >> 16);
  Execute(0x4B00, Script("prog", "true") + std::string(1, '\0'));
  EXPECT_TRUE(machine.LastExecutionHadVectorsGivenBack());

  // The same call swaps in both directions, so calls must come in pairs around an execution; the
  // second one puts all 256 vectors back as they were.
  machine.SwapVectors();
  EXPECT_FALSE(machine.VectorsGivenBack());
  for (int v = 0; v < 256; ++v) EXPECT_EQ(vector(v), atStart[v]) << v;
  Execute(0x4B00, Script("prog", "true") + std::string(1, '\0'));
  EXPECT_FALSE(machine.LastExecutionHadVectorsGivenBack());
}

}  // namespace
}  // namespace slangor::testing

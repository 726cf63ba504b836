// The DOS program's waiting: the multitasker it finds, how it gives time
// away, and the delay calibrated on a scripted BIOS tick counter.
#include "door/multitasker.h"
#include "door/profile.h"
#include "door/waits.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class DosWaitingTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    SetActiveProfile(DosProfile());
    platform::InstallMachine(&machine);
  }
  // The first delay calibrates: 5501 reads to a tick make 5500 turns in one
  // tick, 100 turns a millisecond. 83 ms asks for nothing beyond that.
  void Calibrate() {
    machine.readsPerTick = kReadsPerTick;
    CalibratedDelayMs(83);
    machine.calls.clear();
  }
  static constexpr uint64_t kReadsPerTick = 5501;
  FakeDosMachine machine;
};

struct MultitaskerCase {
  uint8_t DosMajor;
  bool Desqview;
  bool Windows;
  uint8_t Kind;
  uint8_t ReleaseInterrupt;
  uint16_t ReleaseAx;
};

TEST_F(DosWaitingTest, TheMultitaskerFoundDecidesHowTimeIsGivenAway) {
  const MultitaskerCase cases[] = {
      {6, false, false, MultitaskerNone, 0x28, 0},
      {20, true, true, MultitaskerOs2, 0x2F, 0x1680},
      {6, true, true, MultitaskerDesqview, 0x15, 0x1000},
      {6, false, true, MultitaskerWindows, 0x2F, 0x1680},
      {19, false, false, MultitaskerNone, 0x28, 0},
  };
  for (const MultitaskerCase& c : cases) {
    machine.calls.clear();
    machine.dosMajor = c.DosMajor;
    machine.desqview = c.Desqview;
    machine.windows = c.Windows;
    DetectMultitasker();
    EXPECT_EQ(Door.DosWaiting.MultitaskerKind, c.Kind)
        << int(c.DosMajor) << c.Desqview << c.Windows;
    machine.calls.clear();
    IdleStep();
    ASSERT_EQ(machine.calls.size(), 1u);
    EXPECT_EQ(machine.calls[0].Number, c.ReleaseInterrupt);
    if (c.ReleaseAx) {
      EXPECT_EQ(machine.calls[0].Regs.AX, c.ReleaseAx);
    }
  }
}

TEST_F(DosWaitingTest, DetectionAsksInItsOrderAndStopsAtTheFirstAnswer) {
  machine.dosMajor = 6;
  machine.desqview = true;
  DetectMultitasker();
  ASSERT_EQ(machine.calls.size(), 2u);
  EXPECT_EQ(machine.calls[0].Regs.AH(), 0x30);
  EXPECT_EQ(machine.calls[1].Regs.AX, 0x2B01);
  EXPECT_EQ(machine.calls[1].Regs.CX, 0x4445);
  EXPECT_EQ(machine.calls[1].Regs.DX, 0x5351);
}

TEST_F(DosWaitingTest, CalibrationCountsAgainstTheFirstRequest) {
  machine.readsPerTick = kReadsPerTick;
  CalibratedDelayMs(83);
  // To the first change, then one whole tick: nothing after the calibration.
  EXPECT_EQ(machine.byteReads, 2 * kReadsPerTick);
  EXPECT_TRUE(machine.calls.empty());
  CalibratedDelayMs(20);
  EXPECT_EQ(machine.byteReads, 2 * kReadsPerTick + 1 + 20 * 100);
}

TEST_F(DosWaitingTest, TheFirstRequestLongerThanTheCalibrationWaitsTheRest) {
  machine.readsPerTick = kReadsPerTick;
  CalibratedDelayMs(100);
  EXPECT_EQ(machine.byteReads, 2 * kReadsPerTick + 1 + 17 * 100);
}

TEST_F(DosWaitingTest, AMachineTooSlowForTheCalibrationStillLoopsOnceAMillisecond) {
  machine.readsPerTick = 10;  // 9 turns a tick: fewer than one a millisecond
  CalibratedDelayMs(83);
  uint64_t before = machine.byteReads;
  CalibratedDelayMs(20);
  EXPECT_EQ(machine.byteReads - before, 1u + 20u);
}

TEST_F(DosWaitingTest, WholeTicksGoToTheMultitaskerWhileAtLeast100MsRemain) {
  Calibrate();
  machine.releaseService = true;
  machine.ticksPerRelease = 10;  // 550 ms a release
  CalibratedDelayMs(3000);
  // 55 ms of loop until the tick changes, 2945 left; 550 ms a release leaves
  // 195 after five, and the sixth covers the rest: nothing may be subtracted
  // past zero.
  EXPECT_EQ(machine.Count(0x2F), 6);
  EXPECT_EQ(machine.byteReads, 3 * kReadsPerTick);
}

TEST_F(DosWaitingTest, WithoutAReleaseServiceTheLoopFinishesTheWait) {
  Calibrate();
  CalibratedDelayMs(300);
  EXPECT_EQ(machine.Count(0x2F), 1);
  EXPECT_EQ(machine.byteReads, 2 * kReadsPerTick + 1 + 300 * 100);
}

TEST_F(DosWaitingTest, BelowThe386NothingIsReleased) {
  Calibrate();
  machine.is386 = false;
  machine.releaseService = true;
  CalibratedDelayMs(300);
  EXPECT_EQ(machine.Count(0x2F), 0);
  EXPECT_EQ(machine.byteReads, 2 * kReadsPerTick + 1 + 300 * 100);
}

TEST_F(DosWaitingTest, MoreThan1191TicksEndTheWaitAtOnce) {
  Calibrate();
  machine.releaseService = true;
  machine.ticksPerRelease = 1192;
  CalibratedDelayMs(60000);
  EXPECT_EQ(machine.Count(0x2F), 1);
}

TEST_F(DosWaitingTest, TicksPassedAcrossMidnightCountFromTheOldDay) {
  Calibrate();
  machine.ticks = platform::TicksPerDay - 3;
  machine.releaseService = true;
  machine.ticksPerRelease = 5;  // 275 ms a release, the first one across midnight
  CalibratedDelayMs(3000);
  // 2945 left after the loop; ten releases of 275 ms leave 195 and the
  // eleventh ends the wait. Counting only the new day's 3 ticks at midnight
  // would have left the loop 30 ms to do.
  EXPECT_EQ(machine.Count(0x2F), 11);
  EXPECT_EQ(machine.byteReads, 3 * kReadsPerTick);
}

TEST_F(DosWaitingTest, ATornReadOfTheTickCountIsReadAgain) {
  Calibrate();
  machine.releaseService = true;
  machine.ticksPerRelease = 10;
  // The count after the first release read between the carry into its high
  // word and the low word's wrap: 65536 ticks too many.
  machine.glitchAtDwordRead = 3;
  machine.glitchValue = (machine.ticks + 10 + 1) + 0x10000;
  CalibratedDelayMs(3000);
  EXPECT_EQ(machine.Count(0x2F), 6);
}

TEST_F(DosWaitingTest, TheDoorsPlainDelayUsesTheCalibratedLoop) {
  machine.readsPerTick = kReadsPerTick;
  ProfileDelayMs(83);
  EXPECT_EQ(machine.byteReads, 2 * kReadsPerTick);
  EXPECT_EQ(clock.slept, 0u);
}

}  // namespace
}  // namespace slangor::testing

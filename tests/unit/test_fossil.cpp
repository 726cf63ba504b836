// The FOSSIL channel against a scripted driver that records every call.
#include <memory>

#include "comm/fossil.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

// SetUp installs the scripted machine before a test touches the channel, so each interrupt the
// channel issues lands in machine.calls. The tests read those calls back by interrupt number and
// function number, 0x14 being the serial service a FOSSIL driver answers.
class FossilTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    platform::InstallMachine(&machine);
  }
  FakeDosMachine machine;
  FossilChannel channel;
};

// Expected is the AL value of function 0x00: speed in bits 7 to 5, parity in bits 4 and 3, stop
// bits in bit 2, data bits in bits 1 and 0. For 2400 E 7 2 that is 101, 11, 1 and 10, which gives
// 0xBE.
struct LineCase {
  int32_t Speed;
  char Parity;
  uint8_t DataBits;
  uint8_t StopBits;
  uint8_t Expected;
};

TEST_F(FossilTest, OpenPortSendsTheLineByteOfEachSetting) {
  // Speeds above 38400 share its code, 0x23, because three bits have no room for more. Nine data
  // bits fall back to the zero pattern, the same byte as five.
  const LineCase cases[] = {
      {1200, 'N', 8, 1, 0x83},  {2400, 'N', 8, 1, 0xA3},   {4800, 'N', 8, 1, 0xC3},
      {9600, 'N', 8, 1, 0xE3},  {19200, 'N', 8, 1, 0x03},  {38400, 'N', 8, 1, 0x23},
      {57600, 'N', 8, 1, 0x23}, {115200, 'N', 8, 1, 0x23}, {300, 'N', 8, 1, 0x43},
      {600, 'N', 8, 1, 0x63},   {2400, 'E', 7, 2, 0xBE},   {9600, 'O', 8, 1, 0xEB},
      {19200, 'N', 5, 1, 0x00}, {19200, 'N', 9, 1, 0x00},
  };
  for (const LineCase& c : cases) {
    // Clearing per case keeps the count below at one line call for each open.
    machine.calls.clear();
    EXPECT_TRUE(channel.OpenPort(1, c.Speed, c.DataBits, c.Parity, c.StopBits));
    auto lines = machine.CallsOf(0x14, 0x00);
    ASSERT_EQ(lines.size(), 1u) << c.Speed;
    EXPECT_EQ(lines[0].AL(), c.Expected)
        << c.Speed << c.Parity << int(c.DataBits) << int(c.StopBits);
  }
}

TEST_F(FossilTest, InitialisationAsksWithTheSignatureAndTheBreakFlag) {
  EXPECT_TRUE(channel.OpenPort(2, 2400, 8, 'N', 1));
  auto inits = machine.CallsOf(0x14, 0x04);
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].BX, 0x4F50);
  EXPECT_EQ(inits[0].DX, 1);  // COM2 is the driver's port 1
  EXPECT_TRUE(machine.breakFlagMapped);
  EXPECT_TRUE(channel.OpenedOk());
  // Initialisation first, then the line.
  EXPECT_EQ(machine.calls[0].Regs.AH(), 0x04);
  EXPECT_EQ(machine.calls[1].Regs.AH(), 0x00);
}

// An open that fails leaves no error text, so callers have to look at the result, OpenedOk or
// InitFailed. The count staying at 1 after OpenPortNumber shows that only OpenPort sends line
// settings.
TEST_F(FossilTest, WithoutADriverOpenPortFailsButStillSetsTheLine) {
  machine.answers = false;
  EXPECT_FALSE(channel.OpenPort(1, 2400, 8, 'N', 1));
  EXPECT_FALSE(channel.OpenedOk());
  EXPECT_TRUE(channel.InitFailed);
  EXPECT_EQ(machine.Count(0x14, 0x00), 1);
  EXPECT_FALSE(channel.OpenPortNumber(1));
  EXPECT_EQ(machine.Count(0x14, 0x00), 1);  // OpenPortNumber leaves the line alone
  EXPECT_TRUE(channel.ErrorText.empty());
}

TEST_F(FossilTest, SpeedIsTheDriversTopSpeedWhateverTheLine) {
  channel.SetLine(2400, 'N', 8, 1);
  EXPECT_EQ(channel.GetSpeed(), 115200);
}

// The handle is a port number counted from one: 2 goes to the driver as 1, and GetHandle gives
// back the driver's number, not the one passed in. The line is left as it was set before. A second
// open without an answer must clear the earlier success.
TEST_F(FossilTest, OpenOnHandleWorksOnThePortOneBelow) {
  channel.OpenOnHandle(2);
  EXPECT_EQ(machine.CallsOf(0x14, 0x04).at(0).DX, 1);
  EXPECT_EQ(machine.Count(0x14, 0x00), 0);
  EXPECT_EQ(channel.GetHandle(), 1);
  EXPECT_TRUE(channel.OpenedOk());
  machine.answers = false;
  channel.OpenOnHandle(1);
  EXPECT_FALSE(channel.OpenedOk());
}

TEST_F(FossilTest, EveryCallNamesThePort) {
  channel.OpenPort(3, 9600, 8, 'N', 1);
  channel.Carrier();
  channel.SendChar('x');
  channel.PurgeInput();
  channel.PurgeOutput();
  channel.SetDtr(false);
  for (const auto& call : machine.calls) EXPECT_EQ(call.Regs.DX, 2) << int(call.Regs.AH());
}

// The limit of 14400 equals 115200 / 8, the speed GetSpeed reports; the 2400 used to open the port
// would give only 300. One more try than pauses is made, as the last refusal ends the send.
TEST_F(FossilTest, AFullOutputBufferIsTriedAsOftenAsTheLineCouldTakeBytesInASecond) {
  channel.OpenPort(1, 2400, 8, 'N', 1);
  machine.outputFull = true;
  EXPECT_FALSE(channel.SendChar('A'));
  EXPECT_EQ(machine.Count(0x14, 0x19), 14401);
  // Each refusal is followed by a pause, so giving up takes time on the line,
  // not a processor's count of turns.
  EXPECT_EQ(clock.slept, 14400u);
}

TEST_F(FossilTest, ALongRunKeepsTryingWhileTheLineMovesOn) {
  channel.OpenPort(1, 2400, 8, 'N', 1);
  // The driver takes one byte in 10000 tries: slower than the patience for
  // one byte would allow in a row, but never stuck for that long.
  int sinceTaken = 0;
  // Every 10000th write finds room, and takeAtMost keeps the driver from swallowing the whole
  // block then. Three bytes need about 30000 tries, over twice the limit of 14401, so the send
  // succeeds only if the count starts again after each byte taken.
  machine.outputFull = true;
  machine.takeAtMost = 1;
  machine.onWrite = [&] { machine.outputFull = ++sinceTaken % 10000 != 0; };
  int32_t written = 0;
  channel.SendBlockIdle(reinterpret_cast<const uint8_t*>("abc"), 3, written, nullptr);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(machine.output, "abc");
}

TEST_F(FossilTest, AfterTheCarrierDroppedASendIsTriedOnce) {
  channel.OpenPort(1, 2400, 8, 'N', 1);
  machine.carrier = false;
  // With room the single try succeeds, and with a full buffer it fails at once: without a carrier
  // there is no point in waiting for the buffer to drain.
  for (bool full : {false, true}) {
    machine.calls.clear();
    machine.outputFull = full;
    EXPECT_EQ(channel.SendChar('A'), !full);
    EXPECT_EQ(machine.Count(0x14, 0x19), 1);
  }
}

// CX carries the length offered or the room available, while the counts handed back say what
// really moved: a read with room for 8 returns the 3 bytes waiting.
TEST_F(FossilTest, BlocksGoThroughTheirFarPointers) {
  channel.OpenPort(1, 2400, 8, 'N', 1);
  int32_t written = 0;
  channel.SendBlockIdle(reinterpret_cast<const uint8_t*>("hello"), 5, written, nullptr);
  EXPECT_EQ(written, 5);
  EXPECT_EQ(machine.output, "hello");
  EXPECT_EQ(machine.CallsOf(0x14, 0x19).at(0).CX, 5);
  machine.input = {'a', 'b', 'c'};
  uint8_t buffer[8] = {};
  int32_t got = 0;
  channel.ReadBlock(buffer, 8, got);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
  EXPECT_EQ(machine.CallsOf(0x14, 0x18).at(0).CX, 8);
}

TEST_F(FossilTest, DriverInfoReadsTheIdentificationText) {
  channel.OpenPort(1, 2400, 8, 'N', 1);
  EXPECT_EQ(channel.DriverInfo().str(), "Fake FOSSIL 5");
  EXPECT_EQ(machine.CallsOf(0x14, 0x1B).at(0).CX, 21);
  machine.identNull = true;
  EXPECT_TRUE(channel.DriverInfo().empty());
}

TEST_F(FossilTest, BufferStatusComesFromTheInformationBlock) {
  channel.OpenPort(1, 2400, 8, 'N', 1);
  // Starting at -1 shows that all four values are written, since no real count is negative.
  int32_t inFree = -1, outFree = -1, inUsed = -1, outUsed = -1;
  channel.GetBufferStatus(inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(outFree, 1024);
  EXPECT_EQ(outUsed, 0);
  EXPECT_EQ(inFree, 1024);
  EXPECT_EQ(inUsed, 0);
  machine.input = {'x', 'y'};
  // Two waiting bytes leave 1024 - 2 = 1022 free on the input side, and a full output side is
  // reported as 0 free and 1024 used.
  machine.outputFull = true;
  channel.GetBufferStatus(inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(inFree, 1022);
  EXPECT_EQ(inUsed, 2);
  EXPECT_EQ(outFree, 0);
  EXPECT_EQ(outUsed, 1024);
}

TEST_F(FossilTest, StatusBitsAnswerTheQuestions) {
  channel.OpenPort(1, 2400, 8, 'N', 1);
  EXPECT_TRUE(channel.Carrier());
  EXPECT_FALSE(channel.CharAvailable());
  EXPECT_TRUE(channel.ReadyToSend(1));
  machine.input = {'k'};
  machine.outputFull = true;
  machine.carrier = false;
  EXPECT_FALSE(channel.Carrier());
  EXPECT_TRUE(channel.CharAvailable());
  EXPECT_FALSE(channel.ReadyToSend(1));
  // Only the data-waiting bit is left in the line byte, because the full output clears the bits
  // that report room. In the modem byte the carrier bit, 0x80, is gone and 0x08 remains.
  uint8_t line = 0, modem = 0;
  channel.GetModemStatus(line, modem);
  EXPECT_EQ(line, 0x01);
  EXPECT_EQ(modem, 0x08);
}

// Function 0x02 blocks inside the driver until a byte comes, so GetChar has to see a byte waiting
// before it issues the call. The count moving to 1 and staying there proves this, and a lost
// carrier yields 0.
TEST_F(FossilTest, GetCharWaitsForAByteOnlyWhileTheCarrierHolds) {
  channel.OpenPort(1, 2400, 8, 'N', 1);
  // A byte that comes a moment later is awaited.
  clock.At(5, [this] { machine.input.push_back('Z'); });
  EXPECT_EQ(channel.GetChar(), 'Z');
  EXPECT_EQ(machine.Count(0x14, 0x02), 1);
  // A caller who hangs up instead ends the wait: the receive that would
  // never return is not issued.
  clock.At(clock.slept + 5, [this] { machine.carrier = false; });
  EXPECT_EQ(channel.GetChar(), 0);
  EXPECT_EQ(machine.Count(0x14, 0x02), 1);
}

// The first Close leaves the driver initialised, so the second, with KeepOpen off, still has
// something to shut down.
TEST_F(FossilTest, CloseDeinitialisesUnlessKeptOpen) {
  channel.OpenPort(1, 2400, 8, 'N', 1);
  channel.KeepOpen = true;
  channel.Close();
  EXPECT_EQ(machine.Count(0x14, 0x05), 0);
  channel.KeepOpen = false;
  channel.Close();
  EXPECT_EQ(machine.Count(0x14, 0x05), 1);
}

// Destroying the channel does not shut the driver down; an owner who wants that has to call Close
// first.
TEST_F(FossilTest, DestructionMakesNoDriverCall) {
  auto owned = std::make_unique<FossilChannel>();
  owned->OpenPort(1, 2400, 8, 'N', 1);
  std::size_t before = machine.calls.size();
  owned.reset();
  EXPECT_EQ(machine.calls.size(), before);
}

TEST_F(FossilTest, FlowControlAndDtrBytes) {
  struct Flow {
    bool Out, In, Hardware;
    uint8_t Expected;
  };
  // Each flag has its own bit, 1 for Out, 2 for Hardware and 8 for In, so all three together give
  // 11.
  for (Flow f : {Flow{true, false, false, 1}, Flow{false, true, false, 8},
                 Flow{false, false, true, 2}, Flow{true, true, true, 11}}) {
    machine.calls.clear();
    channel.SetFlowControl(f.Out, f.In, f.Hardware);
    EXPECT_EQ(machine.CallsOf(0x14, 0x0F).at(0).AL(), f.Expected);
  }
  // The calls are not cleared between the two DTR changes, so the second one is found at index 1.
  channel.SetDtr(true);
  EXPECT_EQ(machine.CallsOf(0x14, 0x06).at(0).AL(), 1);
  channel.SetDtr(false);
  EXPECT_EQ(machine.CallsOf(0x14, 0x06).at(1).AL(), 0);
}

}  // namespace
}  // namespace slangor::testing

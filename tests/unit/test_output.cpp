#include "door/output.h"

#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

using platform::ConsoleAttr;
using platform::SetConsoleAttr;

class OutputTest : public DoorTest {};

const std::string ESC = "\x1b";

TEST_F(OutputTest, PipeCodesBecomeColourSequences) {
  struct Case {
    uint8_t startAttr;
    const char* text;
    std::string sent;
    uint8_t endAttr;
  } cases[] = {
      {0x07, "|05Hi", ESC + "[0;35m" + ESC + "[40mHi", 0x05},
      {0x07, "|00", ESC + "[0;30m" + ESC + "[40m", 0x00},
      {0x07, "|08", ESC + "[1;30m" + ESC + "[40m", 0x08},
      {0x17, "|15", ESC + "[1;37m" + ESC + "[44m", 0x1F},  // background kept
      {0x07, "|14|17", ESC + "[1;33m" + ESC + "[40m" + ESC + "[1;33m" + ESC + "[44m", 0x1E},
      {0x4E, "|16", ESC + "[1;33m" + ESC + "[40m", 0x0E},
      {0x07, "|23", ESC + "[0;37m" + ESC + "[47m", 0x77},
      {0x07, "|24", "|24", 0x07},  // past the last background code
      {0x07, "|cl|Cr", "|cl|Cr", 0x07},
      {0x07, "|ab", "|ab", 0x07},
      {0x07, "||05", "|" + ESC + "[0;35m" + ESC + "[40m", 0x05},
      {0x07, "x|", "x|", 0x07},
      {0x07, "x|0", "x|0", 0x07},
      {0x07, "|", "|", 0x07},
      {0x07, "a|CRb", "a\r\nb", 0x07},
      {0x07, "|1", "|1", 0x07},
      {0x07, "|-1", "|-1", 0x07},
  };
  for (const Case& c : cases) {
    sentBytes.clear();
    FakeChannel& ch = StartRemote();
    SetConsoleAttr(c.startAttr);
    PrintText(c.text);
    EXPECT_EQ(sentBytes, c.sent) << c.text;
    EXPECT_EQ(ConsoleAttr(), c.endAttr) << c.text;
    (void)ch;
    ResetDoorState();
  }
}

TEST_F(OutputTest, ClearCodeClearsBothSides) {
  StartRemote();
  PrintText("abc|CLd");
  EXPECT_EQ(sentBytes, "abc\x0c" "d");
  EXPECT_EQ(console.RowText(1), "d");
}

TEST_F(OutputTest, PlainCallerGetsNoColourButTheText) {
  StartRemote(0);
  PrintText("|05Hi|CR");
  MoveCursor(55, 18);
  SetColour(13, 0);
  EXPECT_EQ(sentBytes, "Hi\r\n");
}

TEST_F(OutputTest, ExactBytesOfColourCursorAndErase) {
  StartRemote();
  SetColour(13, 0);
  EXPECT_EQ(sentBytes, ESC + "[1;35m" + ESC + "[40m");
  sentBytes.clear();
  SetColour(7, 1);
  EXPECT_EQ(sentBytes, ESC + "[0;37m" + ESC + "[44m");
  sentBytes.clear();
  SetColour(16, 8);
  EXPECT_EQ(sentBytes, "");
  MoveCursor(55, 18);
  EXPECT_EQ(sentBytes, ESC + "[18;55H");
  sentBytes.clear();
  EraseChars(0);
  EXPECT_EQ(sentBytes, "");
  EraseChars(3);
  EXPECT_EQ(sentBytes, "\b \b\b \b\b \b");
}

TEST_F(OutputTest, LineEndIsCutWithinTheTextLimit) {
  StartRemote();
  PrintLine(std::string(255, 'a'));
  EXPECT_EQ(sentBytes, std::string(255, 'a'));
  sentBytes.clear();
  PrintLine(std::string(254, 'b'));
  EXPECT_EQ(sentBytes, std::string(254, 'b') + "\r");
  sentBytes.clear();
  SendLine(std::string(253, 'c'));
  EXPECT_EQ(sentBytes, std::string(253, 'c') + "\r\n");
}

TEST_F(OutputTest, LocalCallSendsNothingAndClearsOnce) {
  StartLocal();
  auto* spy = new FakeChannel();  // a channel that must never be used
  std::string spied;
  spy->mirror = &spied;
  Channel = spy;
  PrintText("hello");
  ClearScreen();
  EXPECT_EQ(spied, "");
  EXPECT_EQ(console.RowText(1), "");
}

TEST_F(OutputTest, EveryByteReachesTheLocalConsoleToo) {
  StartRemote();
  PrintText("|12Red|CRnext");
  EXPECT_EQ(console.RowText(1), "Red");
  EXPECT_EQ(console.RowText(2), "next");
  EXPECT_EQ(console.Screen().ReadCell(1, 1).Attr, 0x0C);
}

}  // namespace
}  // namespace slangor::testing

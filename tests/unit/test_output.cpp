#include "door/output.h"

#include <algorithm>
#include <random>
#include <utility>

#include "door/ansi.h"

#include "tests/unit/test_support.h"
#include "tests/unit/utf8_reference.h"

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
  // FF alone clears a BBS terminal; an ANSI caller also gets ESC[2J ESC[H,
  // which an xterm-family terminal (for which FF is a line feed) needs.
  struct Case {
    uint8_t emulation;
    std::string sent;
  };
  const Case cases[] = {
      {1, "abc\x0c" + ESC + "[2J" + ESC + "[Hd"},
      {0,
       "abc\x0c"
       "d"},
  };
  for (const Case& c : cases) {
    sentBytes.clear();
    StartRemote(c.emulation);
    PrintText("abc|CLd");
    EXPECT_EQ(sentBytes, c.sent) << int(c.emulation);
    EXPECT_EQ(console.RowText(1), "d");
    EXPECT_EQ(console.RowText(2), "");
    ResetDoorState();
  }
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

// A UTF-8 caller's page is encoded straight into the gather, as much at a
// time as surely fits: across the many times the gather fills, at every
// place a character's bytes can fall, the caller gets the plain encoding
// of what a code page 437 caller gets.
TEST_F(OutputTest, AUtf8PageLongerThanTheGatherIsTheCodePagesPageEncoded) {
  std::string page;
  for (int line = 0; line < 4000; ++line) {
    std::string text = "|0" + std::to_string(line % 10) + "Line " + std::to_string(line) + " ";
    // Characters of two and three bytes in runs of every length, among
    // plain text, so the gather's end falls on every kind of byte.
    for (int i = 0; i < line % 23; ++i) text += char(i % 2 ? 0xC4 : 0x82);
    text += "|14plain |23text \xfa|CR";
    page += text;
  }
  std::string sent[2];
  for (CallerCharset charset : {CallerCharset::Cp437, CallerCharset::Utf8}) {
    ResetDoorState();
    InitDoorKit();
    sentBytes.clear();
    StartRemote();
    platform::SetConsoleAttr(7);
    Door.CallerText.Charset = charset;
    BeginOutputCall();
    for (std::size_t at = 0; at < page.size(); at += 200) PrintLine(page.substr(at, 200));
    EndOutputCall();
    sent[charset == CallerCharset::Utf8] = sentBytes;
  }
  ASSERT_GT(sent[1].size(), 4 * OutputGatherState::Size);
  EXPECT_TRUE(sent[1] == ReferenceEncode(sent[0])) << "the UTF-8 stream differs";
}

// The channel may hold part-filled packets back only while more output is
// right behind them: from a gather that filled in the middle of an output
// call, and never once the call is over or the door is about to wait. A
// short output call (an echo) never asks it to hold at all.
TEST_F(OutputTest, TheChannelHoldsBackOnlyWhileAPageFillsTheGather) {
  const std::string line = "|14Line of a long page |07with its codes";
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string flow;
  };
  const Case cases[] = {
      {"a key's echo", [] { SendText("x"); }, "BP"},
      {"a page within one gather",
       [&] {
         BeginOutputCall();
         for (int i = 0; i < 100; ++i) PrintLine(line);
         EndOutputCall();
       },
       "BP"},
      {"a page over three gathers and a part",
       [&] {
         BeginOutputCall();
         // The bytes of one line to the caller: its text and both pairs
         // of colour sequences, and the line end.
         const std::size_t perLine = line.size() - 6 + 2 * 12 + 2;
         for (std::size_t i = 0; i < (3 * OutputGatherState::Size + 100) / perLine + 1; ++i)
           PrintLine(line);
         EndOutputCall();
       },
       "FBFBFBBP"},
      {"a flush inside an output call, as before a delay",
       [&] {
         BeginOutputCall();
         PrintLine(line);
         FlushOutput();
         PrintLine(line);
         EndOutputCall();
       },
       "BPBP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDoorState();
    FakeChannel& ch = StartRemote();
    c.write();
    EXPECT_EQ(ch.flow, c.flow);
  }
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

namespace slangor::testing {
namespace {

// Output hands the local interpreter whole runs and sets colours without
// reading its own sequences back; the screen must end up exactly as when
// every byte goes through the interpreter one at a time.
class OutputEquivalenceTest : public DoorTest {
 protected:
  // Everything that is on the screen and in the console's state.
  std::string State() {
    std::string s;
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) {
        const platform::Cell cell = platform::ConsoleReadCell(col, row);
        s.push_back(char(cell.Char));
        s.push_back(char(cell.Attr));
      }
    s += std::to_string(platform::ConsoleCol()) + "," + std::to_string(platform::ConsoleRow()) +
         "," + std::to_string(platform::ConsoleAttr()) + "," + std::to_string(Door.Ansi.State);
    return s;
  }
};

TEST_F(OutputEquivalenceTest, SetColourLeavesWhatItsBytesWouldLeave) {
  StartRemote();
  for (int start : {0x00, 0x07, 0x1E, 0x8F, 0xFF}) {
    for (int fg = 0; fg <= 16; ++fg) {
      for (int bg = 0; bg <= 8; ++bg) {
        SCOPED_TRACE(std::to_string(start) + " " + std::to_string(fg) + " " + std::to_string(bg));
        platform::SetConsoleAttr(uint8_t(start));
        const std::size_t mark = sentBytes.size();
        SetColour(uint8_t(fg), uint8_t(bg));
        const uint8_t direct = platform::ConsoleAttr();
        const std::string bytes = sentBytes.substr(mark);
        platform::SetConsoleAttr(uint8_t(start));
        for (char c : bytes) LocalAnsiWrite(uint8_t(c));
        EXPECT_EQ(direct, platform::ConsoleAttr());
      }
    }
  }
}

TEST_F(OutputEquivalenceTest, RunsDrawWhatBytesOneAtATimeDraw) {
  // Text that wraps and scrolls, tabs, bells, backspaces, pipe codes, clear
  // screen, cursor moves, and a sequence that a colour code lands inside.
  const std::vector<std::string> texts = {
      std::string(200, 'x') + "\r\n|14yellow|17 on blue\ttab\x07|CR",
      "|09" + std::string(85, '#') + "\b\b\b|12back|CL|11after clear",
      "\x1b[5;10Hmoved\x1b[2Aup\x1b[s\x1b[1;1H\x1b[uback|15white",
      "a lone escape \x1b|07 and a broken one \x1b[12|14 and \x1b[1;31mred\x1b[0m",
      // Code page 437 above 127 and control bytes that draw as glyphs,
      // among runs longer and shorter than eight.
      "\x80\x9f\xb0\xdb\xfe\xff\x01\x02 high \x1f bytes \xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\x0e!",
  };
  for (std::size_t t = 0; t < texts.size(); ++t) {
    SCOPED_TRACE(t);
    // The reference: the same bytes the door sent, each through the
    // interpreter on its own, from the same start.
    StartRemote();
    platform::SetConsoleAttr(7);
    platform::ConsoleClear();
    for (int i = 0; i < 30; ++i) PrintLine(texts[t]);
    const std::string viaRuns = State();
    const std::string bytes = sentBytes;
    ResetDoorState();
    InitDoorKit();
    sentBytes.clear();
    StartRemote();
    platform::SetConsoleAttr(7);
    platform::ConsoleClear();
    for (char c : bytes) LocalAnsiWrite(uint8_t(c));
    EXPECT_EQ(viaRuns, State());
    ResetDoorState();
    InitDoorKit();
    sentBytes.clear();
  }
}

// A line of plain runs and colour codes is drawn and gathered with the
// gather's room made sure of once for the whole line; where the gather is
// too full for that, the same line goes through the loop run by run. Random
// lines, some with stops that are no colour code (from which the line goes
// on in the loop), from random places and colours, must draw and send the
// same either way, in both character sets.
TEST_F(OutputEquivalenceTest, ALineDrawsAndSendsTheSameWhateverRoomTheGatherHas) {
  std::mt19937 random(437);
  auto pick = [&random](std::size_t n) { return std::size_t(random() % n); };
  const std::vector<std::string> others = {"|24",     "|CR",  "|CL", "|ab", "|",    "|1",  "\x07",
                                           "\x1b[1m", "\x1b", "\b",  "\t",  "\xb0", "\xfa"};
  for (CallerCharset charset : {CallerCharset::Cp437, CallerCharset::Utf8}) {
    for (int round = 0; round < 120; ++round) {
      // Every eighth line colour codes alone: the most a line can take of
      // the gather, four bytes for each of its bytes.
      const bool codesAlone = round % 8 == 0;
      const std::size_t length = codesAlone ? 3 * (1 + pick(85)) : 1 + pick(Text::MaxLength + 20);
      std::string line;
      while (codesAlone && line.size() < length) {
        const std::size_t code = pick(24);
        line += "|" + std::to_string(code / 10) + std::to_string(code % 10);
      }
      while (line.size() < length) {
        const std::size_t kind = pick(20);
        if (kind < 11) {
          for (std::size_t i = pick(45); i > 0; --i) line += char(' ' + pick(92));
        } else if (kind < 19) {
          const std::size_t code = pick(24);
          line += "|" + std::to_string(code / 10) + std::to_string(code % 10);
        } else if (round % 2 == 1) {
          line += others[pick(others.size())];
        }
      }
      const int col = int(1 + pick(80)), row = int(1 + pick(24));
      const uint8_t attr = uint8_t(pick(256));
      // The line printed with the given room left in the gather (the rest
      // taken by blanks held in the open call).
      auto print = [&](std::size_t room) {
        ResetDoorState();
        InitDoorKit();
        sentBytes.clear();
        StartRemote();
        Door.CallerText.Charset = charset;
        BeginOutputCall();
        const std::size_t filler = OutputGatherState::Size - room;
        for (std::size_t done = 0; done < filler;) {
          const std::size_t part = std::min<std::size_t>(200, filler - done);
          SendText(Text(std::string(part, ' ')));
          done += part;
        }
        platform::SetConsoleAttr(attr);
        platform::ConsoleClear();
        platform::ConsoleGoto(col, row);
        PrintLine(line);
        EXPECT_LE(Door.OutputGather.Count, OutputGatherState::Size);
        EndOutputCall();
        return std::make_pair(sentBytes.substr(filler), State());
      };
      const auto roomy = print(OutputGatherState::Size);
      // Rooms around the most a line can take: four bytes for each (a code
      // of three becomes twelve), and some.
      const std::size_t tight =
          codesAlone ? 4 * line.size() + pick(24) - 4 : pick(4 * line.size() + 32);
      EXPECT_EQ(roomy, print(tight))
          << "charset " << int(charset) << ", line " << round << ", room " << tight;
    }
  }
}

// A channel whose queue stays full until the test makes room.
class FullChannel : public FakeChannel {
 public:
  bool ReadyToSend(int32_t) override { return room; }
  bool room = false;
};

class OutputWaitTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    full = new FullChannel();
    Channel = full;
    Door.Caller.IsLocal = false;
    Door.Caller.CommType = 2;
    Door.Caller.Emulation = 1;
    waits = 0;
    waitedFor = 0;
  }
  static FullChannel* full;
  static int waits;
  static int32_t waitedFor;
};
FullChannel* OutputWaitTest::full = nullptr;
int OutputWaitTest::waits = 0;
int32_t OutputWaitTest::waitedFor = 0;

// Output waits through its hook alone, told how much waits; what the hook
// writes meanwhile (as a warning or a chat would) gathers behind what waits
// and never starts a wait of its own.
TEST_F(OutputWaitTest, TheWaitHookRunsOnceAndWhatItWritesGathersBehind) {
  Door.Hooks.OutputWaitHook = [](int32_t count) {
    ++waits;
    waitedFor = count;
    SendText("B");
    full->room = true;
  };
  SendText("AAA");
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(waitedFor, 3);
  EXPECT_EQ(full->sent, "AAAB");
  EXPECT_EQ(Door.OutputGather.Count, 0u);
  EXPECT_FALSE(Door.OutputGather.InRoomWait);
}

TEST_F(OutputWaitTest, WithoutAWaitHookWhatFindsNoRoomStaysGathered) {
  Door.Hooks.OutputWaitHook = nullptr;
  SendText("AAA");
  EXPECT_EQ(full->sent, "");
  EXPECT_EQ(Door.OutputGather.Count, 3u);
  full->room = true;
  FlushOutput();
  EXPECT_EQ(full->sent, "AAA");
  EXPECT_EQ(Door.OutputGather.Count, 0u);
}

}  // namespace
}  // namespace slangor::testing

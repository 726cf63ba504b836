// The caller's character set: the sysop's choice, the probe of the caller's
// terminal on the fake channel and clock, and the door's output and keys in
// UTF-8.
#include "door/caller_charset.h"
#include "door/charset_probe.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "door/input.h"
#include "door/output.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

// What the door sends to ask, exactly.
const std::string kProbe = "\x1b[s\x1b[6n\xc2\xb7\x1b[6n\x1b[u  \x1b[u";

// The tests choose the character set through an environment variable, which outlives a single test
// in the process. The teardown removes it, so a later test finds it unset even when an assertion
// ended this one early.
class CallerCharsetTest : public DoorTest {
 protected:
  void TearDown() override {
    unsetenv("SLANGOR_CHARSET");
    DoorTest::TearDown();
  }
};

// Case does not matter, but the text must match as a whole: "UTF-8" and "Utf8" choose UTF-8, while
// "utf8 " with its trailing blank does not. An empty or unknown value falls back to code page 437.
TEST_F(CallerCharsetTest, TheSysopsChoiceFromTheVariable) {
  struct Case {
    const char* value;
    CharsetChoice choice;
  };
  const Case cases[] = {
      {"", CharsetChoice::Cp437},         {"cp437", CharsetChoice::Cp437},
      {"CP437", CharsetChoice::Cp437},    {"utf8", CharsetChoice::Utf8},
      {"UTF-8", CharsetChoice::Utf8},     {"Utf8", CharsetChoice::Utf8},
      {"auto", CharsetChoice::Automatic}, {"AUTO", CharsetChoice::Automatic},
      {"latin1", CharsetChoice::Cp437},   {"utf8 ", CharsetChoice::Cp437},
  };
  for (const Case& c : cases) EXPECT_EQ(CharsetChoiceFrom(c.value), c.choice) << c.value;
}

// The reading is fed byte by byte, without channel or clock. Each row holds what might come back
// for two position requests with the two bytes of a UTF-8 middle dot between them. A terminal that
// decodes them moves one column, 10 to 11; one that draws each byte moves two, 10 to 12. UTF-8
// needs the same row and exactly one column more; the other outcomes here fall back to code page
// 437.
TEST_F(CallerCharsetTest, TheProbesDecisionFromTheReports) {
  struct Case {
    const char* name;
    std::string answers;
    // True once two whole reports are in. With one or none the decision must still be code page
    // 437.
    bool complete;
    CallerCharset decision;
    std::string kept;  // what the caller typed around the answers
  };
  // Some rows move by exactly one column and still do not count: row 0, columns 999998 to 999999,
  // and a row number of 99999999999, which does not fit in 32 bits. Sequences that merely begin
  // like a report go back to the caller's keys unchanged.
  const Case cases[] = {
      {"UTF-8: one column", "\x1b[5;10R\x1b[5;11R", true, CallerCharset::Utf8, ""},
      {"eight-bit: two columns", "\x1b[5;10R\x1b[5;12R", true, CallerCharset::Cp437, ""},
      {"the bytes drawn as nothing", "\x1b[1;1R\x1b[1;1R", true, CallerCharset::Cp437, ""},
      {"a wrap to the next row", "\x1b[5;80R\x1b[6;1R", true, CallerCharset::Cp437, ""},
      {"one report only", "\x1b[5;10R", false, CallerCharset::Cp437, ""},
      {"nothing", "", false, CallerCharset::Cp437, ""},
      {"keys typed around the reports", "yY\x1b[3;7Rq\x1b[3;8R", true, CallerCharset::Utf8, "yYq"},
      {"an arrow key is no report", "\x1b[A\x1b[2;4R\x1b[2;5R", true, CallerCharset::Utf8,
       "\x1b[A"},
      {"a report without a column is none", "\x1b[7R\x1b[2;4R\x1b[2;5R", true, CallerCharset::Utf8,
       "\x1b[7R"},
      {"a report cut by ESC starts anew", "\x1b[2;\x1b[2;4R\x1b[2;5R", true, CallerCharset::Utf8,
       "\x1b[2;"},
      {"row 0 is no place", "\x1b[0;4R\x1b[0;5R", true, CallerCharset::Cp437, ""},
      {"three digits are a real screen", "\x1b[999;998R\x1b[999;999R", true, CallerCharset::Utf8,
       ""},
      {"beyond any screen", "\x1b[1;999998R\x1b[1;999999R", true, CallerCharset::Cp437, ""},
      {"numbers of no size at all", "\x1b[99999999999;1R\x1b[99999999999;2R", true,
       CallerCharset::Cp437, ""},
      {"a report under way when the wait ends", "N\x1b[4;", false, CallerCharset::Cp437,
       "N\x1b[4;"},
      {"longer than any report", "\x1b[" + std::string(30, '1') + "R", false, CallerCharset::Cp437,
       "\x1b[" + std::string(30, '1') + "R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CharsetProbeReading reading;
    for (char b : c.answers) reading.Take(uint8_t(b));
    EXPECT_EQ(reading.Complete(), c.complete);
    EXPECT_EQ(reading.Decision(), c.decision);
    // Finish stands for the end of the wait. It comes before Kept is read, because a report cut
    // short, such as ESC [ 4 ; behind the N, must then count as keys.
    reading.Finish();
    EXPECT_EQ(reading.Kept(), c.kept);
  }
}

// A caller who types while his terminal is asked keeps every key, in order,
// and one who sends without a pause ends the probe: what fits is kept, the
// rest waits in the channel behind it.
TEST_F(CallerCharsetTest, KeysTypedDuringTheProbeComeBackForTheGame) {
  setenv("SLANGOR_CHARSET", "auto", 1);
  {
    FakeChannel& ch = StartRemote();
    ch.Receive("N");
    // The answers come in two pieces with keys around them. The column goes from 1 to 2, which
    // means UTF-8, and what remains beside the reports is N, do and g, returned as "Ndog".
    clock.At(clock.slept + 300, [&ch] { ch.Receive("\x1b[2;1Rdo"); });
    clock.At(clock.slept + 600, [&ch] { ch.Receive("g\x1b[2;2R\r"); });
    EXPECT_EQ(ChooseCallerCharset(), "Ndog");
    EXPECT_EQ(Door.CallerText.Charset, CallerCharset::Utf8);
    // Reading stops with the byte that completes the second report, so the Enter behind it is
    // still in the channel.
    EXPECT_EQ(std::string(ch.incoming.begin(), ch.incoming.end()), "\r");
  }
  ResetDoorState();
  InitDoorKit();
  // An action left over would refer to the channel of the call before.
  clock.actions.clear();
  {
    FakeChannel& ch = StartRemote();
    const std::string flood(1000, 'x');
    ch.Receive(flood);
    const uint64_t before = clock.steady;
    // The 1000 bytes hold no report, so the limit on kept keys ends the probe here, not the wait.
    EXPECT_EQ(ChooseCallerCharset(), std::string(CharsetProbeKeptMax, 'x'));
    EXPECT_EQ(Door.CallerText.Charset, CallerCharset::Cp437);
    EXPECT_LT(clock.steady - before, CharsetProbeWaitMs);
    EXPECT_EQ(ch.incoming.size(), flood.size() - CharsetProbeKeptMax);
  }
}

TEST_F(CallerCharsetTest, ARequestToEndStopsTheProbeAtOnce) {
  setenv("SLANGOR_CHARSET", "auto", 1);
  StartRemote();
  platform::NoteEndRequest(platform::EndRequest::Terminate);
  const uint64_t before = clock.steady;
  ChooseCallerCharset();
  EXPECT_EQ(Door.CallerText.Charset, CallerCharset::Cp437);
  // Nothing answers here, so a probe that missed the request would run for the whole wait.
  EXPECT_LT(clock.steady - before, 20u);
}

TEST_F(CallerCharsetTest, TheProbeAsksOnceTakesTheAnswersAndShowsNothingLocally) {
  struct Case {
    const char* name;
    uint64_t answerAfterMs;  // 0: already there
    std::string answers;
    CallerCharset decision;
    std::string leftForTheGame;
  };
  const Case cases[] = {
      {"UTF-8 terminal", 0, "\x1b[1;1R\x1b[1;2R", CallerCharset::Utf8, ""},
      {"eight-bit terminal", 0, "\x1b[1;1R\x1b[1;3R", CallerCharset::Cp437, ""},
      {"UTF-8, answering late in the wait", 1200, "\x1b[4;9R\x1b[4;10R", CallerCharset::Utf8, ""},
      {"a key after the answers stays a key", 0, "\x1b[1;1R\x1b[1;2RY", CallerCharset::Utf8, "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("SLANGOR_CHARSET", "auto", 1);
    FakeChannel& ch = StartRemote();
    // A delayed answer arrives while the probe is already waiting; 1200 ms must still fall inside
    // the wait.
    if (c.answerAfterMs == 0)
      ch.Receive(c.answers);
    else
      clock.At(clock.slept + c.answerAfterMs, [&ch, &c] { ch.Receive(c.answers); });
    const uint64_t before = clock.steady;
    ChooseCallerCharset();
    EXPECT_EQ(Door.CallerText.Charset, c.decision);
    // Compared as a whole, so a question asked twice or a stray byte to the caller fails the test.
    EXPECT_EQ(ch.sent, kProbe);
    EXPECT_EQ(std::string(ch.incoming.begin(), ch.incoming.end()), c.leftForTheGame);
    EXPECT_LT(clock.steady - before, CharsetProbeWaitMs);
    // Twenty-five line ends and nothing else are a blank screen: neither the questions nor the
    // answers reached the sysop's view.
    EXPECT_EQ(console.ScreenText(), std::string(25, '\n'));
    clock.actions.clear();
    ResetDoorState();
    InitDoorKit();
  }
}

TEST_F(CallerCharsetTest, ASilentTerminalIsCodePage437AfterTheBoundedWait) {
  setenv("SLANGOR_CHARSET", "auto", 1);
  FakeChannel& ch = StartRemote();
  const uint64_t before = clock.steady;
  ChooseCallerCharset();
  EXPECT_EQ(Door.CallerText.Charset, CallerCharset::Cp437);
  // The lower bound makes sure a slow terminal gets the full wait; the upper one allows at most 20
  // ms on top.
  EXPECT_GE(clock.steady - before, CharsetProbeWaitMs);
  EXPECT_LE(clock.steady - before, CharsetProbeWaitMs + 20);
  EXPECT_EQ(ch.sent, kProbe);
  EXPECT_EQ(console.ScreenText(), std::string(25, '\n'));
}

TEST_F(CallerCharsetTest, AHangUpEndsTheProbeAtOnce) {
  setenv("SLANGOR_CHARSET", "auto", 1);
  FakeChannel& ch = StartRemote();
  // The carrier is gone before the first question, and the probe must notice that itself instead
  // of sitting out the wait.
  ch.carrier = false;
  const uint64_t before = clock.steady;
  ChooseCallerCharset();
  EXPECT_EQ(Door.CallerText.Charset, CallerCharset::Cp437);
  EXPECT_LT(clock.steady - before, 20u);
}

// With utf8 or cp437 the sysop has decided, and nothing is sent. The emulation matters for auto,
// where 0 means a caller without ANSI.
TEST_F(CallerCharsetTest, WhoIsProbedAndWhoIsNot) {
  struct Case {
    const char* value;
    uint8_t emulation;
    CallerCharset charset;
    std::string sent;
  };
  const Case cases[] = {
      {nullptr, 1, CallerCharset::Cp437, ""},
      {"cp437", 1, CallerCharset::Cp437, ""},
      {"utf8", 1, CallerCharset::Utf8, ""},
      {"utf8", 0, CallerCharset::Utf8, ""},
      // The questions are ANSI: a caller without it is not asked.
      {"auto", 0, CallerCharset::Cp437, ""},
      {"auto", 1, CallerCharset::Cp437, kProbe},
  };
  for (const Case& c : cases) {
    // A null value stands for the unset variable and cannot be traced as text.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    SCOPED_TRACE(int(c.emulation));
    if (c.value)
      setenv("SLANGOR_CHARSET", c.value, 1);
    else
      unsetenv("SLANGOR_CHARSET");
    FakeChannel& ch = StartRemote(c.emulation);
    ChooseCallerCharset();
    EXPECT_EQ(Door.CallerText.Charset, c.charset);
    EXPECT_EQ(ch.sent, c.sent);
    ResetDoorState();
    InitDoorKit();
  }
  // A local call has no caller to ask.
  setenv("SLANGOR_CHARSET", "utf8", 1);
  StartLocal();
  ChooseCallerCharset();
  // For a remote caller the utf8 set above would decide; in a local call it has no effect.
  EXPECT_EQ(Door.CallerText.Charset, CallerCharset::Cp437);
}

// One PrintText feeds both sides. The caller gets 0xFA as C2 B7 and the line characters 0xC4 and
// 0xB3 as three bytes each, with the colour and clear codes turned into ANSI. The console row
// keeps the single code page bytes, and the dots are gone from it because the clear came after
// them.
TEST_F(CallerCharsetTest, Utf8CallerGetsTheCharactersAndTheConsoleTheCodePage) {
  StartRemote();
  Door.CallerText.Charset = CallerCharset::Utf8;
  PrintText("|13\xfa\xfa |CLx\xc4\xb3");
  EXPECT_EQ(sentBytes,
            "\x1b[1;35m\x1b[40m\xc2\xb7\xc2\xb7 \x0c\x1b[2J\x1b[Hx\xe2\x94\x80\xe2\x94\x82");
  EXPECT_EQ(console.RowText(1), "x\xc4\xb3");
}

// The first receive ends in the middle of a character: C3 must wait until A9 comes 50 ms later,
// and together they are the one key 0x82. The euro sign is cut as well, E2 82 and then AC; it has
// no place in code page 437 and must vanish whole, without leaving single bytes as keys.
TEST_F(CallerCharsetTest, Utf8KeysAreOneKeyEvenWhenCutAcrossReceives) {
  FakeChannel& ch = StartRemote();
  Door.CallerText.Charset = CallerCharset::Utf8;
  // "a", e acute cut in two, the euro sign (no key), Enter.
  ch.Receive("a\xc3");
  clock.At(clock.slept + 50, [&ch] { ch.Receive("\xa9\xe2\x82"); });
  clock.At(clock.slept + 100, [&ch] { ch.Receive("\xac\r"); });
  std::string allowed = "a\x82";
  const Text line = InputLine(CaseAsTyped, 8, Text(allowed), Text());
  EXPECT_EQ(line.str(), "a\x82");
  // The echo is the caller's character again, and nothing stray.
  EXPECT_EQ(sentBytes, "a\xc3\xa9\r\n");
  EXPECT_EQ(console.RowText(1), "a\x82");
}

// The same two bytes that are one key for a UTF-8 caller are two keys here, and output goes out
// untranslated.
TEST_F(CallerCharsetTest, ACodePage437CallersBytesStayAsTheyAre) {
  FakeChannel& ch = StartRemote();
  ch.Receive("\xc3\xa9");
  EXPECT_EQ(GetKey(), 0xC3);
  EXPECT_EQ(GetKey(), 0xA9);
  PrintText("\xfa");
  EXPECT_EQ(sentBytes, "\xfa");
}

}  // namespace
}  // namespace slangor::testing

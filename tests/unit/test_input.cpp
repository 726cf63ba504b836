/*
 * Checks how keys from the sysop's console and bytes from the caller's channel become single keys,
 * edited lines and yes-or-no answers. Caller input is queued on a fake channel, and what the door
 * echoes is compared through sentBytes. Bytes that must come later are scheduled on the fake
 * clock, which moves on as the door waits. Loops over cases reset the door state and initialise
 * the kit again, so that no case sees what the one before left behind.
 */
#include "door/input.h"

#include <functional>

#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class InputTest : public DoorTest {};

TEST_F(InputTest, LocalKeysComeFirstAndNavigationKeysAreReturned) {
  FakeChannel& ch = StartRemote();
  ch.Receive("r");
  console.Type("l");
  // The caller's byte was queued first, yet the console is asked before the channel.
  EXPECT_EQ(GetKey(), 'l');
  EXPECT_TRUE(Input.LastKeyLocal);
  EXPECT_EQ(GetKey(), 'r');
  EXPECT_FALSE(Input.LastKeyLocal);
  console.Extended(72);  // Up
  // A navigation key comes back as its bare scan code, so Up cannot be told from a typed "H",
  // which is also 72.
  EXPECT_EQ(GetKey(), 72);
  console.Extended(59);  // F1: to the hotkeys, which ignore it
  console.Type("k");
  EXPECT_EQ(GetKey(), 'k');
}

TEST_F(InputTest, CallerNavigationBytesAreConsumed) {
  // The lone ESC's two 25 ms waits are looked at in the next test.
  const std::string cases[] = {"\x03", "\x04", "\x05",   "\x12",   "\x13", "\x18",
                               "\x7f", "\x1b[A", "\x1bx", "\x1b[Z", "\x1b"};
  for (const std::string& bytes : cases) {
    FakeChannel& ch = StartRemote();
    ch.Receive(bytes);
    // The key that follows comes only after the sequence (and the ESC waits).
    clock.At(clock.slept + 60, [&ch] { ch.Receive("z"); });
    EXPECT_EQ(GetKey(), 'z') << bytes;
    // An empty queue shows that the sequence was swallowed whole and none of its bytes is left to
    // turn up as a later key.
    EXPECT_TRUE(ch.incoming.empty()) << bytes;
    // A scheduled action holds a reference to this round's channel and must not run in a later
    // round.
    clock.actions.clear();
    ResetDoorState();
    InitDoorKit();
  }
}

TEST_F(InputTest, LoneEscWaitsTwentyFiveMillisecondsTwice) {
  FakeChannel& ch = StartRemote();
  ch.Receive("\x1b");
  // The first wait ends at 25 ms and the second at 50, so a byte at 30 falls into the second.
  clock.At(clock.slept + 30, [&ch] { ch.Receive("q"); });
  // "q" arrives during the second wait, so it is taken with the ESC.
  clock.At(clock.slept + 200, [&ch] { ch.Receive("k"); });
  EXPECT_EQ(GetKey(), 'k');
}

// ESC "[" and then nothing: the wait for the sequence's last byte is a key
// wait like any other, with the checks of the call and the hotkeys running.
TEST_F(InputTest, AHalfSequenceWaitsWithTheChecksOfTheCall) {
  struct Case {
    const char* name;
    std::function<void(FakeChannel&)> meanwhile;
    const char* callerSees;  // "" when nothing more reaches the caller
  };
  const Case cases[] = {
      {"the time runs out", [](FakeChannel&) { SetTimeLeft(1); }, "You have \x1b[1;37m\x1b[40m0 "},
      {"the caller goes quiet", [](FakeChannel&) {}, "Inactivity timeout."},
      {"the sysop kicks", [this](FakeChannel&) { clock.At(clock.slept + 2000, [this] { console.Extended(37); }); }, ""},
      {"the connection goes",
       [this](FakeChannel& ch) { clock.At(clock.slept + 2000, [&ch] { ch.carrier = false; }); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel& ch = StartRemote();
    ch.Receive("\x1b[");
    c.meanwhile(ch);
    // Drops what starting the call sent, so that the search below sees the output of the wait
    // alone.
    sentBytes.clear();
    // All four ways out leave GetKey by ending the program with code 0, not by returning a key.
    EXPECT_EQ(EndCode([] { GetKey(); }), 0);
    if (*c.callerSees) {
      EXPECT_NE(sentBytes.find(c.callerSees), std::string::npos) << sentBytes;
    }
    clock.actions.clear();
    ResetDoorState();
    InitDoorKit();
  }
}

TEST_F(InputTest, AHalfSequenceTakesItsLastByteWhenItComes) {
  FakeChannel& ch = StartRemote();
  ch.Receive("\x1b[");
  clock.At(clock.slept + 5000, [&ch] { ch.Receive("Ak"); });
  // "A" completes the sequence begun five seconds earlier and is swallowed with it; "k" is the
  // first real key.
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_TRUE(ch.incoming.empty());
  // A lone ESC is still given back where the chat asks for it.
  Input.ReturnLoneEscape = true;
  ch.Receive("\x1b");
  EXPECT_EQ(GetKey(), 27);
  ch.Receive("\x1b[");
  // Even with ReturnLoneEscape set, an ESC followed by "[" is still treated as a sequence and
  // waits for its last byte.
  clock.At(clock.slept + 3000, [&ch] { ch.Receive("Bm"); });
  EXPECT_EQ(GetKey(), 'm');
}

TEST_F(InputTest, OtherCallerBytesAreReturnedUnchanged) {
  FakeChannel& ch = StartRemote();
  // The explicit length is needed because the string starts with a zero byte.
  ch.Receive(std::string("\0\x08\r\xff", 4));
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(GetKey(), 8);
  EXPECT_EQ(GetKey(), 13);
  EXPECT_EQ(GetKey(), 255);
}

TEST_F(InputTest, LocalCallNeverAsksTheChannel) {
  StartLocal();
  auto* spy = new FakeChannel();
  Channel = spy;
  spy->Receive("x");
  console.Type("a");
  EXPECT_EQ(GetKey(), 'a');
  // A byte is waiting on the channel, but a local call must not even try to read it.
  EXPECT_EQ(spy->reads, 0);
}

TEST_F(InputTest, GetKeyFromSet) {
  FakeChannel& ch = StartRemote();
  ch.Receive("xy");
  // "x" is not in the set and is dropped without a sound; "y" matches regardless of case and comes
  // back as the set spells it.
  EXPECT_EQ(GetKeyFromSet("YN\r", false), 'Y');
  EXPECT_EQ(sentBytes, "");
  ch.Receive("n");
  EXPECT_EQ(GetKeyFromSet("YN\r", true), 'N');
  EXPECT_EQ(sentBytes, "N\r\n");
}

TEST_F(InputTest, InputLineModesAndLimits) {
  // The typed character is checked against the allowed set before its case is changed: with "ABC"
  // allowed, "AaB" loses its "a" and gives "ab". The limit holds for the initial text too, so
  // "hello" is cut to "hel" at 3; two backspaces and "c" then make "hC", the initial letters
  // keeping their case. An unknown mode such as 7 leaves letters as typed.
  struct Case {
    uint8_t mode;
    uint8_t max;
    const char* allowed;
    const char* initial;
    std::string keys;
    const char* result;
    std::string echo;
  } cases[] = {
      {CaseProper, 20, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ", "",
       "hELLO wORLD\r", "Hello World", "Hello World\r\n"},
      {CaseUpper, 8, "abcdefghijklmnopqrstuvwxyz-", "", "drive-by\r", "DRIVE-BY", "DRIVE-BY\r\n"},
      {CaseUpper, 8, "abcdefghijklmnopqrstuvwxyz", "", "abcdefghi\b\bz\r", "ABCDEFZ",
       "ABCDEFGH\b \b\b \bZ\r\n"},
      {CaseLower, 5, "ABC", "", "AaB\r", "ab", "ab\r\n"},
      {CaseAsTyped, 5, "aA", "", "aA\r", "aA", "aA\r\n"},
      {7, 5, "aA", "", "aA\r", "aA", "aA\r\n"},
      {CaseUpper, 8, "abc", "", "\b\r", "", "\r\n"},
      {CaseUpper, 3, "abc", "hello", "\b\bc\r", "hC", "hel\b \b\b \bC\r\n"},
      {CaseUpper, 8, "ab\x01", "", "a\x01\x7f" "b\r", "A\x01" "B", "A\x01" "B\r\n"},
  };
  for (const Case& c : cases) {
    FakeChannel& ch = StartRemote();
    ch.Receive(c.keys);
    EXPECT_EQ(InputLine(c.mode, c.max, c.allowed, c.initial), Text(c.result)) << c.keys;
    EXPECT_EQ(sentBytes, c.echo) << c.keys;
    ResetDoorState();
    InitDoorKit();
    sentBytes.clear();
  }
}

TEST_F(InputTest, LocalUpKeyTypesH) {
  StartLocal();
  console.Extended(72);
  console.Type("\r");
  // Up has the code of "H", so the line editor takes it as that letter when it is allowed.
  EXPECT_EQ(InputLine(CaseAsTyped, 8, "H", ""), Text("H"));
}

TEST_F(InputTest, AskYesNo) {
  // The default letter is shown first; the answer then backs over it and writes the full word in
  // its place. Other keys, like "x" and "q", are passed over without an echo.
  struct Case {
    char def;
    const char* keys;
    bool yes;
    const char* echo;
  } cases[] = {
      {'Y', "\r", true, "Y\b\x1b[1;35m\x1b[40mYes\r\n"},
      {'Y', "n", false, "Y\b\x1b[1;35m\x1b[40mNo\r\n"},
      {'N', "\r", false, "N\b\x1b[1;35m\x1b[40mNo\r\n"},
      {'Y', "xqy", true, "Y\b\x1b[1;35m\x1b[40mYes\r\n"},
  };
  for (const Case& c : cases) {
    FakeChannel& ch = StartRemote();
    ch.Receive(c.keys);
    EXPECT_EQ(AskYesNo(c.def), c.yes) << c.keys;
    EXPECT_EQ(sentBytes, c.echo) << c.keys;
    ResetDoorState();
    InitDoorKit();
    sentBytes.clear();
  }
}

}  // namespace
}  // namespace slangor::testing

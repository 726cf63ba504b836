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
  EXPECT_EQ(GetKey(), 'l');
  EXPECT_TRUE(Door.Input.LastKeyLocal);
  EXPECT_EQ(GetKey(), 'r');
  EXPECT_FALSE(Door.Input.LastKeyLocal);
  console.Extended(ScanUp);  // Up
  EXPECT_EQ(GetKey(), 72);
  console.Extended(59);  // F1: to the hotkeys, which ignore it
  console.Type("k");
  EXPECT_EQ(GetKey(), 'k');
}

TEST_F(InputTest, CallerNavigationBytesAreConsumed) {
  // The lone ESC's two 25 ms waits are looked at in the next test.
  const std::string cases[] = {"\x03", "\x04", "\x05", "\x12", "\x13", "\x18", "\x1b[A", "\x1bx",
                               "\x1b[Z", "\x1b",
                               // Whole sequences: a cursor report, a device attributes answer, a
                               // function key, an application-mode cursor key.
                               "\x1b[12;5R", "\x1b[?1;2c", "\x1b[15~", "\x1bOP", "\x1bOA"};
  for (const std::string& bytes : cases) {
    FakeChannel& ch = StartRemote();
    ch.Receive(bytes);
    // The key that follows comes only after the sequence (and the ESC waits).
    clock.At(clock.slept + 60, [&ch] { ch.Receive("z"); });
    EXPECT_EQ(GetKey(), 'z') << bytes;
    EXPECT_TRUE(ch.incoming.empty()) << bytes;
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
      {"the sysop kicks",
       [this](FakeChannel&) {
         clock.At(clock.slept + 2000, [this] { console.Extended(ScanAltK); });
       },
       ""},
      {"the connection goes",
       [this](FakeChannel& ch) { clock.At(clock.slept + 2000, [&ch] { ch.carrier = false; }); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel& ch = StartRemote();
    ch.Receive("\x1b[");
    c.meanwhile(ch);
    sentBytes.clear();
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
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_TRUE(ch.incoming.empty());
  // A lone ESC is still given back where the chat asks for it.
  Door.Input.ReturnLoneEscape = true;
  ch.Receive("\x1b");
  EXPECT_EQ(GetKey(), 27);
  ch.Receive("\x1b[");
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

// Terminals, and the BBSes that relay them through a pty or a pipe, send
// Enter as CR LF or CR NUL on every kind of line: the CR alone is the key.
TEST_F(InputTest, TheLineFeedOrNulAfterACallersCrIsPartOfTheEnter) {
  struct Case {
    const char* name;
    std::string first, later;  // the second part arrives in a receive of its own
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"CR NUL", std::string("a\r\0b", 4), "", {'a', 13, 'b'}},
      {"CR LF", "a\r\nb", "", {'a', 13, 'b'}},
      {"CR, then LF in the next receive", "a\r", "\nb", {'a', 13, 'b'}},
      {"two Enters", "\r\r\n\r", "", {13, 13, 13}},
      {"only the first LF", "\r\n\nb", "", {13, 10, 'b'}},
      {"a NUL or LF on its own is a key", std::string("\0\nb", 3), "", {0, 10, 'b'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel& ch = StartRemote();
    ch.Receive(c.first);
    if (!c.later.empty()) clock.At(clock.slept + 100, [&ch, &c] { ch.Receive(c.later); });
    for (int key : c.keys) EXPECT_EQ(GetKey(), key);
    EXPECT_TRUE(ch.incoming.empty());
    clock.actions.clear();
    ResetDoorState();
    InitDoorKit();
  }
}

TEST_F(InputTest, ASequenceCutShortOrTooLongLeavesTheRestAsKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string keys;
  };
  const Case cases[] = {
      {"a control byte cuts a sequence", "\x1b[12;\rz", "\rz"},
      {"so does ESC, which starts the next", "\x1b[1\x1b[Az", "z"},
      {"a report typed late at a prompt", "do\x1b[12;5Rg\r", "dog\r"},
      {"no terminal sends this much", "\x1b[" + std::string(32, '1') + "99z", "9z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel& ch = StartRemote();
    ch.Receive(c.bytes);
    std::string got;
    while (got.size() < c.keys.size()) got.push_back(char(GetKey()));
    EXPECT_EQ(got, c.keys);
    EXPECT_TRUE(ch.incoming.empty());
    ResetDoorState();
    InitDoorKit();
  }
}

TEST_F(InputTest, HeldBytesComeFirstThroughTheSameRules) {
  FakeChannel& ch = StartRemote();
  const std::string held = "n\x1b[A\r";
  HoldCallerBytes(reinterpret_cast<const uint8_t*>(held.data()), held.size());
  ch.Receive("\ny");
  EXPECT_EQ(GetKey(), 'n');
  EXPECT_EQ(GetKey(), 13);
  // The LF after the held CR is the same Enter.
  EXPECT_EQ(GetKey(), 'y');
}

// A caller whose keys never stop: the clock moves a millisecond a key, and
// at the chosen key something happens that must end the call.
class FloodChannel : public FakeChannel {
 public:
  // taken counts the bytes the door took, beyond the channel's life.
  FloodChannel(FakeClock& clock, uint64_t& taken, uint64_t at,
               std::function<void(FloodChannel&)> event)
      : clock_(clock), taken_(taken), at_(at), event_(std::move(event)) {}
  bool CharAvailable() override { return true; }
  uint8_t GetChar() override {
    clock_.Advance(1);
    if (++taken_ == at_) event_(*this);
    return uint8_t("dogx\x7f\x1b[1;1R"[taken_ % 12]);
  }

 private:
  FakeClock& clock_;
  uint64_t& taken_;
  uint64_t at_;
  std::function<void(FloodChannel&)> event_;
};

TEST_F(InputTest, AFloodOfKeysHoldsOffNoEndOfTheCall) {
  struct Case {
    const char* name;
    std::function<void(FloodChannel&)> event;
    // The bytes the door may still take after the event: the rest of a
    // control sequence under way is taken whole first.
    uint64_t keysAtMost;
  };
  const Case cases[] = {
      {"SIGTERM", [](FloodChannel&) { platform::NoteEndRequest(platform::EndRequest::Terminate); },
       40},
      {"SIGHUP", [](FloodChannel&) { platform::NoteEndRequest(platform::EndRequest::HangUp); }, 40},
      {"the carrier drops", [](FloodChannel& ch) { ch.carrier = false; }, 40},
      {"the sysop's Alt-K", [this](FloodChannel&) { console.Extended(ScanAltK); }, 40},
      // Granted one minute: the count falls at the next minute boundary.
      {"the time runs out", [](FloodChannel&) { SetTimeLeft(1); }, 61 * 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRemote();
    delete Channel;
    uint64_t taken = 0;
    auto* flood = new FloodChannel(clock, taken, 5000, c.event);
    flood->mirror = &sentBytes;
    Channel = flood;
    EXPECT_EQ(EndCode([] {
                for (;;) InputLine(CaseUpper, 8, "abcdefghijklmnopqrstuvwxyz", Text());
              }),
              0);
    EXPECT_GE(taken, 5000u);
    EXPECT_LE(taken - 5000, c.keysAtMost);
    ResetDoorState();
    InitDoorKit();
  }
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
  struct Case {
    uint8_t mode;
    uint8_t max;
    const char* allowed;
    const char* initial;
    std::string keys;
    const char* result;
    std::string echo;
  } cases[] = {
      {CaseProper, 20, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ", "", "hELLO wORLD\r",
       "Hello World", "Hello World\r\n"},
      {CaseUpper, 8, "abcdefghijklmnopqrstuvwxyz-", "", "drive-by\r", "DRIVE-BY", "DRIVE-BY\r\n"},
      {CaseUpper, 8, "abcdefghijklmnopqrstuvwxyz", "", "abcdefghi\b\bz\r", "ABCDEFZ",
       "ABCDEFGH\b \b\b \bZ\r\n"},
      {CaseLower, 5, "ABC", "", "AaB\r", "ab", "ab\r\n"},
      {CaseAsTyped, 5, "aA", "", "aA\r", "aA", "aA\r\n"},
      {7, 5, "aA", "", "aA\r", "aA", "aA\r\n"},
      {CaseUpper, 8, "abc", "", "\b\r", "", "\r\n"},
      {CaseUpper, 3, "abc", "hello", "\b\bc\r", "hC", "hel\b \b\b \bC\r\n"},
      // DEL, the Backspace of most terminals, erases as BS does.
      {CaseUpper, 8, "ab\x01", "",
       "a\x01\x7f"
       "b\r",
       "AB", "A\x01\b \bB\r\n"},
      {CaseUpper, 8, "dogx", "", "dox\x7fg\r", "DOG", "DOX\b \bG\r\n"},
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
  console.Extended(ScanUp);
  console.Type("\r");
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

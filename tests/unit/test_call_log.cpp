// The call log's lines: what stands in them of a drop file's text, and the
// reasons the handlers note.
#include "door/call_log.h"

#include <unistd.h>

#include <string>

#include "door/door_kit.h"
#include "door/output.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class CallLogTest : public DoorTest {};

TEST_F(CallLogTest, TextFromADropFileStandsWithoutControlsAndInUtf8) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Jo Caller", "Jo Caller"},
      {"Jo\x1b[2J\x07", "Jo?[2J?"},
      {std::string("a\0b\r\n\x7f", 6), "a?b???"},
      // Code page 437: e acute, a box line, the middle dot.
      {"Ren\x82 \xc4\xfa", "Ren\xc3\xa9 \xe2\x94\x80\xc2\xb7"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogText(Text(c.in)), c.out) << c.in;
}

// The shape of "2027-01-02T07:55:01+01:00": D for a digit, S for the sign.
bool IsTimeStamp(const std::string& s) {
  const std::string shape = "DDDD-DD-DDTDD:DD:DDSDD:DD";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = s[i];
    const bool fits = shape[i] == 'D'   ? c >= '0' && c <= '9'
                      : shape[i] == 'S' ? c == '+' || c == '-'
                                        : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

TEST_F(CallLogTest, ALineBeginsWithTheLocalTimeAndTheProcess) {
  const std::string line = CallLogLine("end: quit");
  const std::size_t space = line.find(' ');
  ASSERT_NE(space, std::string::npos) << line;
  EXPECT_TRUE(IsTimeStamp(line.substr(0, space))) << line;
  EXPECT_EQ(line.substr(space), " pid " + std::to_string(getpid()) + " end: quit");
}

TEST_F(CallLogTest, TheHandlersNoteWhyTheCallEnds) {
  struct Case {
    const char* name;
    std::function<void()> end;
    const char* reason;
  };
  const Case cases[] = {
      {"inactivity", [] { InactivityTimeout(); }, "inactivity: 180 seconds without a key"},
      {"time up", [] { TimeUp(); }, "time up"},
      {"Alt-K", [] { KickCaller(); }, "kicked by the sysop (Alt-K)"},
      {"SIGTERM",
       [] {
         platform::NoteEndRequest(platform::EndRequest::Terminate);
         KickCaller();
       },
       "ended by a request to end (SIGTERM)"},
      {"a hang-up", [] { ConnectionLost(); }, "lost connection"},
      {"SIGHUP",
       [] {
         platform::NoteEndRequest(platform::EndRequest::HangUp);
         ConnectionLost();
       },
       "lost connection (SIGHUP)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRemote();
    EXPECT_EQ(EndCode(c.end), 0);
    ASSERT_NE(Door.CallLog.EndReason, nullptr);
    EXPECT_STREQ(Door.CallLog.EndReason, c.reason);
    ResetDoorState();
    InitDoorKit();
  }
}

// "Connection lost." is last words of their own, below what the caller typed.
TEST_F(CallLogTest, ConnectionLostStartsALineOfItsOwn) {
  StartRemote();
  // Clear of the scroll the end of the call makes.
  platform::ConsoleGoto(1, 10);
  PrintText(" Q = QUIT : DO");
  EXPECT_EQ(EndCode([] { ConnectionLost(); }), 0);
  const std::string screen = console.ScreenText();
  EXPECT_NE(screen.find(" Q = QUIT : DO\nConnection lost.\n"), std::string::npos) << screen;
}

// A start-up failure the platform meets itself (the sysop's terminal is
// known to no terminal database) reaches the note the call log installs.
TEST_F(CallLogTest, APlatformsStartUpFailureReachesTheNote) {
  static std::string noted;
  platform::SetStartupFailureNote(
      [](const std::string& line, const std::string& cause) { noted = line + " / " + cause; });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(EndCode([] { platform::FailStartup("ERROR: x", "TERM=nosuch"); }), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: x\n");
  EXPECT_EQ(noted, "ERROR: x / TERM=nosuch");
  platform::SetStartupFailureNote(nullptr);
}

}  // namespace
}  // namespace slangor::testing

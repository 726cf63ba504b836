// The call log's lines: what stands in them of a drop file's text, and the
// reasons the handlers note.
#include "door/call_log.h"

#include <regex>

#include "door/door_kit.h"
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

TEST_F(CallLogTest, ALineBeginsWithTheLocalTimeAndTheProcess) {
  const std::string line = CallLogLine("end: quit");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d pid \d+ end: quit)")))
      << line;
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

}  // namespace
}  // namespace slangor::testing

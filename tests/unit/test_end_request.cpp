// The end requests: noted by a signal handler, another thread or the door,
// ranked, forgotten, and where the platform has one, shown at the
// end-request handle so that a wait under way ends at once.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#endif

#include <thread>

#include "platform/process.h"

namespace slangor {
namespace {

using platform::EndRequest;
using platform::ForgetEndRequest;
using platform::NoteEndRequest;
using platform::PendingEndRequest;

// True when the end-request handle can be read now. Where there is none
// (Windows), false.
bool HandleShowsARequest() {
#ifndef _WIN32
  if (platform::EndRequestHandle() < 0) return false;
  pollfd end{platform::EndRequestHandle(), POLLIN, 0};
  return poll(&end, 1, 0) == 1;
#else
  return false;
#endif
}

class EndRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::CatchEndSignals();
    ForgetEndRequest();
  }
  void TearDown() override { ForgetEndRequest(); }
};

TEST_F(EndRequestTest, AHangUpOutranksATerminateWhicheverCameFirst) {
  EXPECT_EQ(PendingEndRequest(), EndRequest::None);
  NoteEndRequest(EndRequest::Terminate);
  EXPECT_EQ(PendingEndRequest(), EndRequest::Terminate);
  NoteEndRequest(EndRequest::HangUp);
  EXPECT_EQ(PendingEndRequest(), EndRequest::HangUp);
  // A later terminate takes nothing back.
  NoteEndRequest(EndRequest::Terminate);
  EXPECT_EQ(PendingEndRequest(), EndRequest::HangUp);

  ForgetEndRequest();
  EXPECT_EQ(PendingEndRequest(), EndRequest::None);
  NoteEndRequest(EndRequest::HangUp);
  NoteEndRequest(EndRequest::Terminate);
  EXPECT_EQ(PendingEndRequest(), EndRequest::HangUp);
  // Noting nothing changes nothing.
  NoteEndRequest(EndRequest::None);
  EXPECT_EQ(PendingEndRequest(), EndRequest::HangUp);
}

TEST_F(EndRequestTest, NoRequestNotedIsNoneAndLeavesTheHandleQuiet) {
  NoteEndRequest(EndRequest::None);
  EXPECT_EQ(PendingEndRequest(), EndRequest::None);
  EXPECT_FALSE(HandleShowsARequest());
}

TEST_F(EndRequestTest, ARequestFromAnotherThreadIsPendingAndShowsAtTheHandleUntilForgotten) {
  std::thread outside([] { NoteEndRequest(EndRequest::Terminate); });
  outside.join();
  EXPECT_EQ(PendingEndRequest(), EndRequest::Terminate);
#ifndef _WIN32
  EXPECT_TRUE(HandleShowsARequest());
#else
  EXPECT_EQ(platform::EndRequestHandle(), -1);
#endif
  ForgetEndRequest();
  EXPECT_EQ(PendingEndRequest(), EndRequest::None);
  EXPECT_FALSE(HandleShowsARequest());
}

TEST_F(EndRequestTest, NotesFromTwoThreadsAtOnceEndAsAHangUp) {
  // Each thread notes its kind many times over while the other does; the
  // hang-up must come out on top however the notes interleave, and
  // forgetting must leave nothing of either.
  for (int round = 0; round < 50; ++round) {
    std::thread hangUp([] {
      for (int i = 0; i < 100; ++i) NoteEndRequest(EndRequest::HangUp);
    });
    std::thread terminate([] {
      for (int i = 0; i < 100; ++i) NoteEndRequest(EndRequest::Terminate);
    });
    hangUp.join();
    terminate.join();
    ASSERT_EQ(PendingEndRequest(), EndRequest::HangUp) << "round " << round;
    ForgetEndRequest();
    ASSERT_EQ(PendingEndRequest(), EndRequest::None) << "round " << round;
    ASSERT_FALSE(HandleShowsARequest()) << "round " << round;
  }
}

#ifndef _WIN32
TEST_F(EndRequestTest, TheSignalsAreNotedAsTheSameRequests) {
  raise(SIGTERM);
  EXPECT_EQ(PendingEndRequest(), EndRequest::Terminate);
  EXPECT_TRUE(HandleShowsARequest());
  raise(SIGHUP);
  EXPECT_EQ(PendingEndRequest(), EndRequest::HangUp);
  ForgetEndRequest();
  EXPECT_EQ(PendingEndRequest(), EndRequest::None);
  EXPECT_FALSE(HandleShowsARequest());
  // A thread's terminate after a signal's hang-up changes nothing.
  raise(SIGHUP);
  std::thread outside([] { NoteEndRequest(EndRequest::Terminate); });
  outside.join();
  EXPECT_EQ(PendingEndRequest(), EndRequest::HangUp);
}
#endif

}  // namespace
}  // namespace slangor

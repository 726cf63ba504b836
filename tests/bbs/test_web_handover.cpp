#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bbs/event_log.h"
#include "bbs/listener.h"
#include "bbs/node_slots.h"
#include "bbs/signals.h"
#include "bbs/web_handover.h"

namespace {

using bbs::HandOverCaller;
using bbs::OpenHandoverChannel;
using bbs::TakeHandedCaller;

class HandoverChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    int error = 0;
    ASSERT_TRUE(OpenHandoverChannel(ends_, error)) << error;
  }
  void TearDown() override {
    // A test that closes an end itself must set it to -1, or the number would be closed a second
    // time here.
    for (int fd : ends_)
      if (fd >= 0) close(fd);
  }
  int bbs() const { return ends_[0]; }
  int gateway() const { return ends_[1]; }
  int ends_[2] = {-1, -1};
};

TEST_F(HandoverChannel, TheCallersSocketArrivesWithWhereItCameFrom) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  ASSERT_TRUE(HandOverCaller(gateway(), pair[0], "127.0.0.1:40000"));
  close(pair[0]);  // the gateway's copy: the BBS has its own now

  std::string from;
  bbs::HandedAs as = bbs::HandedAs::kTelnet;
  int socket = TakeHandedCaller(bbs(), from, as);
  ASSERT_GE(socket, 0);
  EXPECT_EQ(from, "127.0.0.1:40000");
  // Blocking, as a door expects, and not for the door until it is opened up.
  EXPECT_EQ(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
  // The same connection: what the relay's end sends, the BBS's end reads.
  ASSERT_EQ(write(pair[1], "key", 3), 3);
  char got[8] = {};
  ASSERT_EQ(read(socket, got, sizeof got), 3);
  EXPECT_STREQ(got, "key");
  close(socket);
  close(pair[1]);
}

TEST_F(HandoverChannel, NothingWaitingAndTheGatewayGone) {
  std::string from;
  bbs::HandedAs as = bbs::HandedAs::kTelnet;
  EXPECT_EQ(TakeHandedCaller(bbs(), from, as), bbs::kNoCallerHanded);
  close(ends_[1]);
  ends_[1] = -1;
  EXPECT_EQ(TakeHandedCaller(bbs(), from, as), bbs::kHandoverGone);
}

TEST_F(HandoverChannel, CallersArriveOneAMessageInOrder) {
  int first[2], second[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
  ASSERT_TRUE(HandOverCaller(gateway(), first[0], "[::1]:1"));
  ASSERT_TRUE(HandOverCaller(gateway(), second[0], "", bbs::HandedAs::kWebSocket));
  std::string from;
  bbs::HandedAs as = bbs::HandedAs::kTelnet;
  int a = TakeHandedCaller(bbs(), from, as);
  EXPECT_EQ(from, "[::1]:1");
  EXPECT_EQ(as, bbs::HandedAs::kTelnet);
  int b = TakeHandedCaller(bbs(), from, as);
  EXPECT_EQ(from, "?");                      // an address the gateway could not tell
  EXPECT_EQ(as, bbs::HandedAs::kWebSocket);  // the browser's own connection
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(TakeHandedCaller(bbs(), from, as), bbs::kNoCallerHanded);
  ASSERT_EQ(write(second[1], "2", 1), 1);
  char got = 0;
  ASSERT_EQ(read(b, &got, 1), 1);
  EXPECT_EQ(got, '2');
  for (int fd : {a, b, first[0], first[1], second[0], second[1]}) close(fd);
}

// In a child process, so that the test's own process keeps its descriptors:
// runs body with no descriptor left to open but the one it may close
// (spare), and returns its exit code.
int WithNoDescriptorLeft(int (*body)(int channel, int spare), int channel) {
  pid_t child = fork();
  if (child == 0) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &limit);
    int spare = -1;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) spare = fd;
    _exit(spare < 0 ? 100 : body(channel, spare));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(HandoverChannel, ACallerTheBbsHasNoDescriptorForIsLostButNotTheChannel) {
  int first[2], second[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
  ASSERT_TRUE(HandOverCaller(gateway(), first[0], "127.0.0.1:1"));
  ASSERT_TRUE(HandOverCaller(gateway(), second[0], "127.0.0.1:2"));
  for (int fd : {first[0], second[0]}) close(fd);
  const int code = WithNoDescriptorLeft(
      [](int channel, int spare) {
        std::string from;
        bbs::HandedAs as = bbs::HandedAs::kTelnet;
        if (TakeHandedCaller(channel, from, as) != bbs::kCallerLost) return 1;
        if (from != "127.0.0.1:1") return 2;
        // With a descriptor free again, the next caller comes through.
        close(spare);
        int socket = TakeHandedCaller(channel, from, as);
        if (socket < 0) return 3;
        return from == "127.0.0.1:2" ? 0 : 4;
      },
      bbs());
  EXPECT_EQ(code, 0) << "1: not lost, 2: whose, 3: the channel lost too, 4: another caller";
  // The lost caller's socket went with the message: its relay sees the BBS
  // hang up.
  char byte;
  EXPECT_EQ(read(first[1], &byte, 1), 0);
  for (int fd : {first[1], second[1]}) close(fd);
}

// The gateway took a node for the caller it handed over: a BBS that could
// not receive the caller gives that node back.
TEST_F(HandoverChannel, TheNodeOfALostCallerIsFreeAgain) {
  static bbs::NodeSlots slots;
  int error = 0;
  ASSERT_TRUE(slots.Open(1, error)) << error;
  ASSERT_TRUE(slots.TryTake());  // as the gateway does before it hands over
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(HandOverCaller(gateway(), pair[0], "127.0.0.1:1"));
  close(pair[0]);
  // Then the gateway goes, so that the BBS's wait ends.
  close(ends_[1]);
  ends_[1] = -1;
  const int code = WithNoDescriptorLeft(
      [](int channel, int) {
        bbs::SignalSetup signals;
        bbs::SetUpSignals(signals);
        bbs::EventLog log;
        bbs::TroubleLog shortage(log);
        bbs::CallerLines lines;
        lines.web = channel;
        lines.slots = &slots;
        lines.shortage = &shortage;
        bbs::Call call;
        return bbs::WaitForCaller(lines, signals, log, call) == bbs::kWebGone ? 0 : 1;
      },
      bbs());
  EXPECT_EQ(code, 0) << "the BBS's wait did not end with the gateway gone";
  EXPECT_TRUE(slots.AnyFree()) << "the lost caller's node is still taken";
  close(pair[1]);
}

}  // namespace

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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
  int socket = TakeHandedCaller(bbs(), from);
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
  EXPECT_EQ(TakeHandedCaller(bbs(), from), bbs::kNoCallerHanded);
  close(ends_[1]);
  ends_[1] = -1;
  EXPECT_EQ(TakeHandedCaller(bbs(), from), bbs::kHandoverGone);
}

TEST_F(HandoverChannel, CallersArriveOneAMessageInOrder) {
  int first[2], second[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
  ASSERT_TRUE(HandOverCaller(gateway(), first[0], "[::1]:1"));
  ASSERT_TRUE(HandOverCaller(gateway(), second[0], ""));
  std::string from;
  int a = TakeHandedCaller(bbs(), from);
  EXPECT_EQ(from, "[::1]:1");
  int b = TakeHandedCaller(bbs(), from);
  EXPECT_EQ(from, "?");  // an address the gateway could not tell
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(TakeHandedCaller(bbs(), from), bbs::kNoCallerHanded);
  ASSERT_EQ(write(second[1], "2", 1), 1);
  char got = 0;
  ASSERT_EQ(read(b, &got, 1), 1);
  EXPECT_EQ(got, '2');
  for (int fd : {a, b, first[0], first[1], second[0], second[1]}) close(fd);
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bbs/node_slots.h"

namespace {

using bbs::NodeSlots;

NodeSlots Opened(int nodes) {
  NodeSlots slots;
  int error = 0;
  EXPECT_TRUE(slots.Open(nodes, error)) << error;
  return slots;
}

TEST(NodeSlots, NoMoreCallersThanNodes) {
  NodeSlots slots = Opened(2);
  EXPECT_TRUE(slots.AnyFree());
  EXPECT_TRUE(slots.TryTake());
  EXPECT_TRUE(slots.TryTake());
  EXPECT_FALSE(slots.AnyFree());
  EXPECT_FALSE(slots.TryTake());
  slots.Release();
  EXPECT_TRUE(slots.AnyFree());
  EXPECT_TRUE(slots.TryTake());
  EXPECT_FALSE(slots.TryTake());
}

TEST(NodeSlots, ClosedTheyTakeNoCallerThoughNodesAreFree) {
  NodeSlots slots = Opened(3);
  ASSERT_TRUE(slots.TryTake());
  slots.Close();
  EXPECT_FALSE(slots.AnyFree());
  EXPECT_FALSE(slots.TryTake());
  // A caller who leaves after the close frees nothing for anyone.
  slots.Release();
  EXPECT_FALSE(slots.TryTake());
}

// The BBS and its web gateway are two processes counting the same nodes.
TEST(NodeSlots, OneCountForEveryProcessForkedAfterTheOpen) {
  NodeSlots slots = Opened(1);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(slots.TryTake() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(slots.TryTake()) << "the node the child took is not in use here";
  slots.Release();  // its caller went
  EXPECT_TRUE(slots.TryTake());
}

}  // namespace

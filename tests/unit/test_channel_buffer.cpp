/*
 * Checks a byte queue of fixed size: what it accepts, what it hands back and where its data
 * begins. Put stores as much as fits and returns that number; Get either takes or peeks, and a
 * take may drop bytes without copying them. Most tests follow Start and Count through such calls
 * and then drain the queue to compare the bytes with a known pattern. The last one runs a producer
 * and a consumer thread, with Put and Get under a shared mutex and the counts read outside it.
 */
#include "comm/channel_buffer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace slangor {
namespace {

// The values repeat after 251 bytes, which is no power of two, so data shifted by a round block
// size does not match by accident. The seed sets the first value: seed 1 gives 1, 8, 15.
std::vector<uint8_t> Pattern(int32_t n, int32_t seed) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) bytes[std::size_t(i)] = uint8_t((i * 7 + seed) % 251);
  return bytes;
}

std::vector<uint8_t> TakeAll(ChannelBuffer& queue) {
  std::vector<uint8_t> out(std::size_t(queue.Count()));
  queue.Get(true, queue.Count(), out.data());
  return out;
}

TEST(ChannelBufferTest, PutStoresOnlyWhatFits) {
  ChannelBuffer queue;
  ASSERT_TRUE(queue.Complete());
  const auto source = Pattern(40000, 1);
  EXPECT_EQ(queue.Put(40000, source.data()), ChannelBufferSize);
  EXPECT_EQ(queue.Count(), ChannelBufferSize);
  EXPECT_EQ(queue.FreeSpace(), 0);
  // A full queue answers 0 and keeps what it has; the newest bytes are refused, not the oldest
  // overwritten.
  EXPECT_EQ(queue.Put(1, source.data()), 0);
  EXPECT_EQ(TakeAll(queue),
            std::vector<uint8_t>(source.begin(), source.begin() + ChannelBufferSize));
}

TEST(ChannelBufferTest, PeekLeavesTheQueueAndTakeRemoves) {
  ChannelBuffer queue;
  const auto source = Pattern(100, 3);
  queue.Put(100, source.data());

  std::vector<uint8_t> peeked(60), taken(60);
  EXPECT_EQ(queue.Get(false, 60, peeked.data()), 60);
  EXPECT_EQ(queue.Count(), 100);
  EXPECT_EQ(queue.Start, 0);
  EXPECT_EQ(queue.Get(true, 60, taken.data()), 60);
  EXPECT_EQ(peeked, taken);
  EXPECT_EQ(taken, std::vector<uint8_t>(source.begin(), source.begin() + 60));
  EXPECT_EQ(queue.Start, 60);
  EXPECT_EQ(queue.Count(), 40);

  // The sender drops what went out without copying it anywhere.
  EXPECT_EQ(queue.Get(true, 500, nullptr), 40);
  // Asking for 500 yielded the 40 that were left. A take that empties the queue also puts Start
  // back to 0.
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.Start, 0);
}

TEST(ChannelBufferTest, PutMovesQueuedBytesToTheFrontWhenTheEndIsReached) {
  ChannelBuffer queue;
  const auto first = Pattern(30000, 5);
  const auto second = Pattern(20000, 9);
  ASSERT_EQ(queue.Put(30000, first.data()), 30000);
  ASSERT_EQ(queue.Get(true, 20000, nullptr), 20000);
  EXPECT_EQ(queue.Count(), 10000);
  EXPECT_EQ(queue.Start, 20000);

  // The 10000 queued bytes lie at 20000 to 29999, so 20000 more would run past the end. Put first
  // moves them to the front, and the queue then holds 30000 bytes from 0 on.
  EXPECT_EQ(queue.Put(20000, second.data()), 20000);
  EXPECT_EQ(queue.Start, 0);
  std::vector<uint8_t> expected(first.begin() + 20000, first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(TakeAll(queue), expected);
}

TEST(ChannelBufferTest, ClearEmptiesWhereverStartWas) {
  ChannelBuffer queue;
  const auto source = Pattern(ChannelBufferSize, 11);
  queue.Put(30000, source.data());
  queue.Get(true, 20000, nullptr);
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0);
  // Clear leaves Start where it was, unlike a take that empties the queue. The full-size Put that
  // follows must still find the whole area free.
  EXPECT_EQ(queue.Start, 20000);
  EXPECT_EQ(queue.Put(ChannelBufferSize, source.data()), ChannelBufferSize);
  EXPECT_EQ(TakeAll(queue), source);
}

TEST(ChannelBufferTest, NegativeCountsChangeNothing) {
  ChannelBuffer queue;
  const auto source = Pattern(10, 0);
  queue.Put(10, source.data());
  queue.Get(true, 4, nullptr);
  uint8_t sink[8] = {};
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; queue and buffers
    // come in as arguments.
    int32_t (*call)(ChannelBuffer&, const uint8_t*, uint8_t*);
  };
  const Case cases[] = {
      {"Put -1", [](ChannelBuffer& q, const uint8_t* s, uint8_t*) { return q.Put(-1, s); }},
      {"take -1", [](ChannelBuffer& q, const uint8_t*, uint8_t* d) { return q.Get(true, -1, d); }},
      {"peek -5", [](ChannelBuffer& q, const uint8_t*, uint8_t* d) { return q.Get(false, -5, d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(queue, source.data(), sink), 0);
    EXPECT_EQ(queue.Count(), 6);
    EXPECT_EQ(queue.Start, 4);
  }
  EXPECT_EQ(TakeAll(queue), std::vector<uint8_t>(source.begin() + 4, source.end()));
}

// The door's thread reads Count and FreeSpace without the lock while a
// worker changes the queue under it; under ThreadSanitizer this shows that
// those reads are well defined, and the bytes still arrive whole and in order.
TEST(ChannelBufferTest, CountsReadWithoutTheLockWhileAnotherThreadQueues) {
  ChannelBuffer queue;
  std::mutex lock;
  const int32_t total = 200000;
  std::thread producer([&] {
    int32_t next = 0;
    while (next < total) {
      uint8_t chunk[97];
      int32_t n = 0;
      while (n < 97 && next + n < total) {
        chunk[n] = uint8_t((next + n) % 253);
        ++n;
      }
      std::lock_guard<std::mutex> hold(lock);
      // Moves on only by what was stored. If Put takes 40 of 97 bytes, the next chunk starts at
      // the 41st, with its values worked out again from the position.
      next += queue.Put(n, chunk);
    }
  });
  int32_t received = 0;
  bool inOrder = true;
  while (received < total) {
    const int32_t seen = queue.Count();
    ASSERT_GE(seen, 0);
    ASSERT_LE(seen, ChannelBufferSize);
    ASSERT_GE(queue.FreeSpace(), 0);
    if (seen == 0) continue;
    uint8_t area[512];
    int32_t got;
    {
      std::lock_guard<std::mutex> hold(lock);
      // This may return more than was seen, since the producer can add bytes in between, but only
      // this thread removes any.
      got = queue.Get(true, 512, area);
    }
    // The expected value comes from the position in the whole stream, so a lost, doubled or
    // swapped byte shows up across chunk borders too.
    for (int32_t i = 0; i < got; ++i) inOrder = inOrder && area[i] == uint8_t((received + i) % 253);
    received += got;
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(received, total);
}

}  // namespace
}  // namespace slangor

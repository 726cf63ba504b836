// The byte queue of one channel direction, with the staging area its worker
// moves bytes through. The queued bytes always lie together in Data, from
// Start on; the queue is not a ring, so a Put that would run past the end
// first moves the queued bytes to the front.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace slangor {

constexpr int32_t ChannelBufferSize = 32768;

class ChannelBuffer {
 public:
  // Both areas are zero-filled. An area that cannot be had stays null; the
  // creator tests both before using the queue.
  explicit ChannelBuffer(int32_t size = ChannelBufferSize);

  ChannelBuffer(const ChannelBuffer&) = delete;
  ChannelBuffer& operator=(const ChannelBuffer&) = delete;

  std::unique_ptr<uint8_t[]> Data;
  int32_t Size = 0;
  // Changed only under the direction's lock.
  int32_t Start = 0;
  // Queued bytes minus one. Atomic because the door's thread reads Count
  // and FreeSpace without the lock while the worker changes the queue.
  std::atomic<int32_t> LastIndex{-1};
  std::unique_ptr<uint8_t[]> Staging;

  bool Complete() const { return Data != nullptr && Staging != nullptr; }
  int32_t Count() const { return LastIndex.load(std::memory_order_acquire) + 1; }
  int32_t FreeSpace() const { return Size - Count(); }

  // Stores as many of the n bytes as fit; returns how many.
  int32_t Put(int32_t n, const uint8_t* source);
  // Copies up to n of the oldest bytes to destination (which may be null);
  // take removes them, otherwise the queue is unchanged. Returns the count.
  int32_t Get(bool take, int32_t n, uint8_t* destination);
  // Forgets the queued bytes; Start stays where it was.
  void Clear();
};

}  // namespace slangor

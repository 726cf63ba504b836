/*
 * Keeps one direction's bytes in an unbroken run: Put adds behind it, Get copies from Start and,
 * when taking, moves Start on. Nothing here locks, so whoever changes the queue must already hold
 * the direction's lock.
 */
#include "comm/channel_buffer.h"

#include <cstring>
#include <new>

namespace slangor {

ChannelBuffer::ChannelBuffer(int32_t size) {
  if (size < 0) size = 0;
  Data.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(size)]());
  Staging.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(size)]());
  Size = size;
}

int32_t ChannelBuffer::Put(int32_t n, const uint8_t* source) {
  if (n < 0 || Data == nullptr || source == nullptr) return 0;
  const int32_t count = Count();
  int32_t stored = Size - count;
  if (n < stored) stored = n;
  if (stored == 0) return 0;
  // With Size 10, Start 6 and 3 bytes queued, 4 more would end at 13, so the 3 move to the front
  // and the new ones follow at index 3.
  if (Start + count + stored > Size) {
    std::memmove(Data.get(), Data.get() + Start, static_cast<std::size_t>(count));
    Start = 0;
  }
  std::memcpy(Data.get() + Start + count, source, static_cast<std::size_t>(stored));
  // Published after the copy: a reader that sees the new count finds the
  // bytes in place once it takes the lock.
  LastIndex.store(count - 1 + stored, std::memory_order_release);
  return stored;
}

int32_t ChannelBuffer::Get(bool take, int32_t n, uint8_t* destination) {
  if (n < 0 || Data == nullptr) return 0;
  const int32_t count = Count();
  const int32_t copied = n < count ? n : count;
  if (destination != nullptr && copied > 0) {
    std::memcpy(destination, Data.get() + Start, static_cast<std::size_t>(copied));
  }
  if (take) {
    // An emptied queue starts again at the front, which spares the next Put a move.
    if (copied == count) {
      LastIndex.store(-1, std::memory_order_release);
      Start = 0;
    } else {
      Start += copied;
      LastIndex.store(count - 1 - copied, std::memory_order_release);
    }
  }
  return copied;
}

void ChannelBuffer::Clear() { LastIndex.store(-1, std::memory_order_release); }

}  // namespace slangor

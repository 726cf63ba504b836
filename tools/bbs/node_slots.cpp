/*
 * Keeps the count of nodes in use in one atomic word on an anonymous shared mapping, so Open must
 * run before the fork of any process that is to share it.
 */
#include "bbs/node_slots.h"

#include <sys/mman.h>

#include <cerrno>
#include <new>

namespace bbs {

static_assert(std::atomic<int>::is_always_lock_free,
              "the node count is shared between processes only through lock-free atomics");

bool NodeSlots::Open(int nodes, int& error) {
  void* memory = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    error = errno;
    return false;
  }
  // Mapped for the life of the BBS and of every process forked from it.
  state_ = new (memory) std::atomic<int>(0);
  nodes_ = nodes;
  return true;
}

bool NodeSlots::TryTake() {
  int state = state_->load();
  while ((state & kClosed) == 0 && state < nodes_) {
    // A failed exchange reloads state, so the loop tests again for closed or full before retrying.
    if (state_->compare_exchange_weak(state, state + 1)) return true;
  }
  return false;
}

// The closed bit survives the subtraction as long as each release matches a successful TryTake.
void NodeSlots::Release() { state_->fetch_sub(1); }

void NodeSlots::Close() { state_->fetch_or(kClosed); }

bool NodeSlots::AnyFree() const {
  int state = state_->load();
  return (state & kClosed) == 0 && state < nodes_;
}

}  // namespace bbs

// The nodes free for callers, counted where every process of the BBS sees
// the same count: the BBS itself answers telnet callers, its web gateway
// answers browsers, and both draw from the one --nodes. A browser beyond
// them is told at once that all nodes are busy, while the BBS may be busy
// with a door of its own: so the gateway cannot ask the BBS, it takes a
// node from the shared count itself.

#ifndef SLANGOR_TOOLS_BBS_NODE_SLOTS_H
#define SLANGOR_TOOLS_BBS_NODE_SLOTS_H

#include <atomic>

namespace bbs {

class NodeSlots {
 public:
  // The count lives in memory shared with the processes forked after this;
  // false with error set when the system gives none.
  bool Open(int nodes, int& error);

  // Takes a node for a caller; false when every node is in use, or the BBS
  // takes no more callers.
  bool TryTake();
  // Gives a taken node back when its caller has gone.
  void Release();
  // No caller gets a node from now on: the BBS is stopping, or --once has
  // had its caller.
  void Close();

  bool AnyFree() const;

 private:
  // The nodes in use, with kClosed added once no caller gets one: a single
  // word, so that taking a node and closing can never cross. Lock-free, so
  // the same in every process that maps it.
  static constexpr int kClosed = 1 << 30;
  std::atomic<int>* state_ = nullptr;
  int nodes_ = 0;
};

}  // namespace bbs

#endif

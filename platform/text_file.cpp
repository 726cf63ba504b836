// The line splitting of text files; opening and reading blocks is the
// system's part (posix/, win32/).
#include "platform/text_file.h"

#include <cstring>

namespace slangor::platform {

bool TextFile::ReadLine(Text& line) {
  line.Clear();
  // One character past the limit is kept, so that the CR of a CR LF ending a
  // 255-character line is still seen as part of the line end.
  constexpr std::size_t kKeep = Text::MaxLength + 1;
  char kept[kKeep];
  std::size_t keptCount = 0;
  bool dropped = false;
  bool any = false;
  for (;;) {
    if (pos_ >= len_) {
      if (stopped_ || (stopWhen_ && stopWhen_())) {
        stopped_ = true;
        break;
      }
      if (!Fill()) break;
    }
    any = true;
    const char* start = buffer_ + pos_;
    const std::size_t available = len_ - pos_;
    const void* found = std::memchr(start, '\n', available);
    const std::size_t run =
        found ? std::size_t(static_cast<const char*>(found) - start) : available;
    // A whole line within the block, as nearly every line is: straight
    // from the block, with no copy in between.
    if (found && keptCount == 0 && run <= Text::MaxLength) {
      pos_ += run + 1;
      line.Assign(start, run > 0 && start[run - 1] == '\r' ? run - 1 : run);
      return !failed_;
    }
    std::size_t take = kKeep - keptCount;
    if (take > run) take = run;
    std::memcpy(kept + keptCount, start, take);
    keptCount += take;
    if (take < run) dropped = true;
    pos_ += found ? run + 1 : run;
    if (found) break;
  }
  if (!any || (failed_ && keptCount == 0)) return false;
  if (!dropped && keptCount > 0 && kept[keptCount - 1] == '\r') --keptCount;
  line.Assign(kept, keptCount);
  return !failed_;
}

}  // namespace slangor::platform

// The line splitting of text files; opening and reading blocks is the
// system's part (posix/, win32/).
#include "platform/text_file.h"

#include <cstring>

namespace slangor::platform {

bool TextFile::ReadLine(Text& line) {
  const char* data = nullptr;
  std::size_t length = 0;
  const bool read = ReadLine(data, length);
  line.Assign(data, length);
  return read;
}

bool TextFile::PieceLine(const char*& data, std::size_t& length) {
  data = kept_;
  length = 0;
  constexpr std::size_t kKeep = sizeof kept_;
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
    // A whole line within the block, as nearly every line is: handed on
    // straight from the block.
    if (found && keptCount == 0 && run <= Text::MaxLength) {
      pos_ += run + 1;
      data = start;
      length = run > 0 && start[run - 1] == '\r' ? run - 1 : run;
      return !failed_;
    }
    std::size_t take = kKeep - keptCount;
    if (take > run) take = run;
    std::memcpy(kept_ + keptCount, start, take);
    keptCount += take;
    if (take < run) dropped = true;
    pos_ += found ? run + 1 : run;
    if (found) break;
  }
  if (!any || (failed_ && keptCount == 0)) return false;
  if (!dropped && keptCount > 0 && kept_[keptCount - 1] == '\r') --keptCount;
  length = keptCount < Text::MaxLength ? keptCount : Text::MaxLength;
  return !failed_;
}

}  // namespace slangor::platform

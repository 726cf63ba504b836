#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/text_file.h"

namespace slangor::platform {

TextFile::~TextFile() { Close(); }

bool TextFile::Open(const std::string& path) {
  Close();
  failed_ = false;
  atEnd_ = false;
  pos_ = len_ = 0;
  // O_NONBLOCK keeps a FIFO from holding the open; only regular files go on.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool TextFile::Fill() {
  if (handle_ < 0 || atEnd_ || failed_) return false;
  for (;;) {
    ssize_t n = read(handle_, buffer_, sizeof buffer_);
    if (n > 0) {
      pos_ = 0;
      len_ = std::size_t(n);
      return true;
    }
    if (n == 0) {
      atEnd_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    failed_ = true;
    return false;
  }
}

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
    if (pos_ >= len_ && !Fill()) break;
    any = true;
    const char* start = buffer_ + pos_;
    const std::size_t available = len_ - pos_;
    const void* found = std::memchr(start, '\n', available);
    const std::size_t run = found ? std::size_t(static_cast<const char*>(found) - start) : available;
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

bool TextFile::Close() {
  if (handle_ < 0) return true;
  int result = ::close(handle_);
  handle_ = -1;
  return result == 0;
}

}  // namespace slangor::platform

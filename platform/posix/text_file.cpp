#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/descriptors.h"
#include "platform/text_file.h"

namespace slangor::platform {

TextFile::~TextFile() { Close(); }

bool TextFile::Open(const std::string& path) {
  Close();
  failed_ = false;
  atEnd_ = false;
  pos_ = len_ = 0;
  // O_NONBLOCK keeps a FIFO from holding the open; only regular files go on.
  // Not on a closed standard stream's number: the door would take the
  // drop file or the screen file for the caller's connection.
  openFailure_.clear();
  int fd = AboveStandardStreams(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) {
    openFailure_ = strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    openFailure_ = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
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

bool TextFile::Close() {
  if (handle_ < 0) return true;
  int result = ::close(handle_);
  handle_ = -1;
  return result == 0;
}

}  // namespace slangor::platform

// Text files read line by line, as the drop files and the screen file are.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "base/text.h"

namespace slangor::platform {

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // False when the file cannot be opened for reading: missing, no access, or
  // not a regular file (a directory, a device or a pipe never opens, so a
  // read can neither fail oddly nor wait forever).
  bool Open(const std::string& path);
  // Why the last Open failed, in the system's words (or "not a regular
  // file"); empty after one that worked.
  const std::string& OpenFailure() const { return openFailure_; }
  // The next line, ended by LF or CR LF; at most 255 characters are kept and
  // the rest of a longer line is skipped. False at the end of the file
  // (a last line without a line end still comes back true first) and after an
  // input/output error; the line is then empty.
  bool ReadLine(Text& line);
  // The same line without a copy: data points into the reader's own
  // storage (most lines lie whole in the block just read) and stays valid
  // until the next read or Close; length is at most 255.
  bool ReadLine(const char*& data, std::size_t& length) {
    std::size_t end = 0;
    if (!FindLineEnd(end)) return PieceLine(data, length);
    const char* start = buffer_ + pos_;
    const std::size_t run = end - pos_;
    pos_ = end + 1;
    data = start;
    length = run > 0 && start[run - 1] == '\r' ? run - 1 : run;
    return !failed_;
  }
  // An input/output error happened while reading.
  bool Failed() const { return failed_; }
  // Asked before each block is read: true ends the reading as if the file
  // ended there, so that a long search through a huge file still notices
  // what a reader waits for (a caller who hung up).
  using StopProbe = bool (*)();
  void StopWhen(StopProbe probe) { stopWhen_ = probe; }
  // False when closing failed.
  bool Close();

 private:
  // The LF that ends the line at pos_, where the block holds it within 255
  // characters: most lines, found here without a call of PieceLine.
  bool FindLineEnd(std::size_t& end) const {
    if (pos_ >= len_) return false;
    const std::size_t most = Text::MaxLength + 1;
    const void* found = std::memchr(buffer_ + pos_, '\n', len_ - pos_ < most ? len_ - pos_ : most);
    if (found == nullptr) return false;
    end = std::size_t(static_cast<const char*>(found) - buffer_);
    return true;
  }
  bool Fill();
  // ReadLine for a line that goes on past the block or past the limit, and
  // at the end of a block.
  bool PieceLine(const char*& data, std::size_t& length);

  int handle_ = -1;
  bool failed_ = false;
  std::string openFailure_;
  bool atEnd_ = false;
  bool stopped_ = false;
  StopProbe stopWhen_ = nullptr;
  char buffer_[65536];
  std::size_t pos_ = 0, len_ = 0;
  // A line that the block does not hold whole, or that is too long, is
  // put together here: one character past the limit is kept, so that the
  // CR of a CR LF ending a 255-character line is still seen as part of the
  // line end.
  char kept_[Text::MaxLength + 1];
};

}  // namespace slangor::platform

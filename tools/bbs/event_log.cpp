/*
 * Writes each log line to stderr and, once a file is open, to that file with a local time stamp.
 * For trouble that repeats, a throttle in front holds lines back and only counts them until the
 * gap has passed.
 */
#include "bbs/event_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bbs/connection.h"
#include "bbs/descriptors.h"
#include "bbs/program.h"

namespace bbs {

bool EventLog::AlsoWriteTo(const std::string& path, int& error) {
  // O_APPEND puts every write at the file's current end, so earlier runs' lines are kept.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return false;
  }
  fileFd_ = fd;
  return true;
}

void EventLog::Line(const std::string& message) const {
  // One write per line keeps our lines whole when the door writes to the
  // same stderr at the same moment.
  WriteAll(STDERR_FILENO, std::string(kProgram) + ": " + message + "\n");
  if (fileFd_ >= 0) {
    char stamp[32] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
      strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    }
    WriteAll(fileFd_, std::string(stamp) + " " + message + "\n");
  }
}

void TroubleLog::Line(const std::string& line) { Line(line, MonotonicMilliseconds()); }

void TroubleLog::Line(const std::string& line, long long now) {
  // Lines left out do not move last_, so steady trouble still gets through: of lines at 0, 400,
  // 900 and 1000 ms, the first and last are logged, the last with a count of 2.
  if (logged_ && now - last_ < kGapMilliseconds) {
    ++leftOut_;
    return;
  }
  log_.Line(leftOut_ == 0 ? line
                          : line + " (and " + std::to_string(leftOut_) +
                                " such lines left out since the last)");
  logged_ = true;
  last_ = now;
  leftOut_ = 0;
}

std::string ErrorText(int code) { return std::strerror(code); }

}  // namespace bbs

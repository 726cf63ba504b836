#include "platform/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/descriptors.h"

namespace slangor::platform {

namespace {

int logHandle = -1;

}  // namespace

bool OpenLogFile(const std::string& path) {
  CloseLogFile();
  // O_NONBLOCK: a FIFO with no reader fails the open instead of holding it,
  // and one whose reader stops drops the line instead of holding the call.
  const int fd = AboveStandardStreams(
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644));
  if (fd < 0) return false;
  logHandle = fd;
  return true;
}

void AppendLogLine(const std::string& line) {
  if (logHandle < 0) return;
  const std::string whole = line + "\n";
  // One write with O_APPEND puts the line at the end whole, between the
  // lines of the other nodes; a short write (a full disk) is not completed,
  // which could only tear it.
  ssize_t n;
  do {
    n = write(logHandle, whole.data(), whole.size());
  } while (n < 0 && errno == EINTR);
}

void CloseLogFile() {
  if (logHandle >= 0) close(logHandle);
  logHandle = -1;
}

std::string LocalTimeStamp() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return "?";
  char text[40];
  if (strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) return "?";
  // Offsets from UTC lie within a day.
  const long offset = local.tm_gmtoff / 60;
  const int minutes = int((offset < 0 ? -offset : offset) % (24L * 60));
  char zone[8];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(text) + zone;
}

long ProcessId() { return long(getpid()); }

}  // namespace slangor::platform

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/event_log.h"

namespace {

// The lines of the log file, each without its time stamp.
std::vector<std::string> LoggedLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line.substr(20));
  return lines;
}

TEST(TroubleLog, AtMostOneLineASecondWithTheCountLeftOut) {
  char path[] = "/tmp/slangor-trouble-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    bbs::EventLog log;
    int error = 0;
    ASSERT_TRUE(log.AlsoWriteTo(path, error)) << error;
    bbs::TroubleLog trouble(log);
    // Milliseconds on the steady clock, as a retry every 200 ms would come.
    for (long long now : {5000, 5200, 5400, 5999, 6000, 6200, 7500, 9000, 9001})
      trouble.Line("accept: Too many open files", now);
  }
  const std::vector<std::string> expected = {
      "accept: Too many open files",
      "accept: Too many open files (and 3 such lines left out since the last)",
      "accept: Too many open files (and 1 such lines left out since the last)",
      "accept: Too many open files",
  };
  EXPECT_EQ(LoggedLines(path), expected);
  unlink(path);
}

}  // namespace

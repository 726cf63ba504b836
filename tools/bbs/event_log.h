// The BBS's log: every line goes to stderr, and with --log also to a file.

#ifndef SLANGOR_TOOLS_BBS_EVENT_LOG_H
#define SLANGOR_TOOLS_BBS_EVENT_LOG_H

#include <string>

namespace bbs {

class EventLog {
 public:
  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Appends to path from now on; false with error set when it cannot be opened.
  bool AlsoWriteTo(const std::string& path, int& error);

  void Line(const std::string& message) const;

 private:
  int fileFd_ = -1;  // left open for the life of the BBS, closed on exec
};

// The system's words for an errno value, for log lines.
std::string ErrorText(int code);

}  // namespace bbs

#endif

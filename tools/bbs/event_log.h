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

// Lines about one kind of trouble that can come with every connection or
// every retry, such as the system running out of descriptors: at most one
// in kGapMilliseconds goes to the log, with the count of the ones left out
// since.
class TroubleLog {
 public:
  static constexpr long long kGapMilliseconds = 1000;

  explicit TroubleLog(const EventLog& log) : log_(log) {}

  void Line(const std::string& line);
  // The same at now, on the steady clock of MonotonicMilliseconds.
  void Line(const std::string& line, long long now);

 private:
  const EventLog& log_;
  bool logged_ = false;
  long long last_ = 0;
  unsigned long leftOut_ = 0;
};

// The system's words for an errno value, for log lines.
std::string ErrorText(int code);

}  // namespace bbs

#endif

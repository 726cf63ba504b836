// The sysop's call log: one file that lines are appended to, each whole in
// one write, so that the doors of all the nodes of a BBS can share it. A log
// that cannot be opened or written is dropped without a word: it never
// stops, slows or changes a call.
#pragma once

#include <string>

namespace slangor::platform {

// Opens the file for appending, creating it when it is missing. False when
// it cannot be had (then nothing is written). A FIFO nobody reads never
// holds the open.
bool OpenLogFile(const std::string& path);
// One line, its line end added, in one write; nothing when no log is open,
// and an error is forgotten.
void AppendLogLine(const std::string& line);
void CloseLogFile();

// The local time now in ISO 8601 with its offset from UTC, to the second
// (2027-01-02T07:55:01+01:00).
std::string LocalTimeStamp();
// This process's number.
long ProcessId();

}  // namespace slangor::platform

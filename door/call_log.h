// The sysop's call log: with SLANGOR_LOG naming a file, one line for each
// call's start and end and for every start-up failure, appended whole, each
// beginning with the local time and the door's process number, so that the
// doors of all the nodes can share one file. Unset, nothing is written; a
// log that cannot be opened or written never stops, slows or changes a call.
#pragma once

#include <string>

#include "base/text.h"

namespace slangor {

// Opens the log SLANGOR_LOG names, if any. Before the door changes to its
// own directory, so that a relative path is the BBS's.
void OpenCallLog();
// The call has started: who, on what connection, in which character set,
// for how many minutes.
void LogCallStart();
// Why the call is ending, in words; the last one noted before the end is
// the one logged.
void NoteEndReason(const char* reason);
// The end of a call whose start was logged, once.
void LogCallEnd();
// A start-up failure: the message the door prints and what lies behind it.
void LogStartupFailure(const Text& message, const std::string& cause);

// A line of the log: the local time, the process number, then the event.
std::string CallLogLine(const std::string& event);
// Text from a drop file or the system as it may stand in the log: control
// characters (a caller's name could carry escape sequences to the sysop's
// terminal) as "?", code page 437 characters in UTF-8.
std::string LogText(const Text& text);

}  // namespace slangor

// A caller's connection: sending to it and ending it.

#ifndef SLANGOR_TOOLS_BBS_CONNECTION_H
#define SLANGOR_TOOLS_BBS_CONNECTION_H

#include <string>

namespace bbs {

// Sends to the caller; false when the caller is gone. Never raises SIGPIPE.
bool SendToCaller(int fd, const std::string& text);

// Ends the connection so that everything sent still arrives: our side is
// finished first, then the caller's remaining input is read and dropped
// until the caller closes too (or gives no sign for a while). Closes fd.
void HangUp(int fd);

// The clock the connection's time limits are measured on, which no change of
// the time of day moves.
long long MonotonicMilliseconds();

}  // namespace bbs

#endif

// File descriptor chores every part of the BBS shares: the flags a handle is
// inherited or waited on with, whole writes, and sane standard descriptors.

#ifndef SLANGOR_TOOLS_BBS_DESCRIPTORS_H
#define SLANGOR_TOOLS_BBS_DESCRIPTORS_H

#include <string>

namespace bbs {

void SetCloseOnExec(int fd, bool on);
void SetNonBlocking(int fd, bool on);

// Writes all of text unless the descriptor fails; a failure is not reported,
// since the one thing to report it on would be this very descriptor.
void WriteAll(int fd, const std::string& text);

// Started with a standard descriptor closed, the first caller's socket
// would take its number and the door would find the caller on its stdin.
void EnsureStandardDescriptors();

}  // namespace bbs

#endif

// The name the test BBS signs its messages, its log lines and its usage with.

#ifndef SLANGOR_TOOLS_BBS_PROGRAM_H
#define SLANGOR_TOOLS_BBS_PROGRAM_H

namespace bbs {

inline const char* const kProgram = "slangor-bbs";

}  // namespace bbs

#endif

// The text of the DOOR32.SYS drop file the BBS writes for each caller.

#ifndef SLANGOR_TOOLS_BBS_DOOR32_SYS_H
#define SLANGOR_TOOLS_BBS_DOOR32_SYS_H

#include <string>

namespace bbs {

// What the drop file tells the door about one caller; the rest of its lines
// are the same for every caller of this BBS.
struct DropFileCaller {
  int socket = -1;  // the handle the door inherits
  std::string name;
  std::string alias;
  int minutes = 0;
  int emulation = 0;
  unsigned long node = 0;
};

std::string DropFileText(const DropFileCaller& caller);

// A drop file holds one value a line, so a value may not break a line.
bool FitsOnALine(const std::string& value);

}  // namespace bbs

#endif

/*
 * Copies raw in one pass, holding a run of blanks back until another character follows.
 */
#include "platform/one_line.h"

#include <string>

namespace slangor::platform {

Text OnOneLine(const char* raw) {
  std::string line;
  bool blank = false;
  for (const char* p = raw; *p != '\0'; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = true;
      continue;
    }
    // Leading blanks find line empty and add nothing.
    if (blank && !line.empty()) line += ' ';
    blank = false;
    line += c;
  }
  return Text(line);
}

}  // namespace slangor::platform

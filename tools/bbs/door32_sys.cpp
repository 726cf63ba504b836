/*
 * Builds the drop file's text as eleven lines whose meaning lies in their order alone, so none may
 * be added, dropped or moved.
 */
#include "bbs/door32_sys.h"

namespace bbs {

std::string DropFileText(const DropFileCaller& caller) {
  std::string text;
  auto line = [&text](const std::string& value) { text += value + "\n"; };
  line("2");  // telnet
  line(std::to_string(caller.socket));
  line("38400");
  line("SLANGOR test BBS");
  line("1");  // the caller's user record
  line(caller.name);
  line(caller.alias);
  line("100");  // security level
  line(std::to_string(caller.minutes));
  line(std::to_string(caller.emulation));
  line(std::to_string(caller.node));
  return text;
}

// A CR or LF inside a name would shift every value after it.
bool FitsOnALine(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos;
}

}  // namespace bbs

#include "door/dropfiles.h"

#include <vector>

#include "door/caller.h"
#include "platform/text_file.h"

namespace slangor {

namespace {

constexpr std::size_t kNameLength = 30;

// Lines 1 to count of a drop file; lines past its end read as empty.
class DropFileLines {
 public:
  DropFileLines(const Text& path, int count) : lines_(std::size_t(count) + 1) {
    platform::TextFile file;
    if (!file.Open(path.str())) {
      result_ = 1;
      return;
    }
    for (int i = 1; i <= count; ++i)
      if (!file.ReadLine(lines_[std::size_t(i)])) break;
    bool failed = file.Failed();
    bool closed = file.Close();
    result_ = (failed || !closed) ? 2 : 0;
  }

  // 0, 1 or 2; with 1 nothing was read.
  int Result() const { return result_; }
  const Text& Line(int n) const { return lines_[std::size_t(n)]; }
  int32_t Number(int n) const { return StrToInt(Line(n)); }
  uint8_t Byte(int n) const { return uint8_t(Number(n) & 0xFF); }
  Text Name(int n) const { return Line(n).Left(kNameLength); }

 private:
  std::vector<Text> lines_;
  int result_ = 0;
};

// The port of a line such as "COM2:": the number between the letters and the
// colon; 0 when there is no colon.
int32_t PortBeforeColon(const Text& line) {
  const std::string& s = line.str();
  std::size_t colon = s.find(':');
  if (colon == std::string::npos) return 0;
  return colon > 3 ? StrToInt(Text(s.substr(3, colon - 3))) : 0;
}

// Seconds left as some packages write them, with a decimal part ("2225.78"):
// the whole number before the point counts. A plain number reads as usual.
int32_t WholeSeconds(const Text& line) {
  const std::string& s = line.str();
  std::size_t point = s.find('.');
  if (point == std::string::npos) return StrToInt(line);
  for (std::size_t i = point + 1; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return 0;
  return StrToInt(Text(s.substr(0, point)));
}

// The decimal number a line starts with, after leading blanks.
int32_t LeadingNumber(const Text& line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  int64_t value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + (line[i] - '0');
    if (value > 2147483647) return 0;
  }
  return int32_t(value);
}

}  // namespace

// A comm type as DOOR32.SYS writes it: 0, 1 or 2, in a line that reads as a
// number. Anything else (an empty file, a word, another number) describes no
// call the door could take.
bool IsCommType(const Text& line) {
  const int32_t type = StrToInt(line);
  if (type == 1 || type == 2) return true;
  if (type != 0) return false;
  // StrToInt reads anything that is no number as 0, an empty line too: only
  // a 0 written as a number is one.
  const std::string& s = line.str();
  std::size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (s[i] == '+' || s[i] == '-') ++i;
  if (i < s.size() && s[i] == '$') ++i;
  return i < s.size() && s.find_first_not_of('0', i) == std::string::npos;
}

int ReadDoor32Sys(const Text& path) {
  DropFileLines f(path, 11);
  if (f.Result() == 1) return 1;
  if (!IsCommType(f.Line(1))) return 2;
  Caller.CommType = f.Byte(1);
  Caller.CommHandle = f.Number(2);
  Caller.BaudRate = f.Number(3);
  Caller.BbsName = f.Line(4);
  Caller.UserRecord = f.Number(5);
  Caller.RealName = f.Name(6);
  Caller.Alias = f.Name(7);
  Caller.SecurityLevel = f.Number(8);
  Caller.MinutesLeft = f.Number(9);
  Caller.Emulation = f.Byte(10);
  Caller.IsLocal = Caller.CommType == 0;
  return f.Result();
}

int ReadDoorSys(const Text& path) {
  DropFileLines f(path, 36);
  if (f.Result() == 1) return 1;
  Caller.CommHandle = PortBeforeColon(f.Line(1));
  Caller.BaudRate = f.Number(2);
  Caller.RealName = f.Name(10);
  Caller.SecurityLevel = f.Number(15);
  Caller.MinutesLeft = f.Number(19);
  Caller.Emulation = f.Line(20) == Text("GR") ? 1 : 0;
  Caller.ScreenLines = f.Byte(21);
  Caller.Alias = f.Name(36);
  Caller.IsLocal = Caller.CommHandle == 0;
  return f.Result();
}

int ReadChainTxt(const Text& path) {
  DropFileLines f(path, 21);
  if (f.Result() == 1) return 1;
  Caller.Alias = f.Name(2);
  Caller.RealName = f.Name(3);
  Caller.ScreenLines = f.Byte(10);
  Caller.SecurityLevel = f.Number(11);
  Caller.Emulation = f.Byte(14);
  Caller.IsLocal = f.Byte(15) == 0;
  Caller.MinutesLeft = WholeSeconds(f.Line(16)) / 60;
  Caller.BaudRate = f.Number(20);
  Caller.CommHandle = f.Number(21);
  return f.Result();
}

int ReadDorinfo(const Text& path) {
  DropFileLines f(path, 12);
  if (f.Result() == 1) return 1;
  const Text& port = f.Line(4);
  Caller.CommHandle = port.size() >= 4 ? StrToInt(port.From(3).Left(1)) : 0;
  Caller.BaudRate = LeadingNumber(f.Line(5));
  Caller.RealName = (f.Name(7) + " " + f.Line(8)).Left(kNameLength);
  Caller.Emulation = f.Byte(10);
  Caller.SecurityLevel = f.Number(11);
  Caller.MinutesLeft = f.Number(12);
  Caller.Alias = Caller.RealName;
  Caller.IsLocal = Caller.CommHandle == 0;
  return f.Result();
}

}  // namespace slangor

#include "door/dropfiles.h"

#include "platform/text_file.h"

namespace slangor {

namespace {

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

// A comm type as DOOR32.SYS writes it: 0, 1 or 2, in a line that reads as a
// number. Anything else (an empty file, a word, another number) describes no
// call the door could take.
bool IsCommType(const Text& line) {
  const int32_t type = StrToInt(line);
  if (type == CommSerial || type == CommTelnet) return true;
  if (type != CommLocal) return false;
  // StrToInt reads anything that is no number as 0, an empty line too: only
  // a 0 written as a number is one.
  const std::string& s = line.str();
  std::size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (s[i] == '+' || s[i] == '-') ++i;
  if (i < s.size() && s[i] == '$') ++i;
  return i < s.size() && s.find_first_not_of('0', i) == std::string::npos;
}

// One field of the caller record that a drop-file line holds as it is: a
// number, a number's low 8 bits, a name (its first 30 characters) or a text.
struct DropFileField {
  enum class As : uint8_t { Number, Byte, Name, Text };
  int Line;
  As How;
  int32_t CallerInfo::*Number = nullptr;
  uint8_t CallerInfo::*Byte = nullptr;
  Text CallerInfo::*Words = nullptr;
};

constexpr DropFileField NumberAt(int line, int32_t CallerInfo::*field) {
  return {line, DropFileField::As::Number, field, nullptr, nullptr};
}
constexpr DropFileField ByteAt(int line, uint8_t CallerInfo::*field) {
  return {line, DropFileField::As::Byte, nullptr, field, nullptr};
}
constexpr DropFileField NameAt(int line, Text CallerInfo::*field) {
  return {line, DropFileField::As::Name, nullptr, nullptr, field};
}
constexpr DropFileField TextAt(int line, Text CallerInfo::*field) {
  return {line, DropFileField::As::Text, nullptr, nullptr, field};
}

template <std::size_t N>
void TakeFields(const DropFileLines& lines, const DropFileField (&fields)[N], CallerInfo& caller) {
  for (const DropFileField& f : fields) {
    switch (f.How) {
      case DropFileField::As::Number: caller.*f.Number = lines.Number(f.Line); break;
      case DropFileField::As::Byte: caller.*f.Byte = lines.Byte(f.Line); break;
      case DropFileField::As::Name: caller.*f.Words = lines.Name(f.Line); break;
      case DropFileField::As::Text: caller.*f.Words = lines.Line(f.Line); break;
    }
  }
}

constexpr DropFileField kDoor32SysFields[] = {
    ByteAt(1, &CallerInfo::CommType),      NumberAt(2, &CallerInfo::CommHandle),
    NumberAt(3, &CallerInfo::BaudRate),    TextAt(4, &CallerInfo::BbsName),
    NumberAt(5, &CallerInfo::UserRecord),  NameAt(6, &CallerInfo::RealName),
    NameAt(7, &CallerInfo::Alias),         NumberAt(8, &CallerInfo::SecurityLevel),
    NumberAt(9, &CallerInfo::MinutesLeft), ByteAt(10, &CallerInfo::Emulation),
};

constexpr DropFileField kDoorSysFields[] = {
    NumberAt(2, &CallerInfo::BaudRate),       NameAt(10, &CallerInfo::RealName),
    NumberAt(15, &CallerInfo::SecurityLevel), NumberAt(19, &CallerInfo::MinutesLeft),
    ByteAt(21, &CallerInfo::ScreenLines),     NameAt(36, &CallerInfo::Alias),
};

constexpr DropFileField kChainTxtFields[] = {
    NameAt(2, &CallerInfo::Alias),         NameAt(3, &CallerInfo::RealName),
    ByteAt(10, &CallerInfo::ScreenLines),  NumberAt(11, &CallerInfo::SecurityLevel),
    ByteAt(14, &CallerInfo::Emulation),    NumberAt(20, &CallerInfo::BaudRate),
    NumberAt(21, &CallerInfo::CommHandle),
};

constexpr DropFileField kDorinfoFields[] = {
    ByteAt(10, &CallerInfo::Emulation),
    NumberAt(11, &CallerInfo::SecurityLevel),
    NumberAt(12, &CallerInfo::MinutesLeft),
};

// How many lines each kind has that its reader reads.
int LinesOf(DropFileKind kind) {
  switch (kind) {
    case DropFileKind::Door32Sys: return 11;
    case DropFileKind::DoorSys: return 36;
    case DropFileKind::ChainTxt: return 21;
    case DropFileKind::Dorinfo: return 12;
  }
  return 0;
}

}  // namespace

StartupResult DropFileLines::Read(const Text& path, int count) {
  lines_.assign(std::size_t(count) + 1, Text());
  platform::TextFile file;
  if (!file.Open(path.str())) return StartupNoDropFile;
  for (int i = 1; i <= count; ++i)
    if (!file.ReadLine(lines_[std::size_t(i)])) break;
  const bool failed = file.Failed();
  const bool closed = file.Close();
  return (failed || !closed) ? StartupReadError : StartupOk;
}

const Text& DropFileLines::Line(int n) const {
  return n > 0 && std::size_t(n) < lines_.size() ? lines_[std::size_t(n)] : none_;
}

DropFileReading ReadDoor32Sys(const DropFileLines& lines) {
  DropFileReading r;
  if (!IsCommType(lines.Line(1))) {
    r.Result = StartupReadError;
    return r;
  }
  TakeFields(lines, kDoor32SysFields, r.Caller);
  r.Caller.IsLocal = r.Caller.CommType == CommLocal;
  return r;
}

DropFileReading ReadDoorSys(const DropFileLines& lines) {
  DropFileReading r;
  TakeFields(lines, kDoorSysFields, r.Caller);
  r.Caller.CommHandle = PortBeforeColon(lines.Line(1));
  r.Caller.Emulation = lines.Line(20) == Text("GR") ? 1 : 0;
  r.Caller.IsLocal = r.Caller.CommHandle == 0;
  return r;
}

DropFileReading ReadChainTxt(const DropFileLines& lines) {
  DropFileReading r;
  TakeFields(lines, kChainTxtFields, r.Caller);
  r.Caller.IsLocal = lines.Byte(15) == 0;
  r.Caller.MinutesLeft = WholeSeconds(lines.Line(16)) / 60;
  return r;
}

DropFileReading ReadDorinfo(const DropFileLines& lines) {
  DropFileReading r;
  TakeFields(lines, kDorinfoFields, r.Caller);
  const Text& port = lines.Line(4);
  r.Caller.CommHandle = port.size() >= 4 ? StrToInt(port.From(3).Left(1)) : 0;
  r.Caller.BaudRate = LeadingNumber(lines.Line(5));
  r.Caller.RealName = (lines.Name(7) + " " + lines.Line(8)).Left(DropFileLines::NameLength);
  r.Caller.Alias = r.Caller.RealName;
  r.Caller.IsLocal = r.Caller.CommHandle == 0;
  return r;
}

DropFileReading ReadDropFile(DropFileKind kind, const Text& path) {
  DropFileLines lines;
  const StartupResult read = lines.Read(path, LinesOf(kind));
  DropFileReading r;
  switch (kind) {
    case DropFileKind::Door32Sys: r = ReadDoor32Sys(lines); break;
    case DropFileKind::DoorSys: r = ReadDoorSys(lines); break;
    case DropFileKind::ChainTxt: r = ReadChainTxt(lines); break;
    case DropFileKind::Dorinfo: r = ReadDorinfo(lines); break;
  }
  // A file that could not be read whole describes no call, whatever its
  // first lines said.
  if (read != StartupOk) r.Result = read;
  return r;
}

}  // namespace slangor

// The drop-file readers. Each takes the lines of its kind of file and
// returns the caller record they describe, or why they describe none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "door/door_state.h"
#include "door/profile.h"

namespace slangor {

// What the start of a call comes to: the call, or why there is none. The
// drop-file readers give the first three.
enum StartupResult : int {
  StartupOk = 0,
  // The drop file cannot be opened for reading.
  StartupNoDropFile = 1,
  // Reading or closing it failed, or it describes no call.
  StartupReadError = 2,
  StartupUnknownType = 3,
  StartupNoChannel = 4,
  // A local call with no terminal for the sysop: nobody could play it.
  StartupNoLocalTerminal = 5,
};

// Lines 1 to the count a reader reads; lines past the file's end are empty,
// as the drop-file formats allow.
class DropFileLines {
 public:
  // StartupOk, StartupNoDropFile or StartupReadError.
  StartupResult Read(const Text& path, int count);
  const Text& Line(int n) const;
  int32_t Number(int n) const { return StrToInt(Line(n)); }
  uint8_t Byte(int n) const { return uint8_t(Number(n) & 0xFF); }
  // A name keeps its first NameLength characters.
  static constexpr std::size_t NameLength = 30;
  Text Name(int n) const { return Line(n).Left(NameLength); }

 private:
  std::vector<Text> lines_;
  // What a line no reader reads gives: nothing.
  Text none_;
};

struct DropFileReading {
  StartupResult Result = StartupOk;
  CallerInfo Caller;
};

DropFileReading ReadDoor32Sys(const DropFileLines& lines);
DropFileReading ReadDoorSys(const DropFileLines& lines);
DropFileReading ReadChainTxt(const DropFileLines& lines);
DropFileReading ReadDorinfo(const DropFileLines& lines);

// The file at path read as its kind: its lines, then its reader.
DropFileReading ReadDropFile(DropFileKind kind, const Text& path);

}  // namespace slangor

// The one caller record, filled once by the start-up and read-only afterwards.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace slangor {

struct CallerInfo {
  uint8_t CommType = 0;      // 0 local, 1 serial port, 2 telnet socket
  int32_t CommHandle = 0;    // inherited handle, or the DOS port number
  int32_t BaudRate = 0;
  bool IsLocal = false;
  Text BbsName;
  int32_t UserRecord = 0;
  Text RealName;             // at most 30 characters
  Text Alias;                // at most 30 characters
  int32_t SecurityLevel = 0;
  int32_t MinutesLeft = 0;
  uint8_t Emulation = 0;     // 1 means ANSI
  uint8_t ScreenLines = 24;
};

extern CallerInfo Caller;

enum StartupResult : int {
  StartupOk = 0,
  StartupNoDropFile = 1,
  StartupReadError = 2,
  StartupUnknownType = 3,
  StartupNoChannel = 4,
  // A local call with no terminal for the sysop: nobody could play it.
  StartupNoLocalTerminal = 5,
};

}  // namespace slangor

// The local ANSI interpreter: draws the door's output stream on the local
// console, one byte at a time, so the sysop sees what the caller sees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"

namespace slangor {

enum AnsiStateValue : uint8_t { AnsiNormal = 0, AnsiEscape = 1, AnsiParams = 2 };

struct AnsiInterpreterState {
  uint8_t State = AnsiNormal;
  Text ParamText;
  uint8_t SavedCol = 0;
  uint8_t SavedRow = 0;
};

extern AnsiInterpreterState Ansi;

void LocalAnsiWrite(uint8_t c);
// The n bytes, as n calls of LocalAnsiWrite would draw them.
void LocalAnsiWrite(const uint8_t* data, std::size_t n);

}  // namespace slangor

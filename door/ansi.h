// The local ANSI interpreter: draws the door's output stream on the local
// console, one byte at a time, so the sysop sees what the caller sees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"

namespace slangor {

void LocalAnsiWrite(uint8_t c);
// The n bytes, as n calls of LocalAnsiWrite would draw them.
void LocalAnsiWrite(const uint8_t* data, std::size_t n);

}  // namespace slangor

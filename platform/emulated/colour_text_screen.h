// The DOS machine's colour text screen at B800h: 80 by 25 cells of
// character then attribute, written and read through the machine's memory.
// On the emulated machine it is the active console's screen model.
#pragma once

#include "platform/cell_screen.h"

namespace slangor::platform {

CellScreen& ColourTextScreen();

}  // namespace slangor::platform

// The systems' error texts come with line ends and runs of blanks; the
// channel's error text wants them on one line.
#pragma once

#include "base/text.h"

namespace slangor::platform {

// The words of raw, each run of blanks, tabs and line ends made one blank,
// with none at either end.
Text OnOneLine(const char* raw);

}  // namespace slangor::platform

// The drop-file readers. Each fills the caller record and returns 0, 1 when
// the file cannot be opened, 2 on an input/output error while reading or
// closing it.
#pragma once

#include "base/text.h"

namespace slangor {

int ReadDoor32Sys(const Text& path);
int ReadDoorSys(const Text& path);
int ReadChainTxt(const Text& path);
int ReadDorinfo(const Text& path);

}  // namespace slangor

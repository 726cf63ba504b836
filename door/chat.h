// The sysop's chat with the caller and the shell to the operating system,
// and the copy of the local screen the shell puts aside.
#pragma once

#include <cstdint>
#include <memory>

#include "door/door_state.h"

namespace slangor {

void CreateScreenSave();
void FreeScreenSave();
void SaveScreen(ScreenSaveRecord& save);
void RestoreScreen(const ScreenSaveRecord& save);

void SysopChat();
void SysopShell();

}  // namespace slangor

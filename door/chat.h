// The sysop's chat with the caller and the shell to the operating system,
// and the copy of the local screen the shell puts aside.
#pragma once

#include <cstdint>

#include "platform/screen_model.h"

namespace slangor {

struct ScreenSaveRecord {
  uint8_t CursorCol = 1;
  uint8_t CursorRow = 1;
  uint8_t Attr = 7;
  platform::Cell Cells[platform::ScreenModel::Rows][platform::ScreenModel::Columns];
};

// Exists from the door kit's start to the end of the call.
extern ScreenSaveRecord* ScreenSave;
void CreateScreenSave();
void FreeScreenSave();
void SaveScreen(ScreenSaveRecord& save);
void RestoreScreen(const ScreenSaveRecord& save);

void SysopChat();
void SysopShell();

}  // namespace slangor

// The sysop's chat with the caller and the shell to the operating system,
// and the copy of the local screen the shell puts aside.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/screen_model.h"

namespace slangor {

struct ScreenSaveRecord {
  uint8_t CursorCol = 1;
  uint8_t CursorRow = 1;
  uint8_t Attr = 7;
  platform::Cell Cells[platform::ScreenModel::Rows][platform::ScreenModel::Columns];
};

struct ChatShellState {
  // True while the sysop's chat runs: Alt-C then starts no second one.
  bool InChat = false;
  // Exists from the door kit's start to the end of the call.
  std::unique_ptr<ScreenSaveRecord> ScreenSave;
};
extern ChatShellState ChatShell;

void CreateScreenSave();
void FreeScreenSave();
void SaveScreen(ScreenSaveRecord& save);
void RestoreScreen(const ScreenSaveRecord& save);

void SysopChat();
void SysopShell();

}  // namespace slangor

#include "door/chat.h"

#include "platform/console.h"

namespace slangor {

using namespace platform;

ScreenSaveRecord* ScreenSave = nullptr;

void CreateScreenSave() {
  if (!ScreenSave) ScreenSave = new ScreenSaveRecord();
}

void FreeScreenSave() {
  delete ScreenSave;
  ScreenSave = nullptr;
}

void SaveScreen(ScreenSaveRecord& save) {
  save.CursorCol = uint8_t(ConsoleCol());
  save.CursorRow = uint8_t(ConsoleRow());
  save.Attr = ConsoleAttr();
  for (int row = 1; row <= ScreenModel::Rows; ++row)
    for (int col = 1; col <= ScreenModel::Columns; ++col)
      save.Cells[row - 1][col - 1] = ConsoleReadCell(col, row);
}

void RestoreScreen(const ScreenSaveRecord& save) {
  for (int row = 1; row <= ScreenModel::Rows; ++row)
    for (int col = 1; col <= ScreenModel::Columns; ++col)
      ConsoleWriteCell(col, row, save.Cells[row - 1][col - 1]);
  SetConsoleAttr(save.Attr);
  ConsoleGoto(save.CursorCol, save.CursorRow);
}

// The chat and the shell come alive with their own work; until then the
// hotkeys leave the prompt the caller is at undisturbed.
void SysopChat() {}
void SysopShell() {}

}  // namespace slangor

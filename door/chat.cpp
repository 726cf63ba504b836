#include "door/chat.h"

#include "door/profile.h"
#include "platform/console.h"
#include "platform/interrupts.h"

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

namespace {

// DOS: the 4000 bytes of the colour text screen, character then attribute.
void SaveTextScreen(ScreenSaveRecord& save) {
  uint8_t bytes[ColourTextBytes];
  if (!ReadMachineBytes(FarPointer{ColourTextSegment, 0}, bytes, sizeof bytes)) return;
  for (int row = 0; row < ScreenModel::Rows; ++row)
    for (int col = 0; col < ScreenModel::Columns; ++col) {
      const uint8_t* cell = bytes + (row * ScreenModel::Columns + col) * 2;
      save.Cells[row][col] = Cell{cell[0], cell[1]};
    }
}

void RestoreTextScreen(const ScreenSaveRecord& save) {
  uint8_t bytes[ColourTextBytes];
  for (int row = 0; row < ScreenModel::Rows; ++row)
    for (int col = 0; col < ScreenModel::Columns; ++col) {
      uint8_t* cell = bytes + (row * ScreenModel::Columns + col) * 2;
      cell[0] = save.Cells[row][col].Char;
      cell[1] = save.Cells[row][col].Attr;
    }
  WriteMachineBytes(FarPointer{ColourTextSegment, 0}, bytes, sizeof bytes);
}

}  // namespace

void SaveScreen(ScreenSaveRecord& save) {
  save.CursorCol = uint8_t(ConsoleCol());
  save.CursorRow = uint8_t(ConsoleRow());
  save.Attr = ConsoleAttr();
  if (ActiveProfile().TextScreenMemory) {
    SaveTextScreen(save);
    return;
  }
  for (int row = 1; row <= ScreenModel::Rows; ++row)
    for (int col = 1; col <= ScreenModel::Columns; ++col)
      save.Cells[row - 1][col - 1] = ConsoleReadCell(col, row);
}

void RestoreScreen(const ScreenSaveRecord& save) {
  if (ActiveProfile().TextScreenMemory) {
    RestoreTextScreen(save);
  } else {
    for (int row = 1; row <= ScreenModel::Rows; ++row)
      for (int col = 1; col <= ScreenModel::Columns; ++col)
        ConsoleWriteCell(col, row, save.Cells[row - 1][col - 1]);
  }
  SetConsoleAttr(save.Attr);
  ConsoleGoto(save.CursorCol, save.CursorRow);
}

// The chat and the shell come alive with their own work; until then the
// hotkeys leave the prompt the caller is at undisturbed.
void SysopChat() {}
void SysopShell() {}

}  // namespace slangor

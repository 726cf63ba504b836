// The local screen as whole cells, as the status line and the shell's
// screen save reach it: the console's screen model, or on the DOS machine
// the colour text screen in its memory (platform/emulated/colour_text_screen.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/screen_model.h"

namespace slangor::platform {

using ScreenCells = Cell[ScreenModel::Rows][ScreenModel::Columns];

class CellScreen {
 public:
  virtual ~CellScreen() = default;
  // The n characters of text in attr, from (col, row) on.
  virtual void WriteText(int col, int row, const uint8_t* text, std::size_t n, uint8_t attr) = 0;
  // The whole screen; a screen that cannot be read leaves cells as they were.
  virtual void Save(ScreenCells& cells) = 0;
  virtual void Restore(const ScreenCells& cells) = 0;
};

// The active console's screen model.
CellScreen& ConsoleCells();

}  // namespace slangor::platform

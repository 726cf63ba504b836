/*
 * Passes whole-cell writes, saves and restores on to the console's screen model one cell at a
 * time, so each access goes to whichever console is installed at that moment.
 */
#include "platform/cell_screen.h"

#include "platform/console.h"

namespace slangor::platform {

namespace {

// Cells past the edge of a line are the model's to drop.
class ConsoleModelCells : public CellScreen {
 public:
  void WriteText(int col, int row, const uint8_t* text, std::size_t n, uint8_t attr) override {
    for (std::size_t i = 0; i < n; ++i) ConsoleWriteCell(col + int(i), row, Cell{text[i], attr});
  }
  void Save(ScreenCells& cells) override {
    // The model counts columns and rows from 1, the array from 0: column 1, row 1 is cells[0][0].
    for (int row = 1; row <= ScreenModel::Rows; ++row)
      for (int col = 1; col <= ScreenModel::Columns; ++col)
        cells[row - 1][col - 1] = ConsoleReadCell(col, row);
  }
  void Restore(const ScreenCells& cells) override {
    for (int row = 1; row <= ScreenModel::Rows; ++row)
      for (int col = 1; col <= ScreenModel::Columns; ++col)
        ConsoleWriteCell(col, row, cells[row - 1][col - 1]);
  }
};

}  // namespace

CellScreen& ConsoleCells() {
  static ConsoleModelCells cells;
  return cells;
}

}  // namespace slangor::platform

/*
 * Turns screen positions into byte offsets in the machine's colour text memory, so that WriteText
 * stores cell by cell while Save and Restore move the whole screen through a local buffer in one
 * transfer.
 */
#include "platform/emulated/colour_text_screen.h"

#include <cstddef>

#include "platform/interrupts.h"

namespace slangor::platform {

namespace {

class MachineTextScreen : public CellScreen {
 public:
  void WriteText(int col, int row, const uint8_t* text, std::size_t n, uint8_t attr) override {
    for (std::size_t i = 0; i < n; ++i) {
      // Column and row count from 1: column 80 of row 25 gives (24 * 80 + 79) * 2 = 3998, the last
      // cell. Text running past column 80 goes on in the next row.
      int offset = ((row - 1) * 80 + (col + int(i) - 1)) * 2;
      // Past the last cell of the screen lies other memory.
      if (offset < 0 || offset + 2 > int(ColourTextBytes)) break;
      uint8_t cell[2] = {text[i], attr};
      WriteMachineBytes(FarPointer{ColourTextSegment, uint16_t(offset)}, cell, 2);
    }
  }

  // The 4000 bytes in one piece, as the screen stood at one moment.
  void Save(ScreenCells& cells) override {
    uint8_t bytes[ColourTextBytes];
    // When the read fails, cells keeps what the caller had in it.
    if (!ReadMachineBytes(FarPointer{ColourTextSegment, 0}, bytes, sizeof bytes)) return;
    for (int row = 0; row < ScreenModel::Rows; ++row)
      for (int col = 0; col < ScreenModel::Columns; ++col) {
        const uint8_t* cell = bytes + std::ptrdiff_t(row * ScreenModel::Columns + col) * 2;
        cells[row][col] = Cell{cell[0], cell[1]};
      }
  }

  void Restore(const ScreenCells& cells) override {
    uint8_t bytes[ColourTextBytes];
    for (int row = 0; row < ScreenModel::Rows; ++row)
      for (int col = 0; col < ScreenModel::Columns; ++col) {
        uint8_t* cell = bytes + std::ptrdiff_t(row * ScreenModel::Columns + col) * 2;
        cell[0] = cells[row][col].Char;
        cell[1] = cells[row][col].Attr;
      }
    WriteMachineBytes(FarPointer{ColourTextSegment, 0}, bytes, sizeof bytes);
  }
};

}  // namespace

CellScreen& ColourTextScreen() {
  static MachineTextScreen screen;
  return screen;
}

}  // namespace slangor::platform

// The local console's screen: 80 x 25 cells, one PC attribute byte per cell,
// a current attribute, a text window and a cursor. The Linux console draws
// it on the terminal; tests read it directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace slangor::platform {

struct Cell {
  uint8_t Char = ' ';
  uint8_t Attr = 7;
};

class ScreenModel {
 public:
  static constexpr int Columns = 80;
  static constexpr int Rows = 25;

  ScreenModel();

  uint8_t Attr() const { return attr_; }
  void SetAttr(uint8_t attr) { attr_ = attr; }

  // The text window in absolute 1-based coordinates. Setting it homes the
  // cursor in it; a rectangle outside the screen is ignored.
  void Window(int left, int top, int right, int bottom);
  int WindowLeft() const { return left_; }
  int WindowTop() const { return top_; }
  int WindowRight() const { return right_; }
  int WindowBottom() const { return bottom_; }

  // Cursor column and row within the window, from 1.
  int Col() const { return cursorX_ - left_ + 1; }
  int Row() const { return cursorY_ - top_ + 1; }
  // Absolute cursor position on the screen, from 1.
  int AbsoluteCol() const { return cursorX_; }
  int AbsoluteRow() const { return cursorY_; }
  // A coordinate of 0, or a position outside the window, is ignored.
  void Goto(int col, int row);
  void Clear();
  void ClearEol();
  void PutChar(uint8_t c);
  // Puts the n characters as PutChar would, one after the other; runs of
  // printable characters are written a row at a time.
  void PutText(const uint8_t* text, std::size_t n);
  // PutText for n characters none of which is a control (BEL, BS, LF, CR).
  // Most runs end before the window's right edge: those are written here,
  // without a call.
  void PutPrintable(const uint8_t* text, std::size_t n) {
    if (n > std::size_t(right_ - cursorX_)) {
      PutWrapping(text, n);
      return;
    }
    if (keepsCells_ && n > 0) StoreCells(RowAt(cursorY_) + cursorX_ - 1, text, n);
    cursorX_ += int(n);
    Touch();
  }
  // PutChar(13) and then PutChar(10): the line end between two lines.
  void NewLine() {
    cursorX_ = left_;
    Touch();
    LineFeed();
    Touch();
  }

  // From now on the cells are no longer written: the cursor, the window,
  // the attribute and the bells go on exactly as before, and the cells keep
  // what they held. For a console whose terminal is gone for good (or that
  // never had one): nothing can show the cells any more, while the door
  // still asks where the cursor stands and which colour is current. There
  // is no way back.
  void DropCells() { keepsCells_ = false; }
  bool KeepsCells() const { return keepsCells_; }

  // Direct cell access, absolute 1-based; outside the screen reads a blank
  // and writes nothing.
  Cell ReadCell(int col, int row) const;
  void WriteCell(int col, int row, Cell cell);

  // Counts every change of cells or cursor, so a renderer draws only when needed.
  uint64_t Generation() const { return generation_; }
  uint32_t Bells() const { return bells_; }

  // The text of one absolute row (80 characters), for tests and logs.
  const Cell* RowCells(int row) const { return cells_[rowAt_[row - 1]]; }

 private:
  // At the window's bottom the rows scroll, unless there are no cells.
  void LineFeed() {
    if (cursorY_ < bottom_)
      ++cursorY_;
    else if (keepsCells_)
      ScrollUp();
  }
  void ScrollUp();
  void Touch() { ++generation_; }
  Cell* RowAt(int row) { return cells_[rowAt_[row - 1]]; }
  const Cell* RowAt(int row) const { return cells_[rowAt_[row - 1]]; }
  // Writes printable characters from the cursor on, at most to the window's
  // right edge; returns how many it wrote.
  std::size_t PutRun(const uint8_t* text, std::size_t n);
  // Writes the n printable characters from the cursor on, at most to the
  // window's right edge, wrapping there; returns how many it wrote.
  std::size_t PutCells(const uint8_t* text, std::size_t n);
  // PutPrintable for a run that reaches the window's right edge.
  void PutWrapping(const uint8_t* text, std::size_t n);
  // Blanks count cells from the given one in the current attribute.
  void Blank(Cell* from, int count);
  // Stores the count printable characters as cells from the given one.
  void StoreCells(Cell* cell, const uint8_t* text, std::size_t count) const;

  // The screen's rows live in cells_ in any order; rowAt_ says which row of
  // cells_ holds each screen row, so a full-width scroll moves no cell.
  Cell cells_[Rows][Columns];
  uint8_t rowAt_[Rows];
  bool keepsCells_ = true;
  uint8_t attr_ = 7;
  int left_ = 1, top_ = 1, right_ = Columns, bottom_ = Rows;
  int cursorX_ = 1, cursorY_ = 1;
  uint64_t generation_ = 0;
  uint32_t bells_ = 0;
};

}  // namespace slangor::platform

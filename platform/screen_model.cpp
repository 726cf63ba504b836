#include "platform/screen_model.h"

namespace slangor::platform {

ScreenModel::ScreenModel() = default;

void ScreenModel::Window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > Columns || bottom > Rows || left > right || top > bottom)
    return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursorX_ = left_;
  cursorY_ = top_;
  Touch();
}

void ScreenModel::Goto(int col, int row) {
  if (col < 1 || row < 1) return;
  if (col > right_ - left_ + 1 || row > bottom_ - top_ + 1) return;
  cursorX_ = left_ + col - 1;
  cursorY_ = top_ + row - 1;
  Touch();
}

void ScreenModel::Clear() {
  for (int y = top_; y <= bottom_; ++y)
    for (int x = left_; x <= right_; ++x) cells_[y - 1][x - 1] = Cell{' ', attr_};
  cursorX_ = left_;
  cursorY_ = top_;
  Touch();
}

void ScreenModel::ClearEol() {
  for (int x = cursorX_; x <= right_; ++x) cells_[cursorY_ - 1][x - 1] = Cell{' ', attr_};
  Touch();
}

void ScreenModel::ScrollUp() {
  for (int y = top_; y < bottom_; ++y)
    for (int x = left_; x <= right_; ++x) cells_[y - 1][x - 1] = cells_[y][x - 1];
  for (int x = left_; x <= right_; ++x) cells_[bottom_ - 1][x - 1] = Cell{' ', attr_};
}

void ScreenModel::LineFeed() {
  if (cursorY_ < bottom_)
    ++cursorY_;
  else
    ScrollUp();
}

void ScreenModel::PutChar(uint8_t c) {
  switch (c) {
    case 7:
      ++bells_;
      break;
    case 8:
      if (cursorX_ > left_) --cursorX_;
      break;
    case 13:
      cursorX_ = left_;
      break;
    case 10:
      LineFeed();
      break;
    default:
      cells_[cursorY_ - 1][cursorX_ - 1] = Cell{c, attr_};
      if (cursorX_ < right_) {
        ++cursorX_;
      } else {
        cursorX_ = left_;
        LineFeed();
      }
  }
  Touch();
}

Cell ScreenModel::ReadCell(int col, int row) const {
  if (col < 1 || row < 1 || col > Columns || row > Rows) return Cell{};
  return cells_[row - 1][col - 1];
}

void ScreenModel::WriteCell(int col, int row, Cell cell) {
  if (col < 1 || row < 1 || col > Columns || row > Rows) return;
  cells_[row - 1][col - 1] = cell;
  Touch();
}

}  // namespace slangor::platform

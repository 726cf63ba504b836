#include "platform/screen_model.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace slangor::platform {

namespace {

// The bytes PutChar acts on instead of drawing them.
struct ControlTable {
  bool Is[256] = {};
  constexpr ControlTable() : Is() { Is[7] = Is[8] = Is[10] = Is[13] = true; }
};
constexpr ControlTable kControl;

bool IsControl(uint8_t c) { return kControl.Is[c]; }

// Runs and blanks are stored as whole registers of cells.
static_assert(sizeof(Cell) == 2 && offsetof(Cell, Char) == 0 && offsetof(Cell, Attr) == 1,
              "a cell is its character byte, then its attribute byte");

}  // namespace

void ScreenModel::Blank(Cell* from, int count) {
  if (count <= 0 || !keepsCells_) return;
  // The attribute changes between most scrolls while the door pages, so
  // the blanks are stored afresh, many cells a store, rather than kept.
  const Cell blank{' ', attr_};
  const std::size_t n = std::size_t(count);
  uint16_t bits;
  std::memcpy(&bits, &blank, sizeof bits);
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128i eight = _mm_set1_epi16(short(bits));
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(from + i), eight);
    // The last eight again, over what is already blank.
    if (i < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(from + n - 8), eight);
    return;
  }
#endif
  // Every lane the same cell, so the byte order does not matter.
  const uint64_t four = uint64_t(bits) * 0x0001000100010001ULL;
  for (; i + 4 <= n; i += 4) std::memcpy(static_cast<void*>(from + i), &four, sizeof four);
  for (; i < n; ++i) from[i] = blank;
}

ScreenModel::ScreenModel() {
  for (int i = 0; i < Rows; ++i) rowAt_[i] = uint8_t(i);
}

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
  for (int y = top_; y <= bottom_; ++y) Blank(RowAt(y) + left_ - 1, right_ - left_ + 1);
  cursorX_ = left_;
  cursorY_ = top_;
  Touch();
}

void ScreenModel::ClearEol() {
  Blank(RowAt(cursorY_) + cursorX_ - 1, right_ - cursorX_ + 1);
  Touch();
}

void ScreenModel::ScrollUp() {
  if (!keepsCells_) return;
  if (left_ == 1 && right_ == Columns) {
    // Whole rows: the window's top row becomes its new, blank bottom row.
    const uint8_t top = rowAt_[top_ - 1];
    std::memmove(rowAt_ + top_ - 1, rowAt_ + top_, std::size_t(bottom_ - top_));
    rowAt_[bottom_ - 1] = top;
  } else {
    for (int y = top_; y < bottom_; ++y)
      std::copy(RowAt(y + 1) + left_ - 1, RowAt(y + 1) + right_, RowAt(y) + left_ - 1);
  }
  Blank(RowAt(bottom_) + left_ - 1, right_ - left_ + 1);
}

void ScreenModel::PutChar(uint8_t c) {
  switch (c) {
    case 7: ++bells_; break;
    case 8:
      if (cursorX_ > left_) --cursorX_;
      break;
    case 13: cursorX_ = left_; break;
    case 10: LineFeed(); break;
    default:
      if (keepsCells_) RowAt(cursorY_)[cursorX_ - 1] = Cell{c, attr_};
      if (cursorX_ < right_) {
        ++cursorX_;
      } else {
        cursorX_ = left_;
        LineFeed();
      }
  }
  Touch();
}

std::size_t ScreenModel::PutRun(const uint8_t* text, std::size_t n) {
  const std::size_t room = std::size_t(right_ - cursorX_) + 1;
  const std::size_t limit = n < room ? n : room;
  std::size_t count = 0;
  while (count < limit && !IsControl(text[count])) ++count;
  return PutCells(text, count);
}

std::size_t ScreenModel::PutCells(const uint8_t* text, std::size_t n) {
  const std::size_t room = std::size_t(right_ - cursorX_) + 1;
  const std::size_t count = n < room ? n : room;
  if (count == 0) return 0;
  if (keepsCells_) StoreCells(RowAt(cursorY_) + cursorX_ - 1, text, count);
  if (count == room) {
    cursorX_ = left_;
    LineFeed();
  } else {
    cursorX_ += int(count);
  }
  return count;
}

void ScreenModel::StoreCells(Cell* cell, const uint8_t* text, std::size_t count) const {
  const uint8_t attr = attr_;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen characters a load, interleaved with the attribute into sixteen
  // cells, two stores; a page's lines are mostly longer than that. The last
  // part is stored again over the end, so no cell is left to a byte loop.
  if (count >= 8) {
    const __m128i attrBytes = _mm_set1_epi8(char(attr));
    auto sixteen = [&](std::size_t at) {
      const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + at), _mm_unpacklo_epi8(chars, attrBytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + at + 8),
                       _mm_unpackhi_epi8(chars, attrBytes));
    };
    auto eight = [&](std::size_t at) {
      const __m128i chars = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + at), _mm_unpacklo_epi8(chars, attrBytes));
    };
    if (count >= 16) {
      for (; i + 16 <= count; i += 16) sixteen(i);
      if (i < count) sixteen(count - 16);
    } else {
      eight(0);
      eight(count - 8);
    }
    i = count;
  }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Four cells a store: a cell is its character byte, then its attribute.
  const uint64_t attrs = uint64_t(attr) * 0x0100010001000100ULL;
  for (; i + 4 <= count; i += 4) {
    const uint64_t chars = uint64_t(text[i]) | uint64_t(text[i + 1]) << 16 |
                           uint64_t(text[i + 2]) << 32 | uint64_t(text[i + 3]) << 48;
    const uint64_t four = chars | attrs;
    std::memcpy(static_cast<void*>(cell + i), &four, sizeof four);
  }
#endif
  for (; i < count; ++i) cell[i] = Cell{text[i], attr};
}

void ScreenModel::PutWrapping(const uint8_t* text, std::size_t n) {
  std::size_t i = 0;
  while (i < n) i += PutCells(text + i, n - i);
  Touch();
}

void ScreenModel::PutText(const uint8_t* text, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (IsControl(text[i])) {
      PutChar(text[i]);
      ++i;
      continue;
    }
    i += PutRun(text + i, n - i);
  }
  Touch();
}

Cell ScreenModel::ReadCell(int col, int row) const {
  if (col < 1 || row < 1 || col > Columns || row > Rows) return Cell{};
  return RowAt(row)[col - 1];
}

void ScreenModel::WriteCell(int col, int row, Cell cell) {
  if (col < 1 || row < 1 || col > Columns || row > Rows) return;
  if (keepsCells_) RowAt(row)[col - 1] = cell;
  Touch();
}

}  // namespace slangor::platform

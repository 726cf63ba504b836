#include "platform/screen_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace slangor::testing {
namespace {

using platform::Cell;
using platform::ScreenModel;

// The screen the model must show, kept in the plainest way there is: one
// cell at a time, every scroll a copy of each cell of the window. The model
// writes rows in bulk, scrolls by moving rows and keeps its rows in any
// order; none of that may change what it shows.
struct PlainScreen {
  Cell cells[ScreenModel::Rows][ScreenModel::Columns];
  uint8_t attr = 7;
  int left = 1, top = 1, right = ScreenModel::Columns, bottom = ScreenModel::Rows;
  int x = 1, y = 1;
  uint32_t bells = 0;

  Cell& At(int col, int row) { return cells[row - 1][col - 1]; }
  void Window(int l, int t, int r, int b) {
    if (l < 1 || t < 1 || r > ScreenModel::Columns || b > ScreenModel::Rows || l > r || t > b)
      return;
    left = l, top = t, right = r, bottom = b;
    x = left, y = top;
  }
  void Goto(int col, int row) {
    if (col < 1 || row < 1 || col > right - left + 1 || row > bottom - top + 1) return;
    x = left + col - 1;
    y = top + row - 1;
  }
  void Clear() {
    for (int row = top; row <= bottom; ++row)
      for (int col = left; col <= right; ++col) At(col, row) = Cell{' ', attr};
    x = left, y = top;
  }
  void ClearEol() {
    for (int col = x; col <= right; ++col) At(col, y) = Cell{' ', attr};
  }
  void LineFeed() {
    if (y < bottom) {
      ++y;
      return;
    }
    for (int row = top; row < bottom; ++row)
      for (int col = left; col <= right; ++col) At(col, row) = At(col, row + 1);
    for (int col = left; col <= right; ++col) At(col, bottom) = Cell{' ', attr};
  }
  void PutChar(uint8_t c) {
    if (c == 7) {
      ++bells;
    } else if (c == 8) {
      if (x > left) --x;
    } else if (c == 13) {
      x = left;
    } else if (c == 10) {
      LineFeed();
    } else {
      At(x, y) = Cell{c, attr};
      if (x < right) {
        ++x;
      } else {
        x = left;
        LineFeed();
      }
    }
  }
};

// Everything the model shows and holds, to compare as a whole.
std::string ModelState(const ScreenModel& s) {
  std::string state;
  for (int row = 1; row <= ScreenModel::Rows; ++row)
    for (int col = 1; col <= ScreenModel::Columns; ++col) {
      const Cell cell = s.ReadCell(col, row);
      state.push_back(char(cell.Char));
      state.push_back(char(cell.Attr));
    }
  state += " cursor " + std::to_string(s.AbsoluteCol()) + "," + std::to_string(s.AbsoluteRow()) +
           " window " + std::to_string(s.WindowLeft()) + "," + std::to_string(s.WindowTop()) + "," +
           std::to_string(s.WindowRight()) + "," + std::to_string(s.WindowBottom()) + " attr " +
           std::to_string(s.Attr()) + " bells " + std::to_string(s.Bells());
  return state;
}

std::string PlainState(PlainScreen& p) {
  std::string state;
  for (int row = 1; row <= ScreenModel::Rows; ++row)
    for (int col = 1; col <= ScreenModel::Columns; ++col) {
      state.push_back(char(p.At(col, row).Char));
      state.push_back(char(p.At(col, row).Attr));
    }
  state += " cursor " + std::to_string(p.x) + "," + std::to_string(p.y) + " window " +
           std::to_string(p.left) + "," + std::to_string(p.top) + "," + std::to_string(p.right) +
           "," + std::to_string(p.bottom) + " attr " + std::to_string(p.attr) + " bells " +
           std::to_string(p.bells);
  return state;
}

// The cells and the cursor alone: what a renderer must redraw on a change.
std::string Drawn(const ScreenModel& s) {
  std::string state = ModelState(s);
  return state.substr(0, state.find(" window"));
}

class ScreenModelTest : public ::testing::Test {
 protected:
  std::mt19937 random{20240611};
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

  // Text of printable characters (every byte but the four controls),
  // sometimes with controls among them.
  std::vector<uint8_t> Text(bool withControls) {
    std::vector<uint8_t> text(std::size_t(Between(0, Between(0, 1) ? 20 : 400)));
    static const uint8_t kControls[] = {7, 8, 10, 13};
    for (uint8_t& c : text) {
      if (withControls && Between(0, 9) == 0) {
        c = kControls[Between(0, 3)];
        continue;
      }
      do c = uint8_t(Between(0, 255));
      while (c == 7 || c == 8 || c == 10 || c == 13);
    }
    return text;
  }

  // One random operation on both screens.
  void Step(ScreenModel& model, PlainScreen& plain, std::string& what) {
    switch (Between(0, 12)) {
      case 0: {
        // Mostly whole-width windows, where rows move as a whole, and
        // narrowed ones, where only part of each row moves.
        int l = Between(0, 2) ? 1 : Between(0, 81);
        int r = Between(0, 2) ? 80 : Between(l - 1, 81);
        int t = Between(0, 25), b = Between(t - 1, 26);
        if (Between(0, 3) == 0) t = 1, b = 24;
        model.Window(l, t, r, b);
        plain.Window(l, t, r, b);
        what = "window " + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) +
               "," + std::to_string(b);
        break;
      }
      case 1: {
        int col = Between(0, 82), row = Between(0, 26);
        model.Goto(col, row);
        plain.Goto(col, row);
        what = "goto " + std::to_string(col) + "," + std::to_string(row);
        break;
      }
      case 2: {
        uint8_t attr = uint8_t(Between(0, 255));
        model.SetAttr(attr);
        plain.attr = attr;
        what = "attr " + std::to_string(attr);
        break;
      }
      case 3:
        if (Between(0, 3) == 0) {
          model.Clear();
          plain.Clear();
          what = "clear";
        } else {
          model.ClearEol();
          plain.ClearEol();
          what = "clear to end of line";
        }
        break;
      case 4: {
        int col = Between(0, 81), row = Between(0, 26);
        Cell cell{uint8_t(Between(0, 255)), uint8_t(Between(0, 255))};
        model.WriteCell(col, row, cell);
        if (col >= 1 && row >= 1 && col <= 80 && row <= 25) plain.At(col, row) = cell;
        what = "write cell";
        break;
      }
      case 5:
      case 6: {
        const uint8_t c =
            Between(0, 1) ? uint8_t(Between(0, 255)) : uint8_t("\a\b\n\r"[Between(0, 3)]);
        model.PutChar(c);
        plain.PutChar(c);
        what = "char " + std::to_string(c);
        break;
      }
      case 7:
      case 8:
      case 9: {
        std::vector<uint8_t> text = Text(false);
        model.PutPrintable(text.data(), text.size());
        for (uint8_t c : text) plain.PutChar(c);
        what = "printable run of " + std::to_string(text.size());
        break;
      }
      default: {
        std::vector<uint8_t> text = Text(true);
        model.PutText(text.data(), text.size());
        for (uint8_t c : text) plain.PutChar(c);
        what = "text run of " + std::to_string(text.size());
        break;
      }
    }
  }
};

TEST_F(ScreenModelTest, RunsAndScrollsShowWhatCellByCellWritingShows) {
  for (int round = 0; round < 40; ++round) {
    ScreenModel model;
    PlainScreen plain;
    ASSERT_EQ(ModelState(model), PlainState(plain));
    for (int step = 0; step < 400; ++step) {
      const std::string before = Drawn(model);
      const uint64_t generation = model.Generation();
      std::string what;
      Step(model, plain, what);
      ASSERT_EQ(ModelState(model), PlainState(plain))
          << "round " << round << " step " << step << ": " << what;
      // Whatever changed the cells or the cursor moved the count on, or
      // the screen would never be redrawn.
      if (Drawn(model) != before) {
        ASSERT_GT(model.Generation(), generation)
            << "round " << round << " step " << step << ": " << what;
      }
    }
  }
}

// All but the cells: what the door still asks of a model that nothing shows
// any more (where the cursor stands, the window, the colour, the bells).
std::string Unshown(const ScreenModel& s) {
  const std::string state = ModelState(s);
  return state.substr(state.find(" cursor"));
}

std::string CellsOf(const ScreenModel& s) {
  const std::string state = ModelState(s);
  return state.substr(0, state.find(" cursor"));
}

TEST_F(ScreenModelTest, AModelThatDroppedItsCellsKeepsEverythingElseExactly) {
  for (int round = 0; round < 40; ++round) {
    ScreenModel shown, unshown;
    PlainScreen plain, spare;
    // Dropped at once, or after the screen has filled and scrolled a while.
    const int dropAt = round % 4 == 0 ? 0 : Between(0, 300);
    std::string frozen;
    for (int step = 0; step < 400; ++step) {
      if (step == dropAt) {
        unshown.DropCells();
        frozen = CellsOf(unshown);
      }
      // The same operation on both: the second draws what the first drew.
      const std::mt19937 before = random;
      std::string what;
      Step(shown, plain, what);
      random = before;
      Step(unshown, spare, what);
      ASSERT_EQ(Unshown(unshown), Unshown(shown))
          << "round " << round << " step " << step << ": " << what;
      if (step >= dropAt) {
        ASSERT_FALSE(unshown.KeepsCells());
        ASSERT_EQ(CellsOf(unshown), frozen) << "round " << round << " step " << step << ": " << what
                                            << " wrote a cell after the drop";
      }
    }
    EXPECT_TRUE(shown.KeepsCells());
  }
}

TEST_F(ScreenModelTest, ScrollsKeepWhatIsBesideANarrowedWindow) {
  ScreenModel model;
  PlainScreen plain;
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      Cell cell{uint8_t('A' + (col + row) % 26), uint8_t(row)};
      model.WriteCell(col, row, cell);
      plain.At(col, row) = cell;
    }
  model.Window(11, 5, 70, 20);
  plain.Window(11, 5, 70, 20);
  model.SetAttr(0x1E);
  plain.attr = 0x1E;
  // Each line wider than the window, so every row wraps and the window
  // scrolls many times over, in a colour the blanked rows must take.
  const std::string line(150, '#');
  for (int i = 0; i < 40; ++i) {
    model.PutText(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    model.PutChar(13);
    model.PutChar(10);
    for (char c : line) plain.PutChar(uint8_t(c));
    plain.PutChar(13);
    plain.PutChar(10);
  }
  EXPECT_EQ(ModelState(model), PlainState(plain));
  EXPECT_EQ(model.ReadCell(10, 12).Char, 'A' + (10 + 12) % 26);
  EXPECT_EQ(model.ReadCell(71, 12).Char, 'A' + (71 + 12) % 26);
  EXPECT_EQ(model.ReadCell(11, 20).Attr, 0x1E);
}

}  // namespace
}  // namespace slangor::testing

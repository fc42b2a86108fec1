/*
 * Lays the element map out in a grid control. AddRows cuts the slots, drives and IE ports into
 * rows of kMapGridColumns elements, each captioned with its number range. ShowMapGrid then sizes
 * the grid, writes the column offsets, and fills and colours the cell of each element.
 */
#include "library/MapGrid.h"

#include <string>

#include "platform/Format.h"

namespace library {
namespace {

using platform::Format;

constexpr int kCellWidth = 48;
constexpr int kCaptionWidth = 96;
constexpr int kRowHeight = 20;

// One grid row: `elements` points at the whole array, and `first` and `count` pick out the row's
// part of it.
struct GridRow {
  std::string caption;
  const MapElement* elements;
  size_t first;  // index of the row's first element
  size_t count;
  bool slots;    // slots name their discs by the slot letter rule
};

char LetterOf(const MapElement& e, bool slots) {
  return slots ? SlotLetter(e.media) : DriveLetter(e.media);
}

MapCellColors ColorsOf(const MapElement& e, bool slots) {
  // Any non-slot element with `except` set, IE ports included, gets the trouble colours whatever
  // it holds.
  if (!slots && e.except) return kDriveTroubleCell;
  if (!e.Full()) return kEmptyCell;
  return LetterOf(e, slots) == 'V' ? kVxoCell : kMoCell;
}

void AddRows(std::vector<GridRow>& rows, const char* name, const MapElement* elements,
             size_t count, bool slots) {
  // 25 slots give "Slots 1-10", "Slots 11-20" and "Slots 21-25"; a count of zero adds no row.
  for (size_t first = 0; first < count; first += kMapGridColumns) {
    const size_t n = std::min<size_t>(kMapGridColumns, count - first);
    rows.push_back({Format("%s %zu-%zu", name, first + 1, first + n), elements, first, n, slots});
  }
}

}  // namespace

void ShowMapGrid(ui::Control& grid, const ElementMap& map) {
  std::vector<GridRow> rows;
  AddRows(rows, "Slots", map.slots.data(), map.numSlots, true);
  AddRows(rows, "Drives", map.drives.data(), map.numDrives, false);
  AddRows(rows, "MBoxs", map.iePorts.data(), map.numIePorts, false);
  grid.ClearCells();
  grid.SetColCount(kMapGridColumns + 1);
  grid.SetRowCount(static_cast<int>(rows.size()) + 1);
  grid.SetFixed(1, 1);
  grid.SetDefaultColWidth(kCellWidth);
  grid.SetColWidth(0, kCaptionWidth);
  grid.SetRowHeight(kRowHeight);
  // Row 0 holds the offsets "+0" to "+9": in row "Slots 11-20", column "+3" is slot 14.
  for (int col = 1; col <= kMapGridColumns; ++col) grid.SetCell(col, 0, Format("+%d", col - 1));
  for (size_t r = 0; r < rows.size(); ++r) {
    const GridRow& row = rows[r];
    const int gridRow = static_cast<int>(r) + 1;
    grid.SetCell(0, gridRow, row.caption);
    for (size_t i = 0; i < row.count; ++i) {
      const size_t index = row.first + i;
      const MapElement& e = row.elements[index];
      const int col = static_cast<int>(i) + 1;
      // Slot 23 holding media 1 reads "023V", and an empty drive 4 reads "04". Cells past a short
      // last row keep what ClearCells left.
      std::string text = Format(row.slots ? "%03zu" : "%02zu", index + 1);
      if (e.Full()) text += LetterOf(e, row.slots);
      grid.SetCell(col, gridRow, text);
      const MapCellColors c = ColorsOf(e, row.slots);
      grid.SetCellColors(col, gridRow, c.font, c.back);
    }
  }
}

}  // namespace library

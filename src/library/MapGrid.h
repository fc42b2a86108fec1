#pragma once
// The library map as a grid of cells: one row per ten slots, then the drives
// and the IE ports, each cell the element's number and, when full, the letter
// of its disc, coloured by what it holds.

#include "library/ElementMap.h"
#include "ui/Control.h"

namespace library {

inline constexpr int kMapGridColumns = 10;  // elements per row, after the row's caption

// Cell colours (font, background) by content.
struct MapCellColors {
  ui::Color font;
  ui::Color back;
};
inline constexpr MapCellColors kEmptyCell{ui::kGray, ui::kWindow};
inline constexpr MapCellColors kVxoCell{ui::kBlack, ui::kAqua};
inline constexpr MapCellColors kMoCell{ui::kBlack, ui::kYellow};
// A drive element the library reports in trouble (Except set).
inline constexpr MapCellColors kDriveTroubleCell{ui::kWhite, ui::kRed};

// The letter of a full element's disc: slots show "V" only for media type 1,
// drives and IE ports show "M" only for media type 0.
inline char SlotLetter(uint8_t media) { return media == 1 ? 'V' : 'M'; }
inline char DriveLetter(uint8_t media) { return media == 0 ? 'M' : 'V'; }

// Sizes the grid to the map and fills every cell.
void ShowMapGrid(ui::Control& grid, const ElementMap& map);

}  // namespace library

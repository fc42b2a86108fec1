/*
 * Shows the first 256 bytes of AppState's displayed sense buffer as a 16 x 16 hex grid.
 * FillHexHeaders writes the offset headers, and FormShow fills the cells again each time the form
 * is shown.
 */
#include "app/Scsisenselong.h"

#include <cstdio>

#include "platform/BigEndian.h"

namespace app {
namespace {

constexpr int kGridCells = 17;
constexpr int kCellPixels = 18;

}  // namespace

// The row headers give the high nibble of an offset and the column headers the low one.
void FillHexHeaders(ui::Control& grid) {
  char text[8];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(text, sizeof text, "%02x", i);
    grid.SetCell(i + 1, 0, text);
    std::snprintf(text, sizeof text, "%02x", i * 16);
    grid.SetCell(0, i + 1, text);
  }
}

TSCSISenseDataLongForm::TSCSISenseDataLongForm(AppState& state)
    : ui::Form(state.Application(), "TSCSISenseDataLongForm", "SCSI Sense Data - Long"),
      SenseGrid(Add(ui::ControlKind::Grid, "SenseGrid", "", {.row = 0})),
      OkButton(Add(ui::ControlKind::Button, "OkButton", "OK", {.row = 1})),
      state_(state) {
  SenseGrid.SetColCount(kGridCells);
  SenseGrid.SetRowCount(kGridCells);
  SenseGrid.SetFixed(1, 1);
  SenseGrid.SetDefaultColWidth(kCellPixels);
  SenseGrid.SetRowHeight(kCellPixels);
  OkButton.OnClick = [this] {
    SetModalResult(ui::ModalResult::Ok);
    if (Showing()) Close();
  };
}

void TSCSISenseDataLongForm::FormShow() {
  FillHexHeaders(SenseGrid);
  const device::SenseBuffer sense = state_.DisplayedSense();
  const platform::ByteReader r(sense.data(), sense.size());
  char text[8];
  for (int row = 1; row < kGridCells; ++row) {
    for (int col = 1; col < kGridCells; ++col) {
      // Cell (col, row) holds byte (row - 1) * 16 + (col - 1), so row 3, column 5 is offset 0x24,
      // under headers "20" and "04".
      const size_t at = static_cast<size_t>((row - 1) * 16 + (col - 1));
      std::snprintf(text, sizeof text, "%02x", r.u8(at));
      SenseGrid.SetCell(col, row, text);
    }
  }
  SetActiveControl(&OkButton);
}

}  // namespace app

#pragma once
// The long sense data dialog: the first 256 bytes of the shared sense buffer
// as a 16 x 16 hex grid with offset headers.

#include "app/AppState.h"
#include "ui/Form.h"

namespace app {

// Writes the headers of a 17 x 17 byte grid: "%02x" of 0..15 in columns
// 1..16 of row 0 and of 00h, 10h ... F0h in rows 1..16 of column 0. Used by
// the sense and buffer views.
void FillHexHeaders(ui::Control& grid);

class TSCSISenseDataLongForm : public ui::Form {
 public:
  explicit TSCSISenseDataLongForm(AppState& state);

  ui::Control& SenseGrid;
  ui::Control& OkButton;

  void FormShow() override;

 private:
  AppState& state_;
};

}  // namespace app

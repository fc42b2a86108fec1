#pragma once
// "Library Functional Test": qualifies a library with its drives. Opening the
// dialog finds the drives and the bus each sits on (LibDiscovery.h) and shows
// them in the grid, one column per drive element. Start runs LibFunTest
// (LibFunTest.h): discs left in pickers and drives are put away, every drive
// is identified, then a VXO and an MO sequence each bring a test disc in
// through the IE port, give every drive of that kind a basic performance run
// and exercise the library for a number of cycles and minutes. The run's
// lines go to "FUN_<library serial>.Log" in the data folder.

#include <array>
#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "app/DialogCommand.h"
#include "app/WorkerDialog.h"
#include "library/LibDiscovery.h"
#include "ui/Control.h"

namespace library {

// Rows of the drive grid.
enum FunGridRow : int {
  kRowSerial = 0,   // "Drive SN:"
  kRowType = 1,     // "Type: "
  kRowId = 2,       // "SCSI ID: "
  kRowBarcode = 3,  // "Barcode:"
  kRowStatus = 4,   // "Status:"
  kRowState = 5,    // "State:"
  kGridRows = 7,    // and the empty row the selection rests on
};

class TLibFunForm : public app::WorkerDialog {
 public:
  explicit TLibFunForm(app::AppState& state);
  ~TLibFunForm() override;

  ui::Control& LibSerialNoST;
  ui::Control& LogFileEdit;
  ui::Control& StatusST;
  std::array<ui::Control*, kDriveColumns> UseDriveCB{};  // UseDrive0CB .. UseDrive11CB
  std::array<ui::Control*, kDriveColumns> HANEdit{};     // HAN0Edit .. HAN11Edit
  ui::Control& StatGrid;
  ui::Control& VXOdrivesST;
  ui::Control& MOdrivesST;
  ui::Control& NumSlotsST;
  ui::Control& FullSlotsST;
  ui::Control& VXOdiscsST;
  ui::Control& MOdiscsST;
  ui::Control& MoveCntST;
  ui::Control& RecErrST;
  ui::Control& CyclesEdit;
  ui::Control& MinutesEdit;
  ui::Control& CycleST;
  ui::Control& MinST;
  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ExitButton;

  // The grid cell of a drive column (the grid's first column holds the row
  // captions).
  static int GridColumn(size_t column) { return static_cast<int>(column) + 1; }
  void Cell(size_t column, int row, const std::string& text) {
    StatGrid.SetCell(GridColumn(column), row, text);
  }
  std::string CellText(size_t column, int row) const {
    return StatGrid.Cell(GridColumn(column), row);
  }

  using WorkerDialog::Aborted;
  using WorkerDialog::Ask;
  using WorkerDialog::Post;
  using WorkerDialog::SetResult;
  using WorkerDialog::Sleep;
  using WorkerDialog::Tell;

 protected:
  void FormShow() override;
  void Run(app::RunScope& run) override;

 private:
  class Opening;
  void BindDriveControls();
};

void RegisterLibFunDialog(app::AppState& state);
void AddLibFunCommand(app::CommandCatalog& catalog);

}  // namespace library

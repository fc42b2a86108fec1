#pragma once
// Device selection: the interface (SPTI or ASPI) and the host adapter,
// target id and LUN every later command goes to, with a table of the targets
// found on each host adapter's bus and bus rescans.
//
// Clicking a device in the table or a radio button changes the program's
// selection at once; "Save && E&xit" takes the three fields; "&Cancel" puts
// back what was selected when the dialog was shown.

#include <string>

#include "app/AppState.h"
#include "ui/Form.h"

namespace app {

class TSCSIBusDevicesForm : public ui::Form {
 public:
  explicit TSCSIBusDevicesForm(AppState& state);

  ui::Control& InterfaceGroup;
  ui::Control& SPTI_RB;
  ui::Control& ASPI_RB;
  ui::Control& IdsGroup;
  ui::Control& HAEdit;
  ui::Control& HAUD;
  ui::Control& SCSIEdit;
  ui::Control& SCSIUD;
  ui::Control& LUNEdit;
  ui::Control& LUNUD;
  ui::Control& SCSIBusDevicesGrid;
  ui::Control& Status_ST;
  ui::Control& ScanCurButton;
  ui::Control& CancelButton;
  ui::Control& ExitButton;
  ui::Control& RescanButton;

  void FormShow() override;
  void SPTI_RBClick();
  void ASPI_RBClick();
  void HAEditChange();
  void SCSIEditChange();
  void LUNEditChange();
  bool SCSIBusDevicesGridSelectCell(int col, int row);
  void ScanCurButtonClick();
  void RescanButtonClick();
  void CancelButtonClick();
  void ExitButtonClick();

 private:
  void FillGrid();
  void FillSptiGrid();
  void FillAspiGrid();
  void UpdateStatusLine();

  AppState& state_;
  device::DeviceAddress saved_{};
  bool savedSpti_ = true;
};

}  // namespace app

#pragma once
// The drive BP, clean and OPC check: records how a cleaning changes a VXO
// drive's laser power calibration. The drive writes (an unattended basic
// performance run, or one block), its OPC value is read from log page 38h,
// the operator cleans the drive, the drive writes again and the value is read
// a second time. The values go to the dialog, a per-drive log and the
// cumulative record file "OPC_Clean.Txt".

#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "app/DialogCommand.h"
#include "app/WorkerDialog.h"
#include "ui/Control.h"

namespace drivetests {

// The OPC value of a page 38h text: the hexadecimal number after the first
// 'x' of the last line that holds "OpcAdj Power". Lines end after a line
// feed or after 81 bytes; their last two bytes (the line end) are dropped.
// A line whose text after the 'x' is not a hexadecimal number does not
// count. False when no line counts.
bool ParseOpcValue(const std::string& text, int& raw);

// The name of a drive's folder in the OPC folder: letters, digits, '-' and
// '_' of the serial number stay, any other byte becomes '%' and its two hex
// digits ("AB/1" is "AB%2F1"), so the folder stays inside the OPC folder and
// no two serials share one. A drive without a serial gets "%".
std::string DriveFolderName(const std::string& serial);

class TOPCForm : public app::WorkerDialog {
 public:
  explicit TOPCForm(app::AppState& state);
  ~TOPCForm() override;

  ui::Control& DriveSNST;
  ui::Control& LBAEdit;
  ui::Control& DoBPCB;
  ui::Control& OPCPanel;
  ui::Control& OpcAdjLabel;
  ui::Control& RawLabel;
  ui::Control& MwLabel;
  ui::Control& BeforeLabel;
  ui::Control& BeforeST;
  ui::Control& MwBeforeST;
  ui::Control& AfterLabel;
  ui::Control& AfterST;
  ui::Control& MwAfterST;
  ui::Control& StartButton;
  ui::Control& ExitButton;
  ui::Control& OPCStatus;

  using WorkerDialog::SetResult;

 protected:
  void FormShow() override;
  bool PrepareRun() override;
  void Run(app::RunScope& run) override;

 private:
  friend class OPCTest;
  int lbaPercent_ = 95;
  bool doBp_ = true;
};

void RegisterOpcDialog(app::AppState& state);
void AddOpcCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

#pragma once
// "Clean & Get drive OPC": the drive BP, clean and OPC check on every VXO
// drive of a library, the library moving one BP test disc and one cleaning
// disc between its IE port, its two pickers and the drives. Opening the
// dialog finds the library's VXO drives and the bus each sits on; a run
// (LibOPCTest) clears discs left in pickers and drives, identifies the
// drives, checks them one after the other and ends with a summary. The
// cleaning disc waits in picker 0 between uses, the BP disc in picker 1;
// both go back to the IE port at the end.
//
// Files, all in the OPC folder: the run log "LBPC_<library serial>.log",
// the record file "LOPC_Clean.Txt", the page 38h text "P38_OPC.log" and a
// folder per drive (its serial) with the drive's log, its saved log pages
// and its basic performance run's files.

#include <array>
#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "app/DialogCommand.h"
#include "app/WorkerDialog.h"
#include "library/LibDiscovery.h"
#include "ui/Control.h"

namespace app {
class TInformationDLG;
}

namespace library {

// Grid rows of the dialog.
enum OpcGridRow { kOpcRowSerial = 0, kOpcRowOpc = 1, kOpcRowStatus = 2, kOpcRowState = 3 };

class TLibGetOPCForm : public app::WorkerDialog, private DiscoveryObserver {
 public:
  explicit TLibGetOPCForm(app::AppState& state);
  ~TLibGetOPCForm() override;

  ui::Control& LibSerialNoST;
  ui::Control& StatusST;
  std::array<ui::Control*, kDriveColumns> UseDriveCB{};
  std::array<ui::Control*, kDriveColumns> HAEdit{};
  ui::Control& StatGrid;
  ui::Control& NumDrivesST;
  ui::Control& NumTestedST;
  ui::Control& NumFailedST;
  ui::Control& InhBPCB;
  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ExitButton;

  // The per-drive figures of the last run (vxo --json) go through SetResult.
  using WorkerDialog::SetResult;

 protected:
  void FormShow() override;
  bool PrepareRun() override;
  void Run(app::RunScope& run) override;

 private:
  friend class LibOPCTest;
  void Status(const std::string& text) override { StatusST.SetText(text); }
  bool Wait(uint64_t ms) override;
  StatusCode Discover(app::TInformationDLG& info, void* buffer, uint32_t size, int& drives,
                      std::string& failure);
  void ShowIdle(const device::DeviceAddress& library);
  bool ShowDrive(size_t c, const DriveDescriptor& d, const device::DeviceAddress& library);

  // What Start read from the columns.
  std::array<bool, kDriveColumns> use_{};
  std::array<uint8_t, kDriveColumns> hostAdapter_{};
  bool inhibitBp_ = false;
};

void RegisterLibOpcDialog(app::AppState& state);
void AddLibOpcCommand(app::CommandCatalog& catalog);

}  // namespace library

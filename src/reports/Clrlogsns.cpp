/*
 * Clears the log pages of the drive at the selected address. The user picks VXO or MO and presses
 * Start, which runs a ClrLogSns on this dialog. Its Execute sends the clear sequence for that
 * drive type and reports the outcome. PrepareRun saves the radio choice in vxo_, and Execute reads
 * it through friendship with the form.
 */
#include "reports/Clrlogsns.h"

#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"

namespace reports {

TClrLogSnsForm::TClrLogSnsForm(app::AppState& state)
    : AddressedDialog(state, "TClrLogSnsForm", "Clear Drive Log Sense", 1),
      GroupBox1(Add(ui::ControlKind::Group, "GroupBox1", "Drive Type", {.row = 0, .colSpan = 3})),
      VXORB(Add(ui::ControlKind::RadioButton, "VXORB", "VXO", {.parent = "GroupBox1"})),
      MORB(Add(ui::ControlKind::RadioButton, "MORB", "MO", {.parent = "GroupBox1", .col = 1})),
      StatusST((Add(ui::ControlKind::Label, "", "Status:", {.row = 3}),
                Add(ui::ControlKind::StaticText, "StatusST", "Select Drive For Report",
                    {.row = 3, .col = 1, .colSpan = 3, .width = 200}))),
      StartButton(app::AddRunButton(*this, app::RunButton::Start, 4)),
      ExitButton(app::AddRunButton(*this, app::RunButton::Exit, 4, 1)) {
  // VXO starts checked, which matches vxo_'s default, so a run with no click clears a VXO drive.
  VXORB.SetChecked(true);
  SetRunControls(&StartButton, nullptr, &ExitButton, &StatusST);
}

TClrLogSnsForm::~TClrLogSnsForm() { EndRuns(); }

void TClrLogSnsForm::FormShow() {
  ShowSelectedAddress();
  StatusST.SetText("Select VXO Drive");
}

bool TClrLogSnsForm::PrepareRun() {
  // Read before the base class prepares the run, so the choice at Start governs the run: Execute
  // reads vxo_, not the radio button.
  vxo_ = VXORB.Checked();
  return AddressedDialog::PrepareRun();
}

void TClrLogSnsForm::Run(app::RunScope& run) { ClrLogSns(*this).Execute(run); }

void ClrLogSns::Execute(app::RunScope& run) {
  app::AppState& state = run.State();
  const device::DeviceAddress a = run.Address();
  form_.Status("Clearing Log Sense");
  const device::StatusCode status =
      form_.vxo_ ? commands::ClearDriveLogs(state.DriveSet(), a.hostAdapter, a.target, a.lun,
                                            run.Sense())
                 : commands::ClearMoLogs(state.MoSet(), a.hostAdapter, a.target, a.lun,
                                         run.Sense());
  // Any non-zero code goes to Post; only zero shows the cleared message.
  if (status != 0) {
    form_.Post(run, status);
  } else {
    form_.Status("Drive Log Sense Cleared");
  }
}

}  // namespace reports

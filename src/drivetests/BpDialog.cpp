/*
 * Builds the layout shared by the basic performance dialogs and handles their reset, run state and
 * the questions the sub-tests ask. AddControls adds every control in tab order and packs the
 * references into BpControls. The constructor stores that struct before the dialog's named
 * reference members bind to it. ResetForm and ShowIdle bracket the showing of the form. PrepareRun
 * copies the field values the run reads, and ContinueOnError and CompareQuestion are the prompts
 * the run raises.
 */
#include "drivetests/BpDialog.h"

#include "app/DialogKit.h"
#include "app/StatusMessages.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

using ui::ControlKind;

constexpr const char* kNotExecuted = "Has Not Executed ";
constexpr const char* kBlank = "   ";
// The width of a line that spans two columns: result and limit lines, and the log file field.
constexpr int kWideLine = 420;

// In the order of SubTest.
constexpr SubTestNames kRowNames[kSubTests] = {
    {"Start/Stop Test:", "StartStopST", "StartStopResultST", "SSLimitST"},
    {"Seek Test:", "SeekST", "SeekResultST", "SkLimitST"},
    {"Initial Read Test:", "InitReadST", "InitReadResultST", "IRLimitST"},
    {"Write Test:", "WriteST", "WriteResultST", "WtLimitST"},
    {"Read Written Test:", "WtReadST", "WtReadResultST", "FRLimitST"},
};

ui::Control& AddLine(ui::Form& form, const char* name, int row) {
  return form.Add(ControlKind::StaticText, name, "",
                  {.row = row, .col = 2, .colSpan = 2, .width = kWideLine});
}

// The table of sub-tests from `row`: its heading, then one row each.
std::array<SubTestRow, kSubTests> AddSubTestTable(ui::Form& form, int row, bool limitLines) {
  form.Add(ControlKind::Label, "", "TEST NAME", {.row = row});
  form.Add(ControlKind::Label, "", "STATUS", {.row = row, .col = 1});
  form.Add(ControlKind::Label, "", "RESULT", {.row = row, .col = 2});
  // With limit lines each sub-test takes two grid rows: from row 2 the rows land at 3, 5, 7, 9 and
  // 11, each with its limit line under it.
  const int step = limitLines ? 2 : 1;
  auto at = [&](size_t i) {
    return AddSubTestRow(form, kRowNames[i], row + 1 + static_cast<int>(i) * step, limitLines);
  };
  // A braced list evaluates its elements left to right, so the rows are added in SubTest order and
  // keep the tab order.
  return {at(0), at(1), at(2), at(3), at(4)};
}

BpControls AddControls(ui::Form& form, const BpLayout& layout) {
  using app::AddLabelled;
  ui::Control& drive =
      AddLabelled(form, layout.drive.caption, ControlKind::Edit, layout.drive.name, "", 0);
  ui::Control& disc =
      AddLabelled(form, layout.disc.caption, ControlKind::Edit, layout.disc.name, "", 0, 2);
  ui::Control& logFile =
      AddLabelled(form, "Log File:", ControlKind::Edit, "LogFileEdit", "", 1, 0, kWideLine, 3);
  const std::array<SubTestRow, kSubTests> rows = AddSubTestTable(form, 2, layout.limitLines);
  // The first free row under the table: 3 + 5 × 2 = 13 with limit lines (the last limit line is at
  // 12), or 3 + 5 = 8 without.
  int row = 3 + static_cast<int>(kSubTests) * (layout.limitLines ? 2 : 1);
  ui::Control& activeTest = AddLabelled(form, "Active Test: ", ControlKind::StaticText,
                                        "ActiveTestST", "", row++, 0, 0, 3);
  ui::Control& status = AddLabelled(form, "Current Status: ", ControlKind::StaticText, "StatusST",
                                    "", row++, 0, 0, 3);
  ui::Control& useCount =
      AddLabelled(form, "Media Use Count:", ControlKind::StaticText, "UseCountST", "", row);
  ui::Control& mapBands = form.Add(ControlKind::CheckBox, "MapBandsCB", "Map each bands Retries",
                                   {.row = row++, .col = 2, .colSpan = 2});
  ui::Control& progress =
      AddLabelled(form, "Percent of Current Test Completed", ControlKind::ProgressBar,
                  "TestProgressBar", "", row++, 0, 0, 3);
  // The buttons end at the last column.
  const int first = layout.extraButton.name ? 0 : 1;
  // With no extra button, Start and Abort sit in columns 1 and 2. With one, they move to 0 and 1
  // and the extra button takes 2. Exit is always in column 3.
  ui::Control& start = app::AddRunButton(form, app::RunButton::Start, row, first);
  ui::Control& abort = app::AddRunButton(form, app::RunButton::Abort, row, first + 1);
  ui::Control* extra = layout.extraButton.name
                           ? &form.Add(ControlKind::Button, layout.extraButton.name,
                                       layout.extraButton.caption, {.row = row, .col = 2})
                           : nullptr;
  ui::Control& exit = app::AddRunButton(form, app::RunButton::Exit, row, 3);
  // The order must follow BpControls' members, since the struct is brace-initialised.
  return {drive,    disc,     logFile, rows,  activeTest, status, useCount,
          mapBands, progress, start,   abort, extra,      exit};
}

}  // namespace

SubTestRow AddSubTestRow(ui::Form& form, const SubTestNames& names, int row, bool limitLine) {
  ui::Control& status =
      app::AddLabelled(form, names.caption, ControlKind::StaticText, names.status, "", row);
  ui::Control& result = AddLine(form, names.result, row);
  // The limit line goes one grid row under the result line, in the same columns.
  return {status, result, limitLine ? &AddLine(form, names.limit, row + 1) : nullptr};
}

BpDialog::BpDialog(app::AppState& state, std::string className, std::string caption,
                   const BpLayout& layout)
    : WorkerDialog(state, std::move(className), std::move(caption)),
      controls_(AddControls(*this, layout)) {
  // No abort control goes to the base. Abort sets this test's own request instead, so that it ends
  // only the running sub-test.
  SetRunControls(&StartButton, nullptr, &ExitButton, &StatusST);
  AbortButton.OnClick = [this] { AbortRequest(); };
}

void BpDialog::ResetRows() {
  for (const SubTestRow& row : controls_.rows) {
    row.status.SetText(kNotExecuted);
    row.result.SetText(kBlank);
    if (row.limit) row.limit->SetText(kBlank);
  }
}

void BpDialog::ResetForm() {
  ResetRows();
  UseCountST.SetText(kBlank);
  ActiveTestST.SetText(kBlank);
  TestProgressBar.SetRange(0, 100);
  TestProgressBar.SetPosition(0);
  StartButton.SetEnabled(true);
  ExitButton.SetEnabled(true);
  AbortButton.SetEnabled(false);
}

void BpDialog::ShowIdle() {
  StatusST.SetText("Idle");
  // An unattended run, flagged by bpRunFlag reading 1, starts as soon as the form shows.
  if (State().bpRunFlag.load() == 1) StartAutoRun();
}

bool BpDialog::PrepareRun() {
  // The values are copied before the run; the run reads them through RunLogFile and MapBands, not
  // from the controls.
  logFile_ = LogFileEdit.Text();
  mapBands_ = MapBandsCB.Checked();
  // Nothing here refuses a run.
  return true;
}

void BpDialog::EnterRunState() {
  // The base handles its run controls first; Abort is enabled only while a run is going on.
  WorkerDialog::EnterRunState();
  AbortButton.SetEnabled(true);
}

void BpDialog::LeaveRunState() {
  WorkerDialog::LeaveRunState();
  AbortButton.SetEnabled(false);
}

bool BpDialog::ContinueOnError() {
  // Only a Yes answer continues; any other answer stops.
  return Ask(app::Prompt::ContinueAfterError, " Continue on Error ? ",
             " Do you want to Continue the Test ? ", true) == ui::ModalResult::Yes;
}

// Its signature matches BlockCheck::Question, so a read sub-test can hand it to BlockCheck::Check.
StatusCode BpDialog::CompareQuestion(const char* message, uint32_t expected, uint32_t received,
                                     uint32_t lba, uint32_t byteOffset) {
  app::AppState& s = State();
  Status("%s", message);
  // For example, lba 1000 at byte 24 gives "Data Compare Error  LBA=1000,  Byte=24,
  // Exp=0x12345678,  Rec=0x12345679".
  const std::string text = platform::Format(
      "%s  LBA=%lu,  Byte=%lu,  Exp=0x%08x,  Rec=0x%08x", message, static_cast<unsigned long>(lba),
      static_cast<unsigned long>(byteOffset), expected, received);
  s.LogEventHeader();
  s.AppendRunLog("\r\n" + text + "\r\n");
  // Any answer but Yes returns kReadMiscompare, which makes BlockCheck::Check stop at this block.
  if (Ask(app::Prompt::CompareError, text, " Want to Continue ?", true) != ui::ModalResult::Yes)
    return app::kReadMiscompare;
  Status("Continuing Read");
  return 0;
}

}  // namespace drivetests

#pragma once
// The base of the VXO and MO basic performance dialogs: the controls both
// show (the log file, one row per sub-test, the step line, the status line,
// the use count, "Map each bands Retries", the bar and the run buttons), the
// test's abort request and its two questions.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "app/WorkerDialog.h"
#include "ui/Control.h"

namespace drivetests {

using device::StatusCode;

// The five sub-tests in the order of a run and of the dialogs' rows.
enum class SubTest { StartStop, Seek, InitialRead, Write, Read };
constexpr size_t kSubTests = 5;

// The controls of one sub-test: its status ("Has Not Executed ",
// "Running", "PASSES" ...), its result line and, on the VXO dialog, the
// limit line under it.
struct SubTestRow {
  ui::Control& status;
  ui::Control& result;
  ui::Control* limit;
};

// The names of a sub-test's controls and the caption of its row.
struct SubTestNames {
  const char* caption;
  const char* status;
  const char* result;
  const char* limit;
};

// Adds one sub-test's row at `row`: caption, status and result line, and
// with limitLine the limit line under the result in the next row.
SubTestRow AddSubTestRow(ui::Form& form, const SubTestNames& names, int row, bool limitLine);

// A labelled field or a button of a dialog's own.
struct BpField {
  const char* caption = nullptr;
  const char* name = nullptr;
};

// What the two dialogs lay out differently.
struct BpLayout {
  BpField drive;        // the first row: the drive's field (caption, name) ...
  BpField disc;         // ... and the disc's
  bool limitLines;      // a limit line under each sub-test's result line
  BpField extraButton;  // a button between Abort and Exit (text, name), if any
};

// The controls of both dialogs, in their tab order.
struct BpControls {
  ui::Control& drive;
  ui::Control& disc;
  ui::Control& logFile;
  std::array<SubTestRow, kSubTests> rows;
  ui::Control& activeTest;
  ui::Control& status;
  ui::Control& useCount;
  ui::Control& mapBands;
  ui::Control& progress;
  ui::Control& start;
  ui::Control& abort;
  ui::Control* extraButton;
  ui::Control& exit;
};

// The abort request is the test's own: Abort sets it, the sub-tests poll it
// and each clears it when it ends, so an abort ends only the running
// sub-test and the run goes on to the continue question. A dialog going
// away (the run cancelled) counts as a request no clear takes back.
class BpDialog : public app::WorkerDialog {
 public:
  BpDialog(app::AppState& state, std::string className, std::string caption,
           const BpLayout& layout);

 private:
  const BpControls controls_;  // first: the controls are added in this order

 public:
  ui::Control& LogFileEdit = controls_.logFile;
  ui::Control& StartStopST = Row(SubTest::StartStop).status;
  ui::Control& StartStopResultST = Row(SubTest::StartStop).result;
  ui::Control& SeekST = Row(SubTest::Seek).status;
  ui::Control& SeekResultST = Row(SubTest::Seek).result;
  ui::Control& InitReadST = Row(SubTest::InitialRead).status;
  ui::Control& InitReadResultST = Row(SubTest::InitialRead).result;
  ui::Control& WriteST = Row(SubTest::Write).status;
  ui::Control& WriteResultST = Row(SubTest::Write).result;
  ui::Control& WtReadST = Row(SubTest::Read).status;
  ui::Control& WtReadResultST = Row(SubTest::Read).result;
  ui::Control& ActiveTestST = controls_.activeTest;
  ui::Control& StatusST = controls_.status;
  ui::Control& UseCountST = controls_.useCount;
  ui::Control& MapBandsCB = controls_.mapBands;
  ui::Control& TestProgressBar = controls_.progress;
  ui::Control& StartButton = controls_.start;
  ui::Control& AbortButton = controls_.abort;
  ui::Control& ExitButton = controls_.exit;

  const SubTestRow& Row(SubTest which) const { return controls_.rows[static_cast<size_t>(which)]; }

  void AbortRequest() { abort_.store(true); }
  bool AbortRequested() const { return abort_.load() || Cancelled(); }
  void ClearAbort() { abort_.store(false); }

  // " Continue on Error ? ": true for Yes.
  bool ContinueOnError();
  // The compare question: the status line shows the message, the run log
  // gets an event header and the line; 0 to go on, 0x800B to stop.
  StatusCode CompareQuestion(const char* message, uint32_t expected, uint32_t received,
                             uint32_t lba, uint32_t byteOffset);

  // What the run takes from the dialog's fields.
  const std::string& RunLogFile() const { return logFile_; }
  bool MapBands() const { return mapBands_; }

  // Every sub-test "Has Not Executed ", its result and limit lines blank.
  void ResetRows();

  using WorkerDialog::AutoRunning;
  using WorkerDialog::CloseFromRun;
  using WorkerDialog::Post;
  using WorkerDialog::SetResult;
  using WorkerDialog::Sleep;
  using WorkerDialog::Status;

 protected:
  const BpControls& SharedControls() const { return controls_; }
  // FormShow's start: the rows reset, the use count and step line blank,
  // the bar at 0 of 100, Start and Exit enabled, Abort disabled.
  void ResetForm();
  // FormShow's end: "Idle", and an unattended run starts at once.
  void ShowIdle();
  // The log file and "Map each bands Retries" for the run.
  bool PrepareRun() override;
  void EnterRunState() override;
  void LeaveRunState() override;

 private:
  std::atomic<bool> abort_{false};
  std::string logFile_;
  bool mapBands_ = false;
};

}  // namespace drivetests

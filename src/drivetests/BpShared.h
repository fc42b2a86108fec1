#pragma once
// What the VXO and MO basic performance tests share: the summary file and its
// date, the test block check of the read sub-tests, the run's abort request,
// the continue and compare questions, and the figures a run reports to
// scripts.

#include <atomic>
#include <functional>
#include <cstdint>
#include <ctime>
#include <string>

#include "app/AppState.h"
#include "app/WorkerDialog.h"

namespace drivetests {

using device::StatusCode;

// "Apr 26 16:55:07 2006": month abbreviation, day of month right-aligned in
// two characters, time and four-digit year, in local time (20 characters).
std::string SummaryDate(std::time_t t);
// "Apr 26 16:55": the same without seconds and year (12 characters).
std::string ShortDate(std::time_t t);

// "<Data>/BasicPerf.txt".
std::string SummaryFilePath(app::AppState& state);
// Appends line and CR LF at the end of the summary file (created if missing).
// 0, or 0x8000 when it cannot be written.
StatusCode AppendSummaryLine(app::AppState& state, const std::string& line);

// The first difference of a block's words with the pattern block's, from
// byte offset `from` up to the last whole 32-bit word of the block: its
// offset, or -1 when they are equal. Words are compared big-endian.
long FirstDifference(const uint8_t* block, const uint8_t* pattern, uint32_t blockLength,
                     uint32_t from);
// The big-endian 32-bit word at offset.
uint32_t WordAt(const uint8_t* p, uint32_t offset);

// A single-precision figure as the shortest decimal that reads back as it
// (5.2f is 5.2, not 5.199999809265137), for the figures scripts read.
double FloatFigure(float value);

// The base of the VXO and MO basic performance dialogs: the abort request,
// the two questions and what the run hands the dialog.
//
// The abort request is the test's own: Abort sets it, the sub-tests poll it
// and each clears it when it ends, so an abort ends only the running sub-test
// and the run goes on to the continue question. A dialog going away (the run
// cancelled) counts as a request no clear takes back.
class BpDialog : public app::WorkerDialog {
 public:
  using WorkerDialog::WorkerDialog;

  void AbortRequest() { abort_.store(true); }
  bool AbortRequested() const { return abort_.load() || Cancelled(); }
  void ClearAbort() { abort_.store(false); }

  // " Continue on Error ? ": true for Yes.
  bool ContinueOnError();
  // The compare question: the status line shows the message, the run log
  // gets an event header and the line; 0 to go on, 0x800B to stop.
  StatusCode CompareQuestion(const char* message, uint32_t expected, uint32_t received,
                             uint32_t lba, uint32_t byteOffset);

  using WorkerDialog::AutoRunning;
  using WorkerDialog::CloseFromRun;
  using WorkerDialog::Post;
  using WorkerDialog::SetResult;
  using WorkerDialog::Sleep;
  using WorkerDialog::Status;

 protected:
  // Abort wired to the test's own request; Start, Exit and Abort switched by
  // the base.
  void SetBpControls(ui::Control& start, ui::Control& abort, ui::Control& exit,
                     ui::Control& status);
  void EnterRunState() override;
  void LeaveRunState() override;

 private:
  std::atomic<bool> abort_{false};
  ui::Control* abortButton_ = nullptr;
};

}  // namespace drivetests

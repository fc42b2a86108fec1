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
#include "ui/Control.h"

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
  // the base. activeTest and progress are the run's step line and bar.
  void SetBpControls(ui::Control& start, ui::Control& abort, ui::Control& exit,
                     ui::Control& status, ui::Control& activeTest, ui::Control& progress);
  void EnterRunState() override;
  void LeaveRunState() override;

 private:
  friend class BpRun;
  std::atomic<bool> abort_{false};
  ui::Control* abortButton_ = nullptr;
  ui::Control* activeTest_ = nullptr;
  ui::Control* progress_ = nullptr;
};

// What one run of either basic performance test keeps and does alike: the
// log, the step line and the bar, the summary line, the pattern block, the
// sub-tests' failures and verdicts, and the run's end.
class BpRun {
 protected:
  BpRun(BpDialog& dialog, app::RunScope& run);
  virtual ~BpRun() = default;

  // The drive's readiness (TEST UNIT READY) and capacity (last LBA and
  // block length into the fields below) through the drive's command set.
  virtual StatusCode TestUnitReady() = 0;
  virtual StatusCode Capacity() = 0;
  // A sub-test's set-up: TEST UNIT READY twice, READ CAPACITY, the band
  // spacing and the blocks per transfer. Failures show their text.
  StatusCode PrepareBands();

  void Log(const std::string& text);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Active(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void ProgressRange(int max);
  void Progress(int position);
  // The summary line becomes "line,piece" once its header exists.
  void AppendPiece(const std::string& piece);
  // The pattern block: the shared stream table initialised, stream 1
  // filled from its start and its state put back, so every run uses the
  // same pattern.
  void BuildPatternBlock(uint8_t* dst, uint32_t length);
  uint8_t SenseKey() const { return run_.Sense()[2] & 0x0F; }
  // Sense bytes 3-6, big-endian.
  uint32_t SenseInformation() const;
  // A start/stop or seek failure in the run sequence: shown, logged,
  // posted, recorded and asked about. True when the run goes on.
  bool SubTestFailed(StatusCode code, ui::Control& field, const char* abortedText,
                     const char* failsText);
  // The verdict of a write or read sub-test: a failure (the own failure
  // first) is recorded, shown and asked about, and Yes makes it 0.
  StatusCode Verdict(StatusCode status, StatusCode ownFailure, ui::Control& field,
                     const std::string& key, const char* failsText, const char* passesText,
                     const char* passesStatus);
  // The end of a run: the FAILS line, the summary line appended, the code
  // posted (a recorded failure was posted already: an event header), and in
  // auto-run the dialog closed, then waitMs more.
  void EndRun(StatusCode status, bool failsStatusLine, uint64_t autoRunWaitMs);

  BpDialog& dialog_;
  app::RunScope& run_;
  app::AppState& state_;
  device::DeviceAddress address_;

  std::string piece_;
  std::string summary_;
  bool summaryStarted_ = false;
  StatusCode recordedFailure_ = 0;
  uint16_t useCount_ = 0;
  uint16_t blocksPerTransfer_ = 0;
  uint32_t startWriteLba_ = 0;
  uint32_t bandLength_ = 0;
  uint32_t bandSpacing_ = 0;
  uint32_t lastLba_ = 0;
  uint32_t blockLength_ = 0;
  uint8_t* buffer_ = nullptr;
  uint32_t bufferSize_ = 0;
};

}  // namespace drivetests

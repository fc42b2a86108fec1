#pragma once
// The bus transfer rate of every optical drive of every host adapter: READ
// BUFFER of half a megabyte, twice per megabyte asked, timed per drive and
// shown in megabytes per second. No disc is touched.

#include <string>

#include "app/AppState.h"
#include "app/DialogKit.h"
#include "app/WorkerDialog.h"
#include "utilities/DriveScan.h"

namespace utilities {

// One READ BUFFER moves the whole measurement buffer.
inline constexpr uint32_t kRateBufferSize = 524288;
// The most megabytes one Start reads from each drive.
inline constexpr int kMaxRateMBytes = 1000;

// The rate cell: "%.3f MBpS" with megabytes / elapsed seconds; a time below
// the clock's millisecond shows the rate of 1 ms after ">" (at least that).
std::string RateText(int megabytes, uint64_t elapsedMs);

class TXfrRateForm;

class MeasureRates : public app::DialogRun<TXfrRateForm> {
 public:
  using DialogRun::DialogRun;
  void Execute(app::RunScope& run);

 private:
  // Reads one row's drive 2 x M times; false when it failed.
  bool MeasureRow(app::RunScope& run, int row, const DriveRow& drive);
};

class TXfrRateForm : public app::WorkerDialog {
 public:
  explicit TXfrRateForm(app::AppState& state);
  ~TXfrRateForm() override;

  ui::Control& StatGrid;
  ui::Control& StatusST;
  ui::Control& MBytesEdit;
  ui::Control& StartButton;
  ui::Control& ExitButton;

  const DriveTable& Drives() const { return drives_; }

 protected:
  void FormShow() override;
  bool PrepareRun() override;
  void Run(app::RunScope& run) override { MeasureRates(*this).Execute(run); }

 private:
  friend class MeasureRates;
  DriveTable drives_{};
  int megabytes_ = 0;
};

}  // namespace utilities

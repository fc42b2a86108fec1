#pragma once
// The MO basic performance test: an MO drive with a test disc runs the five
// sub-tests of the VXO test (start/stop, seek, initial read, write, read of
// the written data) with the MO command set, the drive's standard
// error-counter log pages, erase-before-write bands and its own limits. The
// summary line goes to the same "BasicPerf.txt".

#include <array>
#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "app/DialogCommand.h"
#include "commands/CommandHelpers.h"
#include "drivetests/BpShared.h"
#include "ui/Control.h"

namespace drivetests {

constexpr uint32_t kMoBufferSize = 0x80000;  // 524,288 bytes
constexpr int kMoStartStopCycles = 16;
constexpr uint32_t kMoSeeks = 600;
constexpr uint32_t kMoEraseLength = 50;

class TMOBPTestForm : public BpDialog {
 public:
  explicit TMOBPTestForm(app::AppState& state);
  ~TMOBPTestForm() override;

  ui::Control& DriveSNLabel;
  ui::Control& DriveSNEdit;
  ui::Control& MediaSNLabel;
  ui::Control& MediaSNEdit;
  ui::Control& LogFileLabel;
  ui::Control& LogFileEdit;
  ui::Control& TestNameLabel;
  ui::Control& StatusLabel;
  ui::Control& ResultLabel;
  ui::Control& StartStopLabel;
  ui::Control& StartStopST;
  ui::Control& StartStopResultST;
  ui::Control& SeekLabel;
  ui::Control& SeekST;
  ui::Control& SeekResultST;
  ui::Control& InitReadLabel;
  ui::Control& InitReadST;
  ui::Control& InitReadResultST;
  ui::Control& WriteLabel;
  ui::Control& WriteST;
  ui::Control& WriteResultST;
  ui::Control& WtReadLabel;
  ui::Control& WtReadST;
  ui::Control& WtReadResultST;
  ui::Control& ActiveTestLabel;
  ui::Control& ActiveTestST;
  ui::Control& CurrentStatusLabel;
  ui::Control& StatusST;
  ui::Control& UseCountLabel;
  ui::Control& UseCountST;
  ui::Control& MapBandsCB;
  ui::Control& ProgressLabel;
  ui::Control& TestProgressBar;
  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ShowBufferButton;
  ui::Control& ExitButton;

  void ShowBufferButtonClick();

 protected:
  void FormShow() override;
  bool PrepareRun() override;
  void Run(app::RunScope& run) override;

 private:
  std::string logFile_, driveSerial_, mediaSerial_;
  bool mapBands_ = false;
};

// One run of the MO test.
class MOBPTest final : public BpRun {
 public:
  MOBPTest(TMOBPTestForm& form, app::RunScope& run, std::string driveSerial,
           std::string mediaSerial, bool mapBands);
  void Run(const std::string& logFile);

  StatusCode MediaCheck(bool search);
  StatusCode StartStopTest();
  StatusCode SeekTest();
  StatusCode WriteTest();
  StatusCode ReadTest(bool initial);

  // The error-counter pages: 02h write, 03h read, 05h verify, 33h erase,
  // 34h blank.
  enum Page { kWritePage, kReadPage, kVerifyPage, kErasePage, kBlankPage, kPages };
  struct PageCounters {
    double retries = 0;    // parameter 0001h
    double processed = 0;  // parameter 0005h (bytes) x 2^-20
  };

 private:
  StatusCode TestUnitReady() override;
  StatusCode Capacity() override;
  // Pages 02h (write) or 03h (seek, read), then 05h, 33h and 34h.
  StatusCode ReadPages(bool write);
  void ClearPages(bool write);

  TMOBPTestForm& form_;
  commands::MoCommandSet& mo_;
  std::string driveSerial_, mediaSerial_;
  bool mapBands_;
  std::array<PageCounters, kPages> pages_{};
  bool lba0Test_ = false;
  commands::MoInquiryRecord inquiry_{};
};

void RegisterMoBasicPerformanceDialog(app::AppState& state);
void AddMoBasicPerformanceCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

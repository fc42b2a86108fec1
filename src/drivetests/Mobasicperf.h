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
class MOBPTest {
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
  StatusCode ReadPages(bool write);
  void ClearPages(bool write);
  StatusCode TestUnitReady();
  StatusCode Capacity();
  uint8_t SenseKey() const { return run_.Sense()[2] & 0x0F; }
  uint32_t SenseInformation() const;
  void Log(const std::string& text);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Active(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void ProgressRange(int max);
  void Progress(int position);
  void AppendPiece(const std::string& piece);
  bool SubTestFailed(StatusCode code, ui::Control& field, const char* abortedText,
                     const char* failsText);
  void BuildPattern(uint8_t* dst, uint32_t length);

  TMOBPTestForm& form_;
  app::RunScope& run_;
  app::AppState& state_;
  commands::MoCommandSet& mo_;
  device::DeviceAddress address_;
  std::string driveSerial_, mediaSerial_;
  bool mapBands_;

  std::array<PageCounters, kPages> pages_{};
  std::string piece_, summary_;
  bool summaryStarted_ = false;
  bool lba0Test_ = false;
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
  commands::MoInquiryRecord inquiry_{};
};

void RegisterMoBasicPerformanceDialog(app::AppState& state);
void AddMoBasicPerformanceCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

#pragma once
// The VXO basic performance test: a VXO drive with a test disc runs five
// sub-tests in a fixed order (start/stop, seek, initial read, write, read of
// the written data), each judged against fixed limits; the run writes a log
// and appends one summary line to "BasicPerf.txt". Each run writes into the
// next unused slice of the disc's fifty band areas, so one test disc serves
// many runs.

#include <array>
#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "app/DialogCommand.h"
#include "app/WorkerDialog.h"
#include "commands/CommandHelpers.h"
#include "drivetests/BpShared.h"
#include "ui/Control.h"

namespace drivetests {

// Fixed test parameters.
constexpr uint32_t kBpBufferSize = 0xA0000;  // 655,360 bytes
constexpr uint32_t kBands = 50;
constexpr uint32_t kBandLength = 1280;
constexpr uint32_t kBlocksToTransfer = kBands * kBandLength;  // 64,000
constexpr int kStartStopCycles = 12;
constexpr float kStartStopLimit = 5.2f;
constexpr uint32_t kSeeks = 900;

class TBPTestForm : public BpDialog {
 public:
  explicit TBPTestForm(app::AppState& state);
  ~TBPTestForm() override;

  ui::Control& DriveLabel;
  ui::Control& DriveEdit;
  ui::Control& DiscLabel;
  ui::Control& DiscEdit;
  ui::Control& LogFileLabel;
  ui::Control& LogFileEdit;
  ui::Control& TestNameLabel;
  ui::Control& StatusLabel;
  ui::Control& ResultLabel;
  ui::Control& StartStopLabel;
  ui::Control& StartStopST;
  ui::Control& StartStopResultST;
  ui::Control& SSLimitST;
  ui::Control& SeekLabel;
  ui::Control& SeekST;
  ui::Control& SeekResultST;
  ui::Control& SkLimitST;
  ui::Control& InitReadLabel;
  ui::Control& InitReadST;
  ui::Control& InitReadResultST;
  ui::Control& IRLimitST;
  ui::Control& WriteLabel;
  ui::Control& WriteST;
  ui::Control& WriteResultST;
  ui::Control& WtLimitST;
  ui::Control& WtReadLabel;
  ui::Control& WtReadST;
  ui::Control& WtReadResultST;
  ui::Control& FRLimitST;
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
  ui::Control& ExitButton;

 protected:
  void FormShow() override;
  bool PrepareRun() override;
  void Run(app::RunScope& run) override;

 private:
  friend class BasicPerformanceTest;
  std::string logFile_;
  bool mapBands_ = false;
};


// One run of the test (the worker's state and its sub-tests).
class BasicPerformanceTest final : public BpRun {
 public:
  BasicPerformanceTest(TBPTestForm& form, app::RunScope& run, std::string logFile, bool mapBands);
  // The run sequence.
  void Run();

  // The sub-tests, in the order of the run; each returns a StatusCode.
  StatusCode MediaCheck(bool search);
  StatusCode StartStopTest();
  StatusCode SeekTest();
  StatusCode ReadTest(bool initial);
  StatusCode WriteTest();
  // SYNCHRONIZE CACHE, then the page 37h counters into `counters_`.
  StatusCode CounterSnapshot();

  // The counters of page 37h the sub-tests judge by.
  struct Counters {
    double sectorsWritten = 0;     // word 1
    double writeRelocations = 0;   // word 4
    double slips = 0;              // word 5
    double writeRetries = 0;       // word 6
    double verifyRelocations = 0;  // word 46
    double sectorsRead = 0;        // word 89
    double readRetries = 0;        // word 90
    double eccSectors = 0;         // word 94
    double correctedBytes = 0;     // word 95
  };

 private:
  StatusCode TestUnitReady() override;
  StatusCode Capacity() override;
  StatusCode ModeSenseHeader(uint8_t header[4]);
  // Bytes 0-23 of each block of a transfer: "TEST", the block's LBA and its
  // band's start (low 24 bits), the band, the use count, the drive serial.
  void WriteHeaders(uint8_t* buffer, uint32_t blocks, uint32_t lba, uint32_t bandStart,
                    uint32_t band);

  TBPTestForm& form_;
  commands::DriveCommandSet& drive_;
  std::string logFile_;
  bool mapBands_;

  Counters counters_{};
  std::array<double, kBands> bandWriteRelocations_{};
  uint8_t mediumType_ = 0;
  std::string driveSerial_;
  std::string discSerial_;
  commands::InquiryRecord inquiry_{};
};

void RegisterBasicPerformanceDialog(app::AppState& state);
void AddBasicPerformanceCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

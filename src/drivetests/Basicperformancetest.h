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
#include "drivetests/BpEngine.h"
#include "ui/Control.h"

namespace drivetests {

// Fixed test parameters.
constexpr uint32_t kBpBufferSize = 0xA0000;  // 655,360 bytes
constexpr uint32_t kBandLength = 1280;
constexpr int kStartStopCycles = 12;
constexpr float kStartStopLimit = 5.2f;
constexpr uint32_t kSeeks = 900;

class TBPTestForm : public BpDialog {
 public:
  explicit TBPTestForm(app::AppState& state);
  ~TBPTestForm() override;

  ui::Control& DriveEdit = SharedControls().drive;
  ui::Control& DiscEdit = SharedControls().disc;
  ui::Control& SSLimitST = *Row(SubTest::StartStop).limit;
  ui::Control& SkLimitST = *Row(SubTest::Seek).limit;
  ui::Control& IRLimitST = *Row(SubTest::InitialRead).limit;
  ui::Control& WtLimitST = *Row(SubTest::Write).limit;
  ui::Control& FRLimitST = *Row(SubTest::Read).limit;

 protected:
  void FormShow() override;
  void Run(app::RunScope& run) override;
};

// One run of the test (the worker's state and its sub-tests).
class BasicPerformanceTest final : public BpRun {
 public:
  BasicPerformanceTest(TBPTestForm& form, app::RunScope& run);
  // The run sequence.
  void Run();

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
  // Steps 3 to 8 of the run: readiness, identity, buffer, disc, capacity.
  StatusCode Prepare();
  StatusCode Ready();
  StatusCode Identify();
  StatusCode CheckDisc();
  StatusCode ModeSenseHeader(uint8_t header[4]);
  // SYNCHRONIZE CACHE, then the page 37h counters into `counters_`.
  StatusCode CounterSnapshot();
  // The slice the run writes: the first blank or older one.
  StatusCode FindStartLba(uint32_t& candidate);
  StatusCode CheckSlice(uint32_t candidate);

  StatusCode TestUnitReady(int times) override;
  StatusCode Capacity() override;
  uint32_t BandLength() const override { return kBandLength; }
  StatusCode StartStopUnit(bool start) override;
  StatusCode Seek(uint32_t lba) override;
  StatusCode ReadBlocks(uint32_t lba, uint32_t blocks, uint32_t& received) override;
  StatusCode WriteBlocks(const BandWalk& walk, uint32_t blocks) override;
  StatusCode ClearCounters(SubTest which) override;
  StatusCode ReadCounters(SubTest) override { return CounterSnapshot(); }
  StatusCode MediaCheck(bool search) override;
  void ShowStartStop(float start, float stop) override;
  void SeekFailed(uint32_t lba) override;
  StatusCode JudgeSeeks(const SeekWalk& walk) override;
  void ShowSeekFigures(const SeekWalk& walk, double rate);
  StatusCode WriteSetUp() override;
  bool BandCountersWanted(SubTest which) const override;
  void BandCountersDone(SubTest which, const BandWalk& walk, BandCounters& previous) override;
  void LogFailedTransfer(const char* what, uint32_t failing, const BandWalk& walk,
                         uint32_t blocks) override;
  bool JudgeCounters(SubTest which, uint32_t total, SubTestRates& rates) override;
  void ShowRates(SubTest which, const SubTestRates& rates, bool passed) override;
  // The write sub-test's parts (BpWriteTest.cpp) ...
  void WriteBandCounters(const BandWalk& walk, BandCounters& previous);
  bool JudgeWrite(SubTestRates& rates);
  void LogWriteFigures(const SubTestRates& rates);
  void ShowWriteRates(const SubTestRates& rates);
  // ... and the read sub-tests' (BpReadTest.cpp).
  void ReadBandCounters(const BandWalk& walk, BandCounters& previous);
  bool JudgeRead(SubTest which, SubTestRates& rates);
  void ShowReadRates(SubTest which, const SubTestRates& rates);
  void SearchDone() override;
  void BeginWrite() override;

  TBPTestForm& form_;
  commands::DriveCommandSet& drive_;

  Counters counters_{};
  std::array<double, kBands> bandWriteRelocations_{};
  int recoveredErrors_ = 0;
  uint8_t mediumType_ = 0;
  std::string driveSerial_;
  std::string discSerial_;
  commands::InquiryRecord inquiry_{};
};

void RegisterBasicPerformanceDialog(app::AppState& state);
void AddBasicPerformanceCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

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
#include "drivetests/BpEngine.h"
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

  ui::Control& DriveSNEdit = SharedControls().drive;
  ui::Control& MediaSNEdit = SharedControls().disc;
  ui::Control& ShowBufferButton = *SharedControls().extraButton;

  void ShowBufferButtonClick();

 protected:
  void FormShow() override;
  bool PrepareRun() override;
  void Run(app::RunScope& run) override;

 private:
  friend class MOBPTest;
  std::string driveSerial_, mediaSerial_;
};

// One run of the MO test.
class MOBPTest final : public BpRun {
 public:
  MOBPTest(TMOBPTestForm& form, app::RunScope& run);
  void Run();

  // The error-counter pages: 02h write, 03h read, 05h verify, 33h erase,
  // 34h blank.
  enum Page { kWritePage, kReadPage, kVerifyPage, kErasePage, kBlankPage, kPages };
  struct PageCounters {
    double retries = 0;    // parameter 0001h
    double processed = 0;  // parameter 0005h (bytes) x 2^-20
  };

 private:
  // Readiness, identity, buffer and capacity, before the media check.
  StatusCode Prepare();
  // The start write LBA: after the band with the highest use count.
  void SearchHeaders();
  // READ(10) with FUA of one block into the buffer.
  StatusCode ReadForced(uint32_t lba, uint32_t& received);
  // Pages 02h (write) or 03h (seek, read), then 05h, 33h and 34h.
  StatusCode ReadPages(bool write);
  void ClearPages(bool write);

  StatusCode TestUnitReady(int times) override;
  StatusCode Capacity() override;
  uint32_t BandLength() const override;
  StatusCode StartStopUnit(bool start) override;
  StatusCode Seek(uint32_t lba) override;
  StatusCode ReadBlocks(uint32_t lba, uint32_t blocks, uint32_t& received) override;
  StatusCode WriteBlocks(const BandWalk& walk, uint32_t blocks) override;
  StatusCode ClearCounters(SubTest which) override;
  StatusCode ReadCounters(SubTest which) override;
  StatusCode MediaCheck(bool search) override;
  void ShowStartStop(float start, float stop) override;
  StatusCode JudgeSeeks(const SeekWalk& walk) override;
  StatusCode WriteSetUp() override;
  StatusCode WriteBandBegun(const BandWalk& walk) override;
  bool BandCountersWanted(SubTest) const override { return mapBands_; }
  void BandCountersDone(SubTest which, const BandWalk& walk, BandCounters& previous) override;
  bool BlankAtStart(bool initial) const override;
  bool JudgeCounters(SubTest which, uint32_t total, SubTestRates& rates) override;
  bool JudgeWrite(uint32_t written, SubTestRates& rates);
  bool JudgeRead(SubTest which, uint32_t read, SubTestRates& rates);
  void ShowRates(SubTest which, const SubTestRates& rates, bool passed) override;
  void BeginWrite() override;

  TMOBPTestForm& form_;
  commands::MoCommandSet& mo_;
  std::string driveSerial_, mediaSerial_;
  std::array<PageCounters, kPages> pages_{};
  uint32_t erased_ = 0;    // blocks erased by the write sub-test
  uint32_t verified_ = 0;  // blocks it verified blank
  commands::MoInquiryRecord inquiry_{};
};

void RegisterMoBasicPerformanceDialog(app::AppState& state);
void AddMoBasicPerformanceCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

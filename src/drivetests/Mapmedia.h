#pragma once
// The map media test: walks an LBA range of the disc in the selected drive
// with VERIFY and tells which stretches are written and which are blank,
// counting both and logging every stretch and every medium error. A normal
// VERIFY checks written blocks, a blank VERIFY blank ones; BLANK CHECK marks
// the boundary. A medium error is retried one block at a time up to the
// operator's count, then the block is skipped.

#include <array>
#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "app/DialogCommand.h"
#include "app/WorkerDialog.h"
#include "device/Sense.h"
#include "ui/Control.h"

namespace drivetests {

class TMapMediaForm;

// The operator's settings of one run, read from the dialog at Start.
struct MapMediaSettings {
  uint32_t startLba = 0;
  uint32_t endLba = 0;
  uint16_t verifyLength = 5000;
  int32_t maxRetries = 9;
  bool skipAll = false;
  std::string logFile;
};

// The worker of one run.
class MapMediaTest {
 public:
  MapMediaTest(TMapMediaForm& form, app::RunScope& run, const MapMediaSettings& settings)
      : form_(form), run_(run), settings_(settings) {}
  void Execute();

 private:
  enum class Mode { Written, Blank };

  device::StatusCode Prepare(uint32_t& lastLba);
  device::StatusCode Walk(uint32_t lastLba);
  void StartWalk(uint32_t lastLba);
  uint64_t ErrorLba(const device::Sense& sense, uint64_t length, uint32_t lastLba);
  void CountMediaCheck(uint64_t error);
  void MediumError(uint64_t error);
  void BlankCheck(uint64_t error);
  void SkipError(uint64_t error);
  void Count(uint64_t n);
  void ShowCounts();
  void Log(const std::string& text);
  void RegionLine(uint64_t first, uint64_t last);
  void MediaErrorLine();
  void SaveSense();
  void Finish(device::StatusCode status);

  TMapMediaForm& form_;
  app::RunScope& run_;
  const MapMediaSettings& settings_;

  int32_t retries_ = 0;
  uint32_t range_ = 0;
  uint32_t verified_ = 0, blank_ = 0, written_ = 0;
  uint64_t errorLba_ = 0, current_ = 0, end_ = 0, regionStart_ = 0;
  bool walked_ = false;  // the walk began (its positions are set)
  bool errorLbaSet_ = false;
  Mode mode_ = Mode::Written;
  uint32_t mediaChecks_ = 0;
  std::array<uint8_t, 6> savedSense_{};
};

class TMapMediaForm : public app::WorkerDialog {
 public:
  explicit TMapMediaForm(app::AppState& state);
  ~TMapMediaForm() override;

  ui::Control& StartLBAEdit;
  ui::Control& EndLBAEdit;
  ui::Control& MaxLengthEdit;
  ui::Control& MaxRetryEdit;
  ui::Control& SkipAllCB;
  ui::Control& LogFileEdit;
  ui::Control& VerifyLBAST;
  ui::Control& VerifyErrorST;
  ui::Control& VerifiedLBAsST;
  ui::Control& BlankLBAsST;
  ui::Control& WrittenLBAsST;
  ui::Control& TestProgressBar;
  ui::Control& StatusST;
  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ExitButton;

 protected:
  void FormShow() override;
  void FormClose() override;
  bool PrepareRun() override;
  void Run(app::RunScope& run) override;

 private:
  friend class MapMediaTest;
  MapMediaSettings settings_;
  // The run log in force before the dialog pointed it at its map file.
  std::string savedRunLog_;
  bool runLogMoved_ = false;
};

void RegisterMapMediaDialog(app::AppState& state);
void AddMapMediaCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

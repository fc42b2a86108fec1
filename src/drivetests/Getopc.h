#pragma once
// The drive BP, clean and OPC check: records how a cleaning changes a VXO
// drive's laser power calibration. The drive writes (an unattended basic
// performance run, or one block), its OPC value is read from log page 38h,
// the operator cleans the drive, the drive writes again and the value is read
// a second time. The values go to the dialog, a per-drive log and the
// cumulative record file "OPC_Clean.Txt".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/DialogCommand.h"
#include "app/DialogKit.h"
#include "app/WorkerDialog.h"
#include "ui/Control.h"

namespace drivetests {

// The OPC value of a page 38h text: the hexadecimal number after the first
// 'x' of the last line that holds "OpcAdj Power". Lines end after a line
// feed or after 81 bytes; their last two bytes (the line end) are dropped.
// A line whose text after the 'x' is not a hexadecimal number does not
// count. False when no line counts.
bool ParseOpcValue(const std::string& text, int& raw);

// The name of a drive's folder in the OPC folder: letters, digits, '-' and
// '_' of the serial number stay, any other byte becomes '%' and its two hex
// digits ("AB/1" is "AB%2F1"), so the folder stays inside the OPC folder and
// no two serials share one. A drive without a serial gets "%".
std::string DriveFolderName(const std::string& serial);

// The steps of the OPC check on one VXO drive, shared by the drive's own
// dialog and the library's run over its drives: the saved log pages, the
// calibration write, the OPC reading from log page 38h, the cleaning wait,
// the unattended basic performance run and the record file. A step that
// fails returns its code and leaves its text in Message(). What the steps
// tell the operator and how they wait go through the hooks.
class OpcSteps {
  using StatusCode = device::StatusCode;

 public:
  using Hooks = app::WorkerHooks;
  // A rewritable disc's first calibration LBA from its last LBA and the
  // highest LBA below the test signature.
  using RewritableTarget = std::function<uint32_t(uint32_t lastLba, uint32_t highest)>;

  OpcSteps(app::RunScope& run, Hooks hooks, std::string recordFile, std::string recordHeader);

  // The drive the steps work on and the run's 64 KiB transfer buffer.
  void UseDrive(const device::DeviceAddress& drive, uint8_t* buffer) {
    a_ = drive;
    buffer_ = buffer;
  }
  // The status line, from a printf format.
  void Show(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const std::string& Message() const { return message_; }
  StatusCode Fail(StatusCode code, std::string message) {
    message_ = std::move(message);
    return code;
  }
  const std::string& RecordFile() const { return recordFile_; }

  StatusCode TestUnitReady();
  // Makes `folder` the drive's folder (made when missing, refused when it is
  // a link, another user's or open to others; a new one gets a 1 s wait)
  // and the run's data and logs folder. Of an earlier run's files only those
  // the run writes again go: the basic performance run's, the saved log
  // pages and ownFiles.
  StatusCode UseDriveFolder(const std::string& folder, const std::string& serial,
                            std::vector<std::string> ownFiles);
  // Appends a piece to the record file (made with its header when missing).
  StatusCode AppendRecord(const std::string& text);
  // Saves log pages 39h, 35h, 36h, 38h and 3Ah as reports in the logs folder.
  StatusCode SaveLogPages();
  // Makes the drive calibrate by writing one block.
  StatusCode ForceOpc(const RewritableTarget& rewritable);
  // Saves page 38h as text into page38File and reads the OPC value from it;
  // logs it and appends it to the record.
  StatusCode ReadOpc(bool first, const std::string& page38File, int& raw);
  // Waits up to 60 polls for the drive to finish its cleaning (ASC 40h/86h)
  // or come ready (and, with stopWhenNoMedium, to tell it has no disc);
  // appends "1," or "0," and logs the outcome. Cancelled: kTestAborted.
  StatusCode WaitForCleaning(bool stopWhenNoMedium, bool& cleaned);
  // An unattended basic performance run: the posted status of the run (its
  // text in Message()), kTestAborted when the run was aborted. The run log
  // goes back to runLog afterwards; settleMs is the wait after the run.
  StatusCode RunBasicPerformance(ui::Form& form, const std::string& runLog, uint64_t settleMs);

 private:
  app::PollResult Poll(const std::function<bool()>& ready);

  app::RunScope& run_;
  app::AppState& s_;
  Hooks hooks_;
  std::string recordFile_;
  std::string recordHeader_;
  device::DeviceAddress a_{};
  uint8_t* buffer_ = nullptr;
  std::string message_;
};

class TOPCForm : public app::WorkerDialog {
 public:
  explicit TOPCForm(app::AppState& state);
  ~TOPCForm() override;

  ui::Control& DriveSNST;
  ui::Control& LBAEdit;
  ui::Control& DoBPCB;
  ui::Control& OPCPanel;
  ui::Control& OpcAdjLabel;
  ui::Control& RawLabel;
  ui::Control& MwLabel;
  ui::Control& BeforeLabel;
  ui::Control& BeforeST;
  ui::Control& MwBeforeST;
  ui::Control& AfterLabel;
  ui::Control& AfterST;
  ui::Control& MwAfterST;
  ui::Control& StartButton;
  ui::Control& ExitButton;
  ui::Control& OPCStatus;

  using WorkerDialog::SetResult;

 protected:
  void FormShow() override;
  bool PrepareRun() override;
  void Run(app::RunScope& run) override;

 private:
  friend class OPCTest;
  int lbaPercent_ = 95;
  bool doBp_ = true;
};

void RegisterOpcDialog(app::AppState& state);
void AddOpcCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

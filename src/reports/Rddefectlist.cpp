/*
 * Writes the defect list report of a drive's disc. The worker asks for short or long form, checks
 * readiness, allocates the defect buffer, names the file from the unit serial and rebuilds it as
 * the run log. It then reads the media serial and the defect data and appends the decoded list.
 * The form and the run share reportPath_ under pathMutex_: Execute clears it, Report sets it once
 * the name is known, and LeaveRunState shows the file only if it was set.
 */
#include "reports/Rddefectlist.h"

#include <filesystem>

#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "decoders/DefectList.h"
#include "device/Status.h"
#include "platform/Format.h"
#include "reports/ReportView.h"

namespace reports {
namespace {

// TestUnitReadyTimes gets this many tries before the run fails with "Drive Not Ready".
constexpr int kReadyTries = 3;
// The unit serial number's first three characters are not part of the name.
constexpr size_t kSerialSkip = 3;

}  // namespace

// Example: serial "ABC123" with format 1 gives "<logs>/RDD1_" plus SerialForFileName("123") plus
// ".log". A serial of three characters or fewer leaves an empty tail.
std::string DefectFileName(const std::string& logsFolder, int format, const std::string& serial) {
  const std::string tail = serial.size() > kSerialSkip ? serial.substr(kSerialSkip) : std::string();
  return platform::Format("%s/RDD%d_%s.log", logsFolder.c_str(), format,
                          app::SerialForFileName(tail).c_str());
}

TRdDefectListForm::TRdDefectListForm(app::AppState& state)
    : WorkerDialog(state, "TRdDefectListForm", "Report VXO Rd Defect List"),
      StatusST(app::AddLabelled(*this, "Status:", ui::ControlKind::StaticText, "StatusST", "", 0, 0,
                                360, 2)),
      StartButton(app::AddRunButton(*this, app::RunButton::Start, 1, 1)),
      ExitButton(app::AddRunButton(*this, app::RunButton::Exit, 1, 2)),
      ReportMemo(AddReportView(*this, 2, 3)),
      info_(state.Application()) {
  SetRunControls(&StartButton, nullptr, &ExitButton, &StatusST);
}

// Runs end first, then the information box is closed in case a run left it open.
TRdDefectListForm::~TRdDefectListForm() {
  EndRuns();
  info_.CloseBox();
}

void TRdDefectListForm::FormShow() { StatusST.SetText("Select Drive for Report"); }

// Shows nothing when the path is empty, as after a run that failed before the unit serial was
// read.
void TRdDefectListForm::LeaveRunState() {
  WorkerDialog::LeaveRunState();
  std::string path;
  {
    std::lock_guard lock(pathMutex_);
    path = reportPath_;
  }
  if (!path.empty()) ShowReportFile(ReportMemo, path);
}

// Clearing first keeps a previous run's file from being shown after an early failure. A Yes picks
// format 0, and a cancel ends before anything is written. The earlier run log path is restored
// after Report whatever its outcome, and only a failure is posted.
void RdDefectList::Execute(app::RunScope& run) {
  {
    std::lock_guard lock(form_.pathMutex_);
    form_.reportPath_.clear();
  }
  const bool shortForm = form_.Ask(app::Prompt::Confirm, " Short Form 0, PBAs only ? ", "Format 0") ==
                         ui::ModalResult::Yes;
  if (form_.Cancelled()) return;
  form_.info_.ShowText(" Creating Defect List File ");
  form_.StatusST.SetText(" Creating Defect List File ");
  const std::string remembered = run.State().RunLogPath();
  const StatusCode result = Report(run, shortForm ? 0 : 1);
  form_.info_.CloseBox();
  run.UseRunLog(remembered);
  if (result != 0) {
    form_.StatusST.SetText(error_);
    form_.Tell(app::Prompt::ProgramError, error_, "Report Defect List Error");
    form_.Post(run, result);
  } else {
    form_.StatusST.SetText("List Dump Complete.");
    form_.Tell(app::Prompt::None, "List Dump Complete.", "Info");
  }
}

// The path needs the unit serial, so the page 80h inquiry precedes any file work. The old file is
// removed before the first AppendRunLog so the log starts fresh; a remove error, such as a missing
// file, is ignored.
StatusCode RdDefectList::Report(app::RunScope& run, int format) {
  app::AppState& state = run.State();
  commands::DriveCommandSet& drive = state.DriveSet();
  const device::DeviceAddress a = run.Address();
  uint8_t* sense = run.Sense();
  StatusCode s = app::TestUnitReadyTimes(drive, a, sense, kReadyTries);
  if (s != 0) return Fail(s, "Drive Not Ready");
  uint32_t size = kDefectBufferSize;
  if (run.AllocateBuffer(size) != 0)
    return Fail(app::kBufferAllocationFailure, platform::Format("Allocate 0x%06x Failed", kDefectBufferSize));
  commands::UnitSerialRecord serial;
  s = commands::GetUnitSerialNumber(drive, a.hostAdapter, a.target, a.lun, serial, sense);
  if (s != 0) return Fail(s, "Inquiry P80 Failed");

  const std::string path = DefectFileName(state.FolderPath(app::Folder::Logs), format, serial.serial);
  {
    std::lock_guard lock(form_.pathMutex_);
    form_.reportPath_ = path;
  }
  form_.SetResult("reportFile", path);
  run.UseRunLog(path);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  state.AppendRunLog("");  // the file with its creation line

  commands::MediaSerialRecord disc;
  s = commands::GetMediaSerialNumber(drive, a.hostAdapter, a.target, a.lun, disc, sense);
  if (s != 0) return Fail(s, "Inquiry PC1 Failed");
  uint32_t received = 0;
  s = device::ShortReplyIsGood(drive.ReadDefectData(a.hostAdapter, a.target, a.lun, true, true,
                                                    static_cast<uint8_t>(format), size, run.Buffer(),
                                                    sense, &received));
  if (s != 0) return Fail(s, "Read Defect Data Failed");
  // Format 1 selects the long decoding, and the received count is clamped to size so the decoder
  // never reads past the requested length.
  state.AppendRunLog(decoders::DecodeDefectList(disc.text, format == 1,
                                                static_cast<const uint8_t*>(run.Buffer()),
                                                std::min(received, size)));
  return 0;
}

}  // namespace reports

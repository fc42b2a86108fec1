/*
 * Shared machinery of the two library reports: a dialog that proposes a report file name from the
 * device serial, fixes the path under a mutex before the worker starts and shows the written file
 * afterwards, plus a run object that the report code drives. A run calls Begin to point the
 * program's run log at the report file. It then appends lines and sends INQUIRY, MODE SENSE, LOG
 * SENSE or READ BUFFER into the run's buffer, recording a failing step with Fail. It finishes with
 * End, which restores the earlier run log and posts the result.
 */
#include "reports/LibraryReport.h"

#include "app/DialogKit.h"
#include "app/RunLog.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "device/Status.h"
#include "platform/FileLock.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"
#include "reports/ReportView.h"

namespace reports {
namespace {

constexpr uint32_t kReportBufferSize = 65536;
constexpr uint8_t kInquiryLength = 56;
// Byte 0 of the standard inquiry reply must equal this value; anything else fails with
// kNotALibrary.
constexpr uint8_t kMediumChanger = 0x08;
// Offset in the 56-byte inquiry reply whose value the caller's isKind predicate judges.
constexpr size_t kLibraryTypeByte = 44;

}  // namespace

// A relative name is joined straight onto WorkingDirectory() with no separator added. Only the
// part after the last '/' is then limited to kReportNameMax characters: "/logs/" followed by a
// 70-character name keeps "/logs/" and the name's first 63 characters. An empty typed name stays
// empty.
std::string ReportFileName(const app::AppState& state, const std::string& typed) {
  std::string path = typed;
  if (!path.empty() && path.front() != '/') path = state.WorkingDirectory() + path;
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (path.size() - nameStart > kReportNameMax) path.resize(nameStart + kReportNameMax);
  return path;
}

// Each mask picks one bit of the flags byte, and every line starts with CR LF. Example: flags 0x14
// print YES for Changer Eject and Wait on Load, and NO for Report Recovered and Limit Recovery.
std::string ChangerFlagLines(uint8_t flags) {
  return YesNo("\r\n   Changer Eject:      ", flags & 0x10) +
         YesNo("\r\n   Wait on Load:       ", flags & 0x04) +
         YesNo("\r\n   Report Recovered:   ", flags & 0x80) +
         YesNo("\r\n   Limit Recovery:     ", flags & 0x20);
}

// ---- the dialog ------------------------------------------------------------------

LibraryReportDialog::LibraryReportDialog(app::AppState& state, std::string className,
                                         std::string caption)
    : WorkerDialog(state, std::move(className), std::move(caption)),
      LogFileEdit(app::AddLabelled(*this, "Log File Name:", ui::ControlKind::Edit, "LogFileEdit",
                                   "", 0, 0, 360, 2)),
      DumpProgressBar(app::AddLabelled(*this, "Percent Completed", ui::ControlKind::ProgressBar,
                                       "DumpProgressBar", "", 1, 0, 360, 2)),
      StatusST(app::AddLabelled(*this, "Status:", ui::ControlKind::StaticText, "StatusST", "Idle",
                                2, 0, 360, 2)),
      StartButton(app::AddRunButton(*this, app::RunButton::Start, 3, 1)),
      ExitButton(app::AddRunButton(*this, app::RunButton::Exit, 3, 2)),
      ReportMemo(AddReportView(*this, 4, 3)) {
  SetRunControls(&StartButton, nullptr, &ExitButton, &StatusST);
}

// Runs are ended here, while the controls a run writes to still exist.
LibraryReportDialog::~LibraryReportDialog() { EndRuns(); }

// Copies under pathMutex_, so the worker and LeaveRunState never read the string while PrepareRun
// assigns it.
std::string LibraryReportDialog::ReportPath() const {
  std::lock_guard lock(pathMutex_);
  return reportPath_;
}

// Proposes the report file in the LibLogs folder: the serial-based name when GetDeviceSerial
// returns 0, otherwise the fixed no-serial name, so a failed serial query still leaves a usable
// default.
void LibraryReportDialog::FormShow() {
  StatusST.SetText("Idle");
  DumpProgressBar.SetRange(0, 100);
  DumpProgressBar.SetPosition(0);
  app::AppState& state = State();
  std::string serial;
  const StatusCode status = commands::GetDeviceSerial(state.DriveSet(), state.ChangerSet(),
                                                      state.SelectedDevice(), serial, state.Sense());
  const std::string folder = state.FolderPath(app::Folder::LibLogs);
  LogFileEdit.SetText(folder + "/" +
                      (status == 0 ? SerialFileName(app::SerialForFileName(serial))
                                   : std::string(NoSerialFileName())));
}

// Fixes the path from the edit box before the run starts, so edits made during the run do not move
// the file the worker writes; never refuses the run.
bool LibraryReportDialog::PrepareRun() {
  std::lock_guard lock(pathMutex_);
  reportPath_ = ReportFileName(State(), LogFileEdit.Text());
  return true;
}

// Shows the report file once the base class has left the run state, whether the run succeeded or
// failed.
void LibraryReportDialog::LeaveRunState() {
  WorkerDialog::LeaveRunState();
  ShowReportFile(ReportMemo, ReportPath());
}

// ---- the run ---------------------------------------------------------------------

void LibraryReportRun::Begin(const std::string& title, int progressMax) {
  // The current run log path is remembered before UseRunLog switches it, so End can restore it.
  // Rotation, the header and the title come only after the switch, so they land in the report.
  const std::string path = form_.ReportPath();
  remembered_ = State().RunLogPath();
  run_.UseRunLog(path);
  app::RotateLogFile(path);
  State().LogEventHeader();
  Line(title);
  form_.NoteFile("reportFile", path);
  Status("Initializing");
  form_.DumpProgressBar.SetRange(0, progressMax);
  form_.DumpProgressBar.SetPosition(0);
}

void LibraryReportRun::Line(const std::string& text) { State().AppendRunLog(text); }

// Pre-increment: the first call sets position 1, and the progressMax-th call fills the bar.
void LibraryReportRun::Progress() { form_.DumpProgressBar.SetPosition(++progress_); }

// Keeps the text for End and returns the status unchanged, so a step can write return Fail(status,
// text).
StatusCode LibraryReportRun::Fail(StatusCode status, const char* error) {
  error_ = error;
  return status;
}

// On failure, the text of the last Fail goes both to the status line and into an ERROR line. On
// success, the bar is forced to its maximum even if fewer Progress calls ran.
void LibraryReportRun::End(StatusCode result, const char* completeLine) {
  Line("\r\n");
  if (result != 0) {
    Status(error_);
    Line(platform::Format("\r\nERROR: %s", error_.c_str()));
  } else {
    form_.DumpProgressBar.SetPosition(form_.DumpProgressBar.Max());
    Status("Log Dump Completed Successfully");
    Line(completeLine);
  }
  // The run log points back before the result is reported, so the report's
  // event goes to the program's run log and the report keeps its last line.
  run_.UseRunLog(remembered_);
  State().PostWorkerError(result, run_.Sense());
}

StatusCode LibraryReportRun::AllocateBuffer() {
  uint32_t size = kReportBufferSize;
  const StatusCode status = run_.AllocateBuffer(size);
  return status != 0 ? Fail(status, "Allocate 64K Buffer Failed") : 0;
}

// Runs three checks in order, each failing with its own text: the reply status (a short reply
// counts as good), byte 0 against kMediumChanger, then isKind on byte kLibraryTypeByte.
StatusCode LibraryReportRun::CheckLibrary(bool (*isKind)(uint8_t typeByte), const char* notKind) {
  Status("Library Inquiry");
  const Reply inquiry = Inquiry(false, 0, kInquiryLength);
  const StatusCode status = device::ShortReplyIsGood(inquiry.status);
  if (status != 0) return Fail(status, "Failed Lib Inquiry");
  if (inquiry.data.u8(0) != kMediumChanger)
    return Fail(app::kNotALibrary, "Invalid Inquiry Device Type");
  if (!isKind(inquiry.data.u8(kLibraryTypeByte))) return Fail(app::kNotALibrary, notKind);
  return 0;
}

// Uses an inquiry helper that returns parsed vendor, product and revision fields rather than the
// raw buffer; the extra CR LF leaves a blank line after the identity block.
StatusCode LibraryReportRun::IdentityLines() {
  const device::DeviceAddress a = run_.Address();
  commands::InquiryRecord inquiry;
  const StatusCode s = commands::GetInquiryData(State().DriveSet(), a.hostAdapter, a.target, a.lun,
                                                inquiry, run_.Sense());
  if (s != 0) return Fail(s, "Failed Library Inquiry");
  Line(platform::Format("\r\nLibrary Vendor ID:      %s", inquiry.vendor));
  Line(platform::Format("\r\nLibrary Product ID:     %s", inquiry.product));
  Line(platform::Format("\r\nLibrary Firmware:       %s\r\n", inquiry.revision));
  return 0;
}

// Clamps the count to the buffer size, so a device reporting more than fits cannot make the reader
// run past the buffer: 70000 received with a 65536-byte buffer gives a 65536-byte reader.
LibraryReportRun::Reply LibraryReportRun::Received(StatusCode status, uint32_t received) const {
  const uint32_t kept = std::min(received, run_.BufferSize());
  return {status, platform::ByteReader(static_cast<const uint8_t*>(run_.Buffer()), kept)};
}

LibraryReportRun::Reply LibraryReportRun::Inquiry(bool evpd, uint8_t page, uint8_t allocation) {
  const device::DeviceAddress a = run_.Address();
  uint32_t received = 0;
  const StatusCode status = State().DriveSet().Inquiry(a.hostAdapter, a.target, a.lun, evpd, page,
                                                       allocation, run_.Buffer(), run_.Sense(),
                                                       &received);
  return Received(status, received);
}

// LUN is passed as 0 whatever the run's address holds.
LibraryReportRun::Reply LibraryReportRun::ModeSense(uint8_t page, uint8_t allocation) {
  const device::DeviceAddress a = run_.Address();
  uint32_t received = 0;
  const StatusCode status = State().DriveSet().ModeSense(a.hostAdapter, a.target, 0, true, 0, page,
                                                         allocation, run_.Buffer(), run_.Sense(),
                                                         &received);
  return Received(status, received);
}

// ORs 0x40 into the page byte above the page code, so page 0x34 is sent as 0x74; the parameter
// pointer is 0.
LibraryReportRun::Reply LibraryReportRun::LogSense(uint8_t page, uint32_t allocation) {
  const device::DeviceAddress a = run_.Address();
  uint32_t received = 0;
  const StatusCode status =
      State().DriveSet().LogSense(a.hostAdapter, a.target, a.lun, static_cast<uint8_t>(0x40 | page),
                                  0, allocation, run_.Buffer(), run_.Sense(), &received);
  return Received(status, received);
}

LibraryReportRun::Reply LibraryReportRun::ReadBuffer(uint8_t bufferId, uint32_t allocation) {
  const device::DeviceAddress a = run_.Address();
  uint32_t received = 0;
  const StatusCode status = State().DriveSet().ReadBuffer(a.hostAdapter, a.target, a.lun, 2,
                                                          bufferId, 0, allocation, run_.Buffer(),
                                                          run_.Sense(), &received);
  return Received(status, received);
}

// The page becomes a two-digit hex suffix and result key: page 0x35 gives "<report>.pg35" and
// "rawPage35". On a write error the status line shows why, no key is recorded, and the run carries
// on.
void LibraryReportRun::SaveRawPage(uint8_t page, const Reply& reply) {
  const std::string path = form_.ReportPath() + platform::Format(".pg%02x", page);
  const std::string bytes(reinterpret_cast<const char*>(reply.data.data()), reply.data.size());
  if (const int err = platform::WriteFileAtomically(path, bytes); err != 0) {
    Status(platform::FileFailureText(path, err));
    return;
  }
  form_.NoteFile(platform::Format("rawPage%02x", page), path);
}

}  // namespace reports

#pragma once
// What the two library reports (the H-series log dump and the Hv-series
// status report) share: the dialog with its report file name, progress bar,
// status line, Start and Exit and the view of the report written, and the
// run's writer of report lines with the library commands both send.

#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "app/WorkerDialog.h"
#include "device/Status.h"
#include "device/Types.h"
#include "platform/BigEndian.h"
#include "ui/Control.h"

namespace reports {

using device::StatusCode;

// The longest report file name the worker takes (the part after the last
// '/'; the folder stays whole).
inline constexpr size_t kReportNameMax = 63;

// The report file a typed name stands for: a relative name lies in the
// working directory; a file name longer than 63 characters is cut to 63.
std::string ReportFileName(const app::AppState& state, const std::string& typed);

// "<line>YES" or "<line>NO".
inline std::string YesNo(const char* line, bool yes) { return std::string(line) + (yes ? "YES" : "NO"); }

// The four flags of mode page 20h byte 6 both reports print: "Changer
// Eject", "Wait on Load", "Report Recovered", "Limit Recovery".
std::string ChangerFlagLines(uint8_t flags);

class LibraryReportDialog : public app::WorkerDialog {
 public:
  LibraryReportDialog(app::AppState& state, std::string className, std::string caption);
  ~LibraryReportDialog() override;

  ui::Control& LogFileEdit;
  ui::Control& DumpProgressBar;
  ui::Control& StatusST;
  ui::Control& StartButton;
  ui::Control& ExitButton;
  ui::Control& ReportMemo;

  // The report file of the run (set when it starts).
  std::string ReportPath() const;
  // A file the run wrote, for vxo ("reportFile", "dumpFile35" ...).
  void NoteFile(const std::string& key, const std::string& path) { SetResult(key, path); }

 protected:
  void FormShow() override;
  bool PrepareRun() override;
  void LeaveRunState() override;
  // "HL_%s.log" or "Hv_%s.log" with the serial; the name without one.
  virtual std::string SerialFileName(const std::string& serial) const = 0;
  virtual const char* NoSerialFileName() const = 0;

 private:
  mutable std::mutex pathMutex_;
  std::string reportPath_;
};

// One run of a library report: the lines it appends to the report file (the
// run log points at it), its progress and status, and the commands both
// reports send into the 64 KiB buffer. A reply is read only within the bytes
// received.
class LibraryReportRun {
 public:
  LibraryReportRun(LibraryReportDialog& form, app::RunScope& run) : form_(form), run_(run) {}

  struct Reply {
    StatusCode status = 0;
    platform::ByteReader data{nullptr, 0};
    // The status with a short reply (18) counted as received.
    StatusCode Taken() const { return device::ShortReplyIsGood(status); }
  };

  // Starts the report file: size check, the time line and the title line;
  // the progress runs from 0 to progressMax.
  void Begin(const std::string& title, int progressMax);
  void Line(const std::string& text);
  void Status(const std::string& text) { form_.StatusST.SetText(text); }
  void Progress();
  // Records the failure of a step and returns its status.
  StatusCode Fail(StatusCode status, const char* error);
  // The end step: the blank line, then the error line or the closing line;
  // the result goes to the reporter in every case.
  void End(StatusCode result, const char* completeLine);

  // The 64 KiB buffer; false (with the error recorded) when it cannot be had.
  StatusCode AllocateBuffer();
  uint32_t BufferSize() const { return run_.BufferSize(); }
  // Standard INQUIRY (56 bytes) checked for a medium changer whose library
  // type byte `isKind` accepts; the error texts are those of the report.
  StatusCode CheckLibrary(bool (*isKind)(uint8_t typeByte), const char* notKind);
  Reply Inquiry(bool evpd, uint8_t page, uint8_t allocation);
  // The vendor, product and firmware lines from the standard inquiry.
  StatusCode IdentityLines();
  Reply ModeSense(uint8_t page, uint8_t allocation);  // LUN 0, no block descriptors
  Reply LogSense(uint8_t page, uint32_t allocation);
  Reply ReadBuffer(uint8_t bufferId, uint32_t allocation);
  // Keeps a page as received beside the report ("<report>.pg34"), for the
  // decode commands of vxo; a file that cannot be written is left out.
  void SaveRawPage(uint8_t page, const Reply& reply);

  app::AppState& State() { return run_.State(); }
  app::RunScope& Scope() { return run_; }
  LibraryReportDialog& Form() { return form_; }

 private:
  Reply Received(StatusCode status, uint32_t received) const;

  LibraryReportDialog& form_;
  app::RunScope& run_;
  int progress_ = 0;
  std::string error_;
  std::string remembered_;
};

}  // namespace reports

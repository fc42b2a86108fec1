#pragma once
// The H-series library log dump: the library's identity, settings, counters,
// error records and event history decoded into one report, appended to the
// file named in the dialog (LibLogs/HL_<serial>.log by default).

#include "app/DialogKit.h"
#include "reports/LibraryReport.h"

namespace reports {

class TDumpHlibForm;

// The dump run: each step appends its lines; a failure ends it with the
// step's error line.
class DumpHlibTest : public app::DialogRun<TDumpHlibForm> {
 public:
  using DialogRun::DialogRun;
  void Execute(app::RunScope& run);

 private:
  StatusCode Dump(LibraryReportRun& r);
  StatusCode Identity(LibraryReportRun& r);
  StatusCode Settings(LibraryReportRun& r);
  StatusCode Addresses(LibraryReportRun& r);
  StatusCode Logs(LibraryReportRun& r);
  uint16_t historyType_ = 0;
};

class TDumpHlibForm : public LibraryReportDialog {
 public:
  explicit TDumpHlibForm(app::AppState& state);

 protected:
  void Run(app::RunScope& run) override { DumpHlibTest(*this).Execute(run); }
  std::string SerialFileName(const std::string& serial) const override;
  const char* NoSerialFileName() const override { return "History.log"; }
};

}  // namespace reports

#pragma once
// The Hv-series status report: the library's identity, settings, firmware
// bank check values, controller traces, counters and error records decoded
// into one report (LibLogs/Hv_<serial>.log by default, rebuilt on every
// run), and its DSP history and NRAM pages saved as hexadecimal dumps
// (LibLogs/LP35_<serial>.log, LibLogs/LP36_<serial>.log).

#include "app/DialogKit.h"
#include "reports/LibraryReport.h"

namespace reports {

// The bytes of the two memory pages a dump shows.
inline constexpr size_t kDspHistoryBytes = 40004;
inline constexpr size_t kNramBytes = 16388;

// "<LibLogs>/LP35_<serial>.log".
std::string PageDumpFileName(const std::string& folder, uint8_t page, const std::string& serial);

class TDumpHvForm;

class DumpHvTest : public app::DialogRun<TDumpHvForm> {
 public:
  using DialogRun::DialogRun;
  void Execute(app::RunScope& run);

 private:
  StatusCode Report(LibraryReportRun& r);
  StatusCode Identity(LibraryReportRun& r);
  StatusCode Settings(LibraryReportRun& r);
  StatusCode Traces(LibraryReportRun& r);
  StatusCode Counters(LibraryReportRun& r);
  StatusCode DumpPage(LibraryReportRun& r, uint8_t page, size_t bytes);
};

class TDumpHvForm : public LibraryReportDialog {
 public:
  explicit TDumpHvForm(app::AppState& state);

 protected:
  void Run(app::RunScope& run) override { DumpHvTest(*this).Execute(run); }
  std::string SerialFileName(const std::string& serial) const override;
  const char* NoSerialFileName() const override { return "HvHistory.log"; }
};

}  // namespace reports

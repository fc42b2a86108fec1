/*
 * Registers the report dialogs under the class names the commands' dialog fields use, and appends
 * the report commands: drive log pages, log clearing, the defect list and the two library reports.
 * Each command names its menu item, dialog and options, and each option carries the name of the
 * dialog control it corresponds to. The defect list's defaultAnswers supplies the answer to the
 * dialog's form question.
 */
#include "reports/Reports.h"

#include "reports/Clrlogsns.h"
#include "reports/Drivelogsense.h"
#include "reports/Dumphlib.h"
#include "reports/Dumphv.h"
#include "reports/Rddefectlist.h"

namespace reports {
namespace {

using Kind = app::CommandOption::Kind;

// Both options correspond to the edit boxes HAIdEdit and SCSIIdEdit; their help text states that
// omitting them keeps the selected device's address.
std::vector<app::CommandOption> DriveOptions() {
  return {
      {"--ha", "N", "host adapter of the drive (0-15; default: the selected device's)",
       Kind::Edit, "HAIdEdit"},
      {"--target", "N", "SCSI id of the drive (0-15; default: the selected device's)",
       Kind::Edit, "SCSIIdEdit"},
  };
}

// --stdout: the presenter prints the report file itself.
app::CommandOption StdoutOption() {
  // Kind::None with an empty control name: a bare flag tied to no dialog control.
  return {"--stdout", "", "print the report's text after the run", Kind::None, ""};
}

// --log-file corresponds to LogFileEdit, whose default FormShow builds from the serial;
// report-hlib and report-hv share these options.
std::vector<app::CommandOption> LibraryReportOptions() {
  return {
      {"--log-file", "FILE",
       "the report file (default: the dialog's, in LibLogs; a relative name lies in the working "
       "directory)",
       Kind::Edit, "LogFileEdit"},
      StdoutOption(),
  };
}

// AddReportCommands calls this after adding the two drive log commands.
void AddDefectAndLibraryCommands(app::CommandCatalog& catalog) {
  catalog.push_back(app::WorkerCommand({
      .name = "report-defects",
      .summary = "write the defect list of the disc in a VXO drive",
      .details =
          "\"Report VXO Rd Defect List\": reads the primary and grown defect lists of the\n"
          "disc in the selected drive (READ DEFECT DATA(12)) into\n"
          "Logs/RDD<format>_<serial>.log, rebuilt on every run, and prints the file's path:\n"
          "the short form (format 0, physical block addresses only) unless --long asks for\n"
          "the long form (format 1: physical, logical and replacement addresses).",
      .menuItem = "ReportRdDefectList",
      .dialog = "TRdDefectListForm",
      .options = {{"--long", "", "the long form (format 1)", Kind::None, ""}, StdoutOption()},
      .defaultAnswers =
          [](const app::CommandArguments& args) {
            // Answers the question captioned "Format 0" with Yes unless --long is given; Yes
            // selects the short form in Execute.
            return std::vector<app::DefaultAnswer>{{"Format 0", !args.Has("--long")}};
          },
  }));
  catalog.push_back(app::WorkerCommand({
      .name = "report-hlib",
      .summary = "dump the settings, counters, errors and events of an H-series library",
      .details =
          "\"Enterprise-H Log Download\": reads the selected H-series library's identity,\n"
          "settings, unit and error statistics, error log and event history and appends\n"
          "them, decoded, to LibLogs/HL_<serial>.log (or --log-file); prints the file's path.",
      .menuItem = "ReportLibraryErrorLog1",
      .dialog = "TDumpHlibForm",
      .options = LibraryReportOptions(),
  }));
  catalog.push_back(app::WorkerCommand({
      .name = "report-hv",
      .summary = "write the status report of an Hv-series library and its memory dumps",
      .details =
          "\"Report Hv Log Sense\": writes the selected Hv-series library's identity,\n"
          "settings, bank check values, event and task traces, counters and error log into\n"
          "LibLogs/Hv_<serial>.log (or --log-file), rebuilt on every run, and its DSP\n"
          "history (page 35h) and NRAM (page 36h) as hexadecimal dumps into\n"
          "LibLogs/LP35_<serial>.log and LibLogs/LP36_<serial>.log; prints each file's path.",
      .menuItem = "ReportHvLogSense1",
      .dialog = "TDumpHvForm",
      .options = LibraryReportOptions(),
  }));
}

}  // namespace

// The string keys match the commands' .dialog fields, so each command's dialog name refers to a
// registered form.
void RegisterReportDialogs(app::AppState& state) {
  state.RegisterForm<TDriveLogSnsForm>("TDriveLogSnsForm");
  state.RegisterForm<TClrLogSnsForm>("TClrLogSnsForm");
  state.RegisterForm<TRdDefectListForm>("TRdDefectListForm");
  state.RegisterForm<TDumpHlibForm>("TDumpHlibForm");
  state.RegisterForm<TDumpHvForm>("TDumpHvForm");
}

void AddReportCommands(app::CommandCatalog& catalog) {
  catalog.push_back(app::WorkerCommand({
      .name = "logsense",
      .summary = "save the five text log pages of a VXO drive",
      .details =
          "\"Report VXO Log Sense\": saves the log pages 39h, 35h, 36h, 38h and 3Ah of the\n"
          "drive, each into Logs/PgNN_<serial>.log (rebuilt on every save). A page the\n"
          "drive does not have leaves its file with the header only. The drive is the\n"
          "selected device's LUN on the host adapter and SCSI id given (default: the\n"
          "selected device).",
      .menuItem = "ReportDrvLogSns",
      .dialog = "TDriveLogSnsForm",
      .options = DriveOptions(),
  }));
  // clear-logs takes the drive options plus --mo, which corresponds to the MORB check box rather
  // than an edit.
  std::vector<app::CommandOption> clearOptions = DriveOptions();
  clearOptions.push_back({"--mo", "", "the drive is an MO drive", Kind::CheckBox, "MORB"});
  catalog.push_back(app::WorkerCommand({
      .name = "clear-logs",
      .summary = "clear the log pages of a VXO or MO drive",
      .details =
          "\"Clear Sense Logs\": LOG SELECT resets the pages 02h, 03h, 05h, 07h, 33h, 34h,\n"
          "35h, 36h and 37h of a VXO drive, or with --mo the pages 02h, 03h, 05h, 07h,\n"
          "33h and 34h of an MO drive, stopping at the first failure.",
      .menuItem = "ClearSenseLogs",
      .dialog = "TClrLogSnsForm",
      .options = clearOptions,
  }));
  // Leaves the catalog ordered logsense, clear-logs, report-defects, report-hlib, report-hv.
  AddDefectAndLibraryCommands(catalog);
}

}  // namespace reports

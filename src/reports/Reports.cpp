#include "reports/Reports.h"

#include <memory>

#include "reports/Clrlogsns.h"
#include "reports/Drivelogsense.h"

namespace reports {
namespace {

using Kind = app::CommandOption::Kind;

std::vector<app::CommandOption> DriveOptions() {
  return {
      {"--ha", "N", "host adapter of the drive (0-15; default: the selected device's)",
       Kind::Edit, "HAIdEdit"},
      {"--target", "N", "SCSI id of the drive (0-15; default: the selected device's)",
       Kind::Edit, "SCSIIdEdit"},
  };
}

}  // namespace

void RegisterReportDialogs(app::AppState& state) {
  state.RegisterDialog("TDriveLogSnsForm",
                       [](app::AppState& s) { return std::make_unique<TDriveLogSnsForm>(s); });
  state.RegisterDialog("TClrLogSnsForm",
                       [](app::AppState& s) { return std::make_unique<TClrLogSnsForm>(s); });
}

void AddReportCommands(app::CommandCatalog& catalog) {
  app::DialogCommand logsense;
  logsense.name = "logsense";
  logsense.summary = "save the five text log pages of a VXO drive";
  logsense.details =
      "\"Report VXO Log Sense\": saves the log pages 39h, 35h, 36h, 38h and 3Ah of the\n"
      "drive, each into Logs/PgNN_<serial>.log (rebuilt on every save). A page the\n"
      "drive does not have leaves its file with the header only. The drive is the\n"
      "selected device's LUN on the host adapter and SCSI id given (default: the\n"
      "selected device).";
  logsense.menuItem = "ReportDrvLogSns";
  logsense.dialog = "TDriveLogSnsForm";
  logsense.options = DriveOptions();
  logsense.startButton = "StartButton";
  logsense.closeButton = "ExitButton";
  logsense.done = app::DialogCommand::Done::RunEnded;
  catalog.push_back(logsense);

  app::DialogCommand clear;
  clear.name = "clear-logs";
  clear.summary = "clear the log pages of a VXO or MO drive";
  clear.details =
      "\"Clear Sense Logs\": LOG SELECT resets the pages 02h, 03h, 05h, 07h, 33h, 34h,\n"
      "35h, 36h and 37h of a VXO drive, or with --mo the pages 02h, 03h, 05h, 07h,\n"
      "33h and 34h of an MO drive, stopping at the first failure.";
  clear.menuItem = "ClearSenseLogs";
  clear.dialog = "TClrLogSnsForm";
  clear.options = DriveOptions();
  clear.options.push_back({"--mo", "", "the drive is an MO drive", Kind::CheckBox, "MORB"});
  clear.startButton = "StartButton";
  clear.closeButton = "ExitButton";
  clear.done = app::DialogCommand::Done::RunEnded;
  catalog.push_back(clear);
}

}  // namespace reports

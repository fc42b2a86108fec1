#include "reports/Reports.h"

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
  state.RegisterForm<TDriveLogSnsForm>("TDriveLogSnsForm");
  state.RegisterForm<TClrLogSnsForm>("TClrLogSnsForm");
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
}

}  // namespace reports

#include "reports/Reports.h"

namespace reports {

void RegisterReportDialogs(app::AppState&) {}
void AddReportCommands(app::CommandCatalog&) {}

}  // namespace reports

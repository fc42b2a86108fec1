#pragma once
// The reports: drive log pages saved as text and cleared. Each unit registers
// its dialogs and the vxo commands that run them.

#include "app/AppState.h"
#include "app/DialogCommand.h"

namespace reports {

void RegisterReportDialogs(app::AppState& state);
void AddReportCommands(app::CommandCatalog& catalog);

}  // namespace reports

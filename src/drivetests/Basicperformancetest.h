#pragma once

#include "app/AppState.h"
#include "app/DialogCommand.h"

namespace drivetests {

void RegisterBasicPerformanceDialog(app::AppState& state);
void AddBasicPerformanceCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

#pragma once

#include "app/AppState.h"
#include "app/DialogCommand.h"

namespace drivetests {

void RegisterMoBasicPerformanceDialog(app::AppState& state);
void AddMoBasicPerformanceCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

#pragma once

#include "app/AppState.h"
#include "app/DialogCommand.h"

namespace drivetests {

void RegisterOpcDialog(app::AppState& state);
void AddOpcCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

#pragma once

#include "app/AppState.h"
#include "app/DialogCommand.h"

namespace drivetests {

void RegisterMapMediaDialog(app::AppState& state);
void AddMapMediaCommand(app::CommandCatalog& catalog);

}  // namespace drivetests

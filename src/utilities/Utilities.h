#pragma once
// The utilities: the drives' write cache and bus transfer rate, and the
// library's serial number, configuration and logging. Each registers its
// dialog (or main window command) and the vxo command that runs it.

#include "app/AppState.h"
#include "app/DialogCommand.h"

namespace utilities {

void RegisterUtilityDialogs(app::AppState& state);
void AddUtilityCommands(app::CommandCatalog& catalog);

}  // namespace utilities

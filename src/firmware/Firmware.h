#pragma once
// The firmware downloads to VXO drives, MO drives and libraries: their
// dialogs and the vxo commands that run them.

#include "app/AppState.h"
#include "app/DialogCommand.h"

namespace firmware {

void RegisterFirmwareDialogs(app::AppState& state);
void AddFirmwareCommands(app::CommandCatalog& catalog);

}  // namespace firmware

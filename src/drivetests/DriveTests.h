#pragma once
// The drive tests: the VXO and MO basic performance tests, the map media test
// and the drive BP, clean and OPC check. Each unit registers its dialog and
// the vxo command that runs it.

#include "app/AppState.h"
#include "app/DialogCommand.h"

namespace drivetests {

void RegisterDriveTestDialogs(app::AppState& state);
void AddDriveTestCommands(app::CommandCatalog& catalog);

}  // namespace drivetests

#pragma once
// The drive tests: the VXO and MO basic performance tests, the map media test
// and the drive BP, clean and OPC check. Each unit registers its dialog and
// the vxo command that runs it.

#include "app/AppState.h"
#include "app/DialogCommand.h"

namespace drivetests {

void RegisterDriveTestDialogs(app::AppState& state);
void AddDriveTestCommands(app::CommandCatalog& catalog);

// Adds the command of a dialog with a run: Start starts it, Exit closes the
// dialog, and the command is done when the run has ended.
void AddRunCommand(app::CommandCatalog& catalog, app::DialogCommand command);

}  // namespace drivetests

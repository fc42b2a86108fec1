/*
 * Registers the drive tests' dialogs with the application state and adds their commands to the
 * catalog, one call per test in each, in the same order.
 */
#include "drivetests/DriveTests.h"

#include "drivetests/Basicperformancetest.h"
#include "drivetests/Getopc.h"
#include "drivetests/Mapmedia.h"
#include "drivetests/Mobasicperf.h"

namespace drivetests {

void RegisterDriveTestDialogs(app::AppState& state) {
  RegisterBasicPerformanceDialog(state);
  RegisterMoBasicPerformanceDialog(state);
  RegisterMapMediaDialog(state);
  RegisterOpcDialog(state);
}

void AddDriveTestCommands(app::CommandCatalog& catalog) {
  AddBasicPerformanceCommand(catalog);
  AddMoBasicPerformanceCommand(catalog);
  AddMapMediaCommand(catalog);
  AddOpcCommand(catalog);
}

}  // namespace drivetests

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

void AddRunCommand(app::CommandCatalog& catalog, app::DialogCommand command) {
  command.startButton = "StartButton";
  command.closeButton = "ExitButton";
  command.done = app::DialogCommand::Done::RunEnded;
  catalog.push_back(std::move(command));
}

}  // namespace drivetests

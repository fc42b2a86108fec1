#include "drivetests/Getopc.h"

namespace drivetests {

void RegisterOpcDialog(app::AppState&) {}
void AddOpcCommand(app::CommandCatalog&) {}

}  // namespace drivetests

#include "drivetests/Basicperformancetest.h"

namespace drivetests {

void RegisterBasicPerformanceDialog(app::AppState&) {}
void AddBasicPerformanceCommand(app::CommandCatalog&) {}

}  // namespace drivetests

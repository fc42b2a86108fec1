#include "drivetests/Mobasicperf.h"

namespace drivetests {

void RegisterMoBasicPerformanceDialog(app::AppState&) {}
void AddMoBasicPerformanceCommand(app::CommandCatalog&) {}

}  // namespace drivetests

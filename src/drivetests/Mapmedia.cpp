#include "drivetests/Mapmedia.h"

namespace drivetests {

void RegisterMapMediaDialog(app::AppState&) {}
void AddMapMediaCommand(app::CommandCatalog&) {}

}  // namespace drivetests

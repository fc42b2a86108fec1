#pragma once
// The library functions: the library map dialog, the main window's library
// commands, and the vxo commands that run them.

#include <string>

#include "app/AppState.h"
#include "app/DialogCommand.h"
#include "library/Mapform.h"

namespace library {

void RegisterLibraryDialogs(app::AppState& state);
void AddLibraryCommands(app::CommandCatalog& catalog);

// "slot 5", "drive:2", "mbox1" -> the kind and the number as typed. False
// with `error` for anything else.
bool ParseElement(const std::string& text, ElementKind& kind, std::string& number,
                  std::string& error);

}  // namespace library

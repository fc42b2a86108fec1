#pragma once
// Pictures of the program's windows: the main window and every dialog that is
// registered, each opened on the currently selected device. Used by
// `vxoapp --screenshot DIR` and the tests.

#include <QString>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "ui/Form.h"

namespace qtfront {

class QtApplication;

// Dialog class names in menu order, then the dialogs other dialogs open.
std::vector<std::string> KnownDialogClasses();

struct ScreenshotResult {
  std::vector<std::string> files;   // written PNG files
  std::vector<std::string> errors;  // what could not be written
};

// Shows mainForm (unless shown) and writes DIR/<class name>.png for it and
// for each registered dialog. Questions asked meanwhile are answered No (or
// OK) without being shown; modal dialogs opened by a dialog are closed again.
ScreenshotResult WriteScreenshots(QtApplication& app, app::AppState& state, ui::Form& mainForm,
                                  const std::string& dir);

// Characters of `text` that the application font cannot draw (a system
// without fonts draws empty boxes silently).
QString MissingGlyphs(const QString& text);

}  // namespace qtfront

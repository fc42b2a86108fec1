/*
 * Writes a PNG of the main window and of each dialog the program state can create, into one
 * folder. WriteScreenshots first installs an automatic answer for questions and a hook that closes
 * modal dialogs a dialog opens, so nothing waits for a person. It then shows, lets settle and
 * grabs each window in turn, hides and destroys each dialog before the next, and removes both
 * hooks again. Grab applies pending control changes first, so the picture holds what workers last
 * wrote.
 */
#include "frontends/qt/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "app/Optreadwrite.h"
#include "frontends/qt/FormWidget.h"
#include "frontends/qt/QtApplication.h"

namespace qtfront {

namespace {

// Dialogs that no menu item opens directly.
constexpr const char* kOtherDialogs[] = {
    "TSCSISenseDataShortForm", "TSCSISenseDataLongForm", "TInformationDLG",
    "TDataBufferForm",         "TSaveBufferDlg",         "TSetBufferOffsetDlg",
};

// When this runs out, settle gives up and the window is grabbed as it is, even if a worker is
// still busy.
constexpr int kSettleMs = 3000;  // real time a dialog may take to show its data

// The file is named after the form's class name, so a second grab of the same class overwrites the
// first. Failures only add an error text; the caller goes on with the next window either way.
bool Grab(QtApplication& app, ui::Form& form, const QString& dir, ScreenshotResult& result) {
  app.RefreshNow();
  FormWidget* w = app.WidgetOf(form);
  const QString file = dir + QLatin1Char('/') + QString::fromStdString(form.className()) +
                       QStringLiteral(".png");
  if (w == nullptr) {
    result.errors.push_back(form.className() + ": no window");
    return false;
  }
  const QPixmap picture = w->grab();
  if (picture.isNull() || !picture.save(file, "PNG")) {
    result.errors.push_back(file.toStdString() + ": could not be written");
    return false;
  }
  result.files.push_back(file.toStdString());
  return true;
}

}  // namespace

// A name is kept at its first position and repeats are dropped. Menu entries without a dialog add
// nothing.
std::vector<std::string> KnownDialogClasses() {
  std::vector<std::string> names;
  for (const app::MenuEntry& e : app::MainMenuEntries()) {
    if (e.dialog != nullptr && std::find(names.begin(), names.end(), e.dialog) == names.end()) {
      names.emplace_back(e.dialog);
    }
  }
  for (const char* name : kOtherDialogs) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  return names;
}

ScreenshotResult WriteScreenshots(QtApplication& app, app::AppState& state, ui::Form& mainForm,
                                  const std::string& dir) {
  ScreenshotResult result;
  const QString qdir = QString::fromStdString(dir);
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(qdir)) {
    result.errors.push_back(dir + ": the folder could not be created");
    return result;
  }
  // Nothing may wait for a person: questions get No, dialogs that a dialog
  // opens modally are closed as soon as they are up.
  app.SetAutoAnswer([](const ui::MessageRequest& r) {
    return r.buttons == ui::MessageButtons::YesNo ? ui::ModalResult::No : ui::ModalResult::Ok;
  });
  ui::Form* current = nullptr;
  // Modeless forms and the dialog being photographed are left alone. Any other modal form is
  // hidden from a zero-delay timer, so the hide comes after its modal loop has started. The
  // QPointer and the form check skip a window that has gone or now shows another form.
  app.SetShownHook([&app, &current](ui::Form& form, bool modal) {
    if (!modal || &form == current) return;
    QPointer<FormWidget> w = app.WidgetOf(form);
    QTimer::singleShot(0, [&app, &form, w] {
      if (w && w->form() == &form) app.HideForm(form);
    });
  });
  // Waits until no worker runs and no posted call is pending, or until kSettleMs of real time has
  // passed.
  auto settle = [&app] {
    app.ProcessUntil([&app] { return app.RunningWorkers() <= 0 && !app.HasPosted(); }, kSettleMs);
  };

  if (!mainForm.Showing()) app.ShowModeless(mainForm);
  settle();
  Grab(app, mainForm, qdir, result);

  for (const std::string& name : KnownDialogClasses()) {
    if (!state.HasDialog(name)) continue;
    ui::FormPtr dialog = state.CreateDialog(name);
    if (!dialog) continue;
    // Set before showing, so the shown hook never closes the dialog that is about to be grabbed.
    current = dialog.get();
    app.ShowModeless(*dialog);
    settle();
    Grab(app, *dialog, qdir, result);
    app.HideForm(*dialog);
    current = nullptr;
    // Destroying the dialog and settling again lets the effects of its closing finish before the
    // next dialog opens.
    dialog.reset();
    settle();
  }
  // Clearing both hooks lets later questions and modal dialogs reach the screen again.
  app.SetShownHook(nullptr);
  app.SetAutoAnswer(nullptr);
  return result;
}

// Each character the application font lacks is listed once, in order of first appearance.
// Whitespace is skipped, and an empty result means every character can be drawn.
QString MissingGlyphs(const QString& text) {
  const QFontMetrics metrics(QApplication::font());
  QString missing;
  for (const QChar ch : text) {
    if (ch.isSpace()) continue;
    if (!metrics.inFont(ch) && !missing.contains(ch)) missing += ch;
  }
  return missing;
}

}  // namespace qtfront

#pragma once
// Runs menu commands of the main window on the headless application, as an
// operator would: each dialog that opens is read (and printed) and then
// worked by a script for its class (fields typed, buttons clicked), by
// default closed with its OK button. After a command the runner tells
// whether it failed: a result reported through ReportStatus other than 0, or
// an error box of the program.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/AppState.h"
#include "app/Optreadwrite.h"
#include "frontends/cli/Output.h"
#include "ui/HeadlessApplication.h"

namespace cli {

struct Outcome {
  bool failed = false;
  std::optional<uint16_t> status;  // the code ReportStatus reported, when it did
  std::string message;             // the failure's text
};

class Runner {
 public:
  using Script = std::function<void(ui::Form& form)>;

  Runner(ui::HeadlessApplication& application, app::AppState& state,
         app::TOptReadWriteForm1& mainWindow, Output& out);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  ui::HeadlessApplication& Application() { return application_; }
  app::AppState& State() { return state_; }
  app::TOptReadWriteForm1& MainWindow() { return mainWindow_; }
  Output& Out() { return out_; }

  // The script for dialogs of a class, replacing the default.
  void SetScript(const std::string& className, Script script);
  // Reads a dialog into the output; printed when `print`.
  void Capture(const ui::Form& form, bool print = true);
  // The default script: capture a modal dialog, then close it.
  void DefaultScript(ui::Form& form);
  // Closes a dialog with its OK (or Exit, or Cancel) button, else as by its
  // close box. Returns whether it closed.
  static bool CloseDialog(ui::Form& form);

  // Starts watching for the outcome of a command.
  void Begin();
  // Clicks a menu item of the main window; false when it is not available.
  bool Menu(const std::string& item);
  // Lets posted reports and the main window's hand-over timers run.
  void Settle();
  // The outcome since Begin().
  Outcome End();
  // The code the last End() found reported.
  std::optional<uint16_t> LastStatus() const { return lastStatus_; }

 private:
  void Shown(ui::Form& form);

  ui::HeadlessApplication& application_;
  app::AppState& state_;
  app::TOptReadWriteForm1& mainWindow_;
  Output& out_;
  std::map<std::string, Script> scripts_;
  size_t boxesAtBegin_ = 0;
  std::optional<uint16_t> lastStatus_;
};

}  // namespace cli

#pragma once
// Runs a dialog command of the program on the headless application, as an
// operator would: the command's dialog is opened from its menu item, its
// fields are set from the options, its start button is clicked, and it is
// read (and printed) when it is done. Dialogs the program opens by itself
// are read too; one with a run going (an unattended run another test asked
// for) is left to run and close itself.
//
// The outcome of a command is what the program reported, not what a box
// looked like: the codes given to ReportStatus (the last one is the status;
// any non-zero one fails the command), error boxes of the program and the
// device layer, questions nothing answered, a dialog that could not be
// closed, and a run that could not go on.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/DialogCommand.h"
#include "app/Optreadwrite.h"
#include "frontends/cli/Output.h"
#include "frontends/common/AnswerScript.h"
#include "frontends/common/Session.h"
#include "ui/HeadlessApplication.h"

namespace cli {

struct Outcome {
  bool failed = false;
  std::optional<uint16_t> status;  // the last code ReportStatus reported, when it did
  std::string message;             // the failure's text
};

// Output of its own for a command (the tables of devices, a saved file's
// name); the run itself stays generic.
struct Presenter {
  bool printDialog = true;  // print the command's dialog when read
  // The command's dialog, read (UI thread), before it is closed.
  std::function<void(class Runner& runner, ui::Form& form)> read;
  // After the command, with its outcome.
  std::function<void(class Runner& runner, const app::CommandArguments& arguments,
                     const Outcome& outcome)>
      after;
};

class Runner {
 public:
  Runner(ui::HeadlessApplication& application, app::AppState& state,
         app::TOptReadWriteForm1& mainWindow, Output& out);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  ui::HeadlessApplication& Application() { return application_; }
  app::AppState& State() { return state_; }
  app::TOptReadWriteForm1& MainWindow() { return mainWindow_; }
  Output& Out() { return out_; }

  // Runs one command; returns the exit code.
  int Run(const app::DialogCommand& command, const app::CommandArguments& arguments,
          const Presenter* presenter);

  // Starts watching for the outcome of a command.
  void Begin();
  // Lets posted reports, the hand-over timers and running workers finish.
  // False when the program could not go on (see the outcome).
  bool Settle();
  // The outcome since Begin().
  Outcome End();
  std::optional<uint16_t> LastStatus() const { return lastStatus_; }
  // The figures of the last run read (see Capture): "key" -> number or text.
  std::map<std::string, std::string> LastResultTexts() const;

  // The host adapters that are iSCSI portals (devices names their portals).
  void SetNetworkPorts(std::vector<frontend::NetworkPort> ports) { networkPorts_ = std::move(ports); }
  const std::vector<frontend::NetworkPort>& NetworkPorts() const { return networkPorts_; }

  // The operator wants the run ended (SIGINT, SIGTERM; UI thread): every
  // dialog with a run going is aborted as by its Abort button, no further
  // run is started, and the command ends as its runs end.
  void Interrupt();
  bool Interrupted() const { return interrupted_; }

  // Answers the dialogs' questions from `answers` (by prompt kind or caption,
  // in order, by policy); a question none of them answers gets No and fails
  // the command with its text.
  void UseAnswers(frontend::AnswerScript& answers);
  // A question nothing answered (any thread).
  void NoteUnanswered(const ui::MessageRequest& request);
  // Reads a dialog into the output; printed when `print`.
  void Capture(const ui::Form& form, bool print = true);
  // Closes a dialog with `button` when given, else its OK (or Exit, or
  // Cancel) button, else as by its close box. Returns whether it closed.
  static bool CloseDialog(ui::Form& form, const std::string& button = {});

 private:
  void Shown(ui::Form& form);
  void Work(ui::Form& form, bool own);
  void ModalIdle(ui::Form& form);
  // The command's dialog, not worked on yet.
  bool IsOwn(const ui::Form& form) const;
  // Types the options and arguments into the controls of `dialog`.
  void TypeFields(ui::Form& form, const std::string& dialog);
  // The buttons the options of `dialog` ask for.
  std::vector<ui::Control*> OptionButtons(ui::Form& form, const std::string& dialog) const;
  // The command's dialog has run its opening: with a chosen button, the
  // fields are typed and that button is pressed, still as part of the opening.
  void Opened(ui::Form& form);
  bool SetControls(ui::Form& form, const std::string& dialog);
  bool Finished(const ui::Form& form) const;

  ui::HeadlessApplication& application_;
  app::AppState& state_;
  app::TOptReadWriteForm1& mainWindow_;
  Output& out_;

  // The command being run.
  const app::DialogCommand* command_ = nullptr;
  const app::CommandArguments* arguments_ = nullptr;
  const Presenter* presenter_ = nullptr;
  std::map<std::string, std::string> boundControls_;
  std::vector<const ui::Form*> worked_;
  const ui::Form* opened_ = nullptr;  // the dialog its chosen button was pressed on
  // The command's own answers to its dialogs' questions (guarded by
  // unansweredMutex_: questions come from any thread).
  std::vector<frontend::KeyedAnswer> ownAnswers_;

  size_t reportsAtBegin_ = 0;
  size_t boxesAtBegin_ = 0;
  int abandonedAtBegin_ = 0;
  bool stalled_ = false;
  bool interrupted_ = false;
  std::string failure_;  // the driver's own reason (a dialog that would not open ...)
  mutable std::mutex unansweredMutex_;
  std::vector<std::string> unanswered_;
  std::optional<uint16_t> lastStatus_;
  std::map<std::string, std::string> resultTexts_;
  std::vector<frontend::NetworkPort> networkPorts_;
};

}  // namespace cli

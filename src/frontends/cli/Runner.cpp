/*
 * Drives one dialog command through the headless application as an operator would. Run binds the
 * arguments to controls, queues file choices and records baselines in Begin. It then opens the
 * command's menu item or dialog, and Settle runs events until timers, posted events and workers
 * are idle; End derives the Outcome from what happened since Begin. Meanwhile the constructor's
 * hooks react to each form: Opened and Shown type fields, click the start and option buttons,
 * capture snapshots and close dialogs, and ModalIdle closes idle modal ones. command_, arguments_
 * and presenter_ are set only during Run, and the hooks check for that.
 */
#include "frontends/cli/Runner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "app/Prompts.h"
#include "app/WorkerDialog.h"
#include "platform/Format.h"
#include "ui/Control.h"

namespace cli {
namespace {

// Buttons that close a dialog, in the order they are tried.
constexpr const char* kCloseButtons[] = {"OkButton",   "OKButton",     "OKBtn",    "OkBtn",
                                         "ExitButton", "CancelButton", "CancelBtn"};

// Message boxes of these two prompt kinds make End mark the command as failed.
bool IsErrorBox(const ui::MessageRecord& r) {
  return r.kind == app::PromptKindName(app::Prompt::ProgramError) ||
         r.kind == app::PromptKindName(app::Prompt::DeviceError);
}

// A button's caption as one line of words: "Release  Mag" is "Release Mag".
std::string Caption(const ui::Control& button) {
  // Collapses each run of whitespace into one space and trims both ends, so a caption spread over
  // lines names the button on one line.
  std::string words;
  for (char c : button.Text()) {
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (blank && (words.empty() || words.back() == ' ')) continue;
    words += blank ? ' ' : c;
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

// Aborts the run of a dialog as the operator would: its Abort button, or,
// where it has none, the run's abort flag.
void AbortRun(ui::Form& form) {
  if (!form.AnyRunning()) return;
  ui::Control* abort = form.Find("AbortButton");
  // Falls back to the worker's abort handler if the button is missing, is not a button, or refuses
  // the click.
  if (abort != nullptr && abort->kind() == ui::ControlKind::Button && abort->Click()) return;
  if (auto* worker = dynamic_cast<app::WorkerDialog*>(&form)) worker->AbortButtonClick();
}

}  // namespace

Runner::Runner(ui::HeadlessApplication& application, app::AppState& state,
               app::TOptReadWriteForm1& mainWindow, Output& out)
    : application_(application), state_(state), mainWindow_(mainWindow), out_(out) {
  // Each hook captures this; the destructor clears them so the application cannot call into a
  // destroyed runner.
  application_.SetOpenedHook([this](ui::Form& form) { Opened(form); });
  application_.SetShownHook([this](ui::Form& form) { Shown(form); });
  application_.SetModalIdleHook([this](ui::Form& form) { ModalIdle(form); });
}

Runner::~Runner() {
  application_.SetAnswerer({});
  application_.SetOpenedHook({});
  application_.SetShownHook({});
  application_.SetModalIdleHook({});
}

void Runner::Capture(const ui::Form& form, bool print) {
  out_.Dialog(Snapshot(form), print);
  // A run's figures, limits and verdicts as numbers and texts:
  // "seek.randomMs" becomes results.seek.randomMs.
  const auto* worker = dynamic_cast<const app::WorkerDialog*>(&form);
  if (worker == nullptr) return;
  const std::vector<app::WorkerDialog::Result> results = worker->Results();
  if (results.empty()) return;
  nlohmann::json doc = nlohmann::json::object();
  // Texts are kept only from the latest worker dialog that had results; a dialog with none leaves
  // the previous ones for LastResultTexts.
  resultTexts_.clear();
  for (const app::WorkerDialog::Result& r : results) {
    if (!r.isNumber) resultTexts_[r.key] = r.text;
    nlohmann::json* node = &doc;
    size_t from = 0;
    // For "seek.randomMs" the loop steps into doc["seek"], turning it into an object if it held
    // anything else, and the value is then set under "randomMs".
    for (size_t dot; (dot = r.key.find('.', from)) != std::string::npos; from = dot + 1) {
      nlohmann::json& child = (*node)[r.key.substr(from, dot - from)];
      if (!child.is_object()) child = nlohmann::json::object();
      node = &child;
    }
    (*node)[r.key.substr(from)] = r.isNumber ? nlohmann::json(r.number) : nlohmann::json(r.text);
  }
  // Each capture replaces results as a whole.
  out_.Set("results", std::move(doc));
}

std::map<std::string, std::string> Runner::LastResultTexts() const { return resultTexts_; }

bool Runner::CloseDialog(ui::Form& form, const std::string& button) {
  if (!button.empty()) {
    // The requested button goes first, then each standard close button until the form no longer
    // shows; Close is the last resort. The return value tells whether the form closed.
    if (ui::Control* b = form.Find(button); b && b->kind() == ui::ControlKind::Button) b->Click();
  }
  for (const char* name : kCloseButtons) {
    if (!form.Showing()) return true;
    ui::Control* b = form.Find(name);
    if (b && b->kind() == ui::ControlKind::Button) b->Click();
  }
  if (form.Showing()) form.Close();
  return !form.Showing();
}

// ---- the command's dialogs --------------------------------------------------------

bool Runner::IsOwn(const ui::Form& form) const {
  // A form object counts as the command's own only once: after Shown has worked it, it stays in
  // worked_.
  return form.className() == command_->dialog &&
         std::find(worked_.begin(), worked_.end(), &form) == worked_.end();
}

void Runner::TypeFields(ui::Form& form, const std::string& dialog) {
  using Kind = app::CommandOption::Kind;
  if (dialog == command_->dialog) {
    // Values from bindArguments and bindOptions go only to the command's own dialog; a check box
    // takes "1" as checked and anything else as unchecked.
    for (const auto& [name, text] : boundControls_) {
      ui::Control* c = form.Find(name);
      if (c == nullptr) continue;
      if (c->kind() == ui::ControlKind::CheckBox)
        c->UserSetChecked(text == "1");
      else
        c->UserSetText(text);
    }
  }
  for (const app::CommandOption& o : command_->options) {
    const std::string& holder = o.dialog.empty() ? command_->dialog : o.dialog;
    if (holder != dialog) continue;
    const bool given = arguments_->Has(o.option);
    const std::string value = given ? arguments_->Value(o.option) : o.defaultValue;
    // An option that was neither given nor has a default leaves the control as the dialog set it.
    if (!given && value.empty()) continue;
    switch (o.kind) {
      case Kind::Edit:
        if (ui::Control* c = form.Find(o.control)) c->UserSetText(value);
        break;
      case Kind::CheckBox:
        // CheckBox and ClearBox options set a fixed state; their value is not read.
        if (ui::Control* c = form.Find(o.control)) c->UserSetChecked(true);
        break;
      case Kind::ClearBox:
        if (ui::Control* c = form.Find(o.control)) c->UserSetChecked(false);
        break;
      case Kind::UpDown:
        // Steps by the difference: at position 3 with value "5" the control is stepped by 2. The
        // value must be an integer, since std::stoi throws otherwise.
        if (ui::Control* c = form.Find(o.control)) c->UserStep(std::stoi(value) - c->Position());
        break;
      case Kind::Radio:
        // Checks the control of each choice equal to the value; a value that matches none changes
        // nothing.
        for (const auto& [choice, control] : o.choices)
          if (choice == value)
            if (ui::Control* c = form.Find(control)) c->UserSetChecked(true);
        break;
      case Kind::Button:
      case Kind::File:
      case Kind::None:
        break;
    }
  }
}

std::vector<ui::Control*> Runner::OptionButtons(ui::Form& form, const std::string& dialog) const {
  std::vector<ui::Control*> buttons;
  for (const app::CommandOption& o : command_->options) {
    const std::string& holder = o.dialog.empty() ? command_->dialog : o.dialog;
    if (holder != dialog || o.kind != app::CommandOption::Kind::Button) continue;
    if (!arguments_->Has(o.option) && o.defaultValue.empty()) continue;
    if (ui::Control* c = form.Find(o.control)) buttons.push_back(c);
  }
  return buttons;
}

void Runner::Opened(ui::Form& form) {
  // Only for commands with chooseButton. The fields are typed as soon as the dialog opens, and
  // opened_ keeps SetControls from typing them again.
  if (command_ == nullptr || !command_->chooseButton || !IsOwn(form)) return;
  opened_ = &form;
  TypeFields(form, form.className());
  const std::string button = command_->chooseButton(*arguments_);
  if (button.empty() || !form.Showing() || interrupted_) return;
  ui::Control* b = form.Find(button);
  // A missing button or a refused click is recorded in failure_, which End reports; the subject,
  // when set, names what the button is unavailable on.
  if (b == nullptr || b->kind() != ui::ControlKind::Button) {
    failure_ = "the dialog " + form.className() + " has no button " + button;
  } else if (!b->Click()) {
    // The dialog does not offer it here (disabled or hidden).
    failure_ = Caption(*b) + " is not available" +
               (command_->subject.empty() ? std::string() : " on this " + command_->subject);
  }
}

bool Runner::SetControls(ui::Form& form, const std::string& dialog) {
  const bool own = dialog == command_->dialog;
  if (&form != opened_) TypeFields(form, dialog);
  const std::vector<ui::Control*> buttons = OptionButtons(form, dialog);
  // Printing is suppressed only for the own dialog whose presenter prints its result its own way.
  const bool print = !(own && presenter_ && !presenter_->printDialog);
  Capture(form, print);
  // A worker dialog's own output is read when its run has ended (Work).
  if (own && presenter_ && presenter_->read && command_->done != app::DialogCommand::Done::RunEnded)
    presenter_->read(*this, form);
  // Nothing more is started once the run is to end.
  if (interrupted_) return true;
  // The dialog's own go button, then the buttons the options ask for.
  std::string go;
  if (own) {
    go = command_->startButton;
  } else if (auto it = command_->dialogButtons.find(dialog); it != command_->dialogButtons.end()) {
    go = it->second;
  }
  // The go button and each option button are clicked only while the dialog still shows, as an
  // earlier click may have closed it.
  if (!go.empty())
    if (ui::Control* c = form.Find(go); c && form.Showing()) c->Click();
  for (ui::Control* b : buttons)
    if (form.Showing()) b->Click();
  return true;
}

bool Runner::Finished(const ui::Form& form) const {
  // The form is done when it has closed, or when nothing runs in it, the error timer is idle and
  // no event is posted.
  return !form.Showing() || (!form.AnyRunning() && !mainWindow_.ErrTimer.Running() &&
                             !application_.HasPosted());
}

void Runner::Work(ui::Form& form, bool own) {
  SetControls(form, form.className());
  if (!form.Showing()) return;
  if (own && command_->done == app::DialogCommand::Done::RunEnded) {
    // The run goes on; read the dialog when it has ended.
    if (!application_.RunUntil([&] { return Finished(form); })) stalled_ = true;
    if (!form.Showing()) return;
    Capture(form, !(presenter_ && !presenter_->printDialog));
    if (presenter_ && presenter_->read) presenter_->read(*this, form);
  }
  // A failure already recorded, such as an unavailable button, is kept rather than replaced by the
  // command's own check.
  if (own && command_->failure && failure_.empty()) failure_ = command_->failure(form, *arguments_);
  CloseDialog(form, own ? command_->closeButton : std::string());
}

void Runner::Shown(ui::Form& form) {
  if (&form == &mainWindow_ || command_ == nullptr) return;
  const std::string& cls = form.className();
  const bool own = IsOwn(form);
  // A dialog is worked when it is the command's own or when the command names a button or an
  // option for it.
  bool further = command_->dialogButtons.count(cls) != 0;
  for (const app::CommandOption& o : command_->options) further |= o.dialog == cls;
  if (own || further) {
    // Recorded before Work so that IsOwn already excludes the form if it is shown again while
    // being worked.
    worked_.push_back(&form);
    Work(form, own);
    return;
  }
  // Opened by the program itself. A modeless box belongs to the dialog that
  // showed it (its texts stream as status lines); a dialog with a run going
  // was started unattended and closes itself.
  if (interrupted_) AbortRun(form);
  // Modeless boxes and dialogs with a run going are left alone; other modal ones are recorded and
  // closed so the run is not held up.
  if (!form.IsModal() || form.AnyRunning()) return;
  Capture(form);
  CloseDialog(form);
}

void Runner::ModalIdle(ui::Form& form) {
  // Nothing can happen any more with this dialog open.
  if (!form.AnyRunning()) CloseDialog(form);
}

// ---- a command ---------------------------------------------------------------------

void Runner::Begin() {
  state_.SetLastMessage("");
  // Counts of reports, message boxes and abandoned modal loops at the start; End looks only at
  // what comes after them.
  reportsAtBegin_ = state_.Reports().size();
  boxesAtBegin_ = application_.MessageLog().size();
  abandonedAtBegin_ = application_.AbandonedModalLoops();
  stalled_ = false;
  failure_.clear();
  std::lock_guard lock(unansweredMutex_);
  unanswered_.clear();
  ownAnswers_.clear();
  // The command's default answers for these arguments, as keyed Yes/No results, are passed to the
  // answer script with every question.
  if (command_ != nullptr && arguments_ != nullptr && command_->defaultAnswers) {
    for (const app::DefaultAnswer& a : command_->defaultAnswers(*arguments_))
      ownAnswers_.push_back({a.key, a.yes ? ui::ModalResult::Yes : ui::ModalResult::No});
  }
}

bool Runner::Settle() {
  application_.ProcessEvents();
  // Processes pending events first, then waits until both timers are off, nothing is posted and no
  // worker runs.
  const bool settled = application_.RunUntil([this] {
    return !mainWindow_.ErrTimer.Running() && !mainWindow_.BasicPerfTimer.Running() &&
           !application_.HasPosted() && application_.RunningWorkers() == 0;
  });
  // A wait cut short by termination does not count as a stall.
  if (!settled && !application_.Terminated()) stalled_ = true;
  return settled;
}

void Runner::Interrupt() {
  // Set before aborting, so hooks triggered by the aborts already see it and start nothing more.
  interrupted_ = true;
  for (ui::Form* form : application_.ShownForms()) AbortRun(*form);
}

void Runner::UseAnswers(frontend::AnswerScript& answers) {
  application_.SetAnswerer(
      [this, &answers](const ui::MessageRequest& r) -> std::optional<ui::ModalResult> {
        std::vector<frontend::KeyedAnswer> own;
        {
          std::lock_guard lock(unansweredMutex_);
          // A copy is taken under the lock, and the script is asked outside it.
          own = ownAnswers_;
        }
        if (std::optional<ui::ModalResult> a = answers.AnswerQuestion(r.kind, r.caption, own))
          return a;
        // A question the script cannot answer is taken as No and kept for End as the reason.
        NoteUnanswered(r);
        return ui::ModalResult::No;
      });
}

void Runner::NoteUnanswered(const ui::MessageRequest& request) {
  std::string text = request.caption.empty() ? std::string() : "[" + request.caption + "] ";
  // Line breaks become spaces so the question fits on one line of the error.
  for (char c : request.text) text += c == '\r' ? ' ' : (c == '\n' ? ' ' : c);
  std::lock_guard lock(unansweredMutex_);
  unanswered_.push_back(text);
}

Outcome Runner::End() {
  Outcome o;
  // A question nothing answered is the reason, whatever the run reported
  // after taking it as No ("Test aborted by user." ...).
  {
    std::lock_guard lock(unansweredMutex_);
    if (!unanswered_.empty()) {
      o.failed = true;
      o.message = "unanswered question (use --answer, --answers, --yes or --no): " +
                  unanswered_.front();
    }
  }
  std::string reported;  // the last failure the program reported
  const std::vector<app::ReportRecord> reports = state_.Reports();
  // status is the code of the last report since Begin, zero included, while the message is the
  // last non-zero one. Reports coded 5 then 0 give status 0, failed, and the message of the first
  // report.
  for (size_t i = reportsAtBegin_; i < reports.size(); ++i) {
    o.status = reports[i].code;
    if (reports[i].code != 0) {
      o.failed = true;
      reported = reports[i].message;
    }
  }
  // Messages take precedence in this order: unanswered question, reported failure, first error
  // box, stall, dialog that could not be closed, then failure_.
  if (o.message.empty()) o.message = reported;
  const std::vector<ui::MessageRecord> boxes = application_.MessageLog();
  for (size_t i = boxesAtBegin_; i < boxes.size(); ++i) {
    if (!IsErrorBox(boxes[i])) continue;
    o.failed = true;
    if (o.message.empty()) o.message = boxes[i].text;
  }
  if (stalled_) {
    o.failed = true;
    if (o.message.empty()) {
      const std::string why = application_.StallReport();
      o.message = "the run could not go on" + (why.empty() ? std::string() : ": " + why);
    }
  }
  if (application_.AbandonedModalLoops() > abandonedAtBegin_) {
    o.failed = true;
    if (o.message.empty()) o.message = "a dialog could not be closed";
  }
  if (!failure_.empty()) {
    o.failed = true;
    if (o.message.empty()) o.message = failure_;
  }
  lastStatus_ = o.status;
  return o;
}

int Runner::Run(const app::DialogCommand& command, const app::CommandArguments& arguments,
                const Presenter* presenter) {
  command_ = &command;
  arguments_ = &arguments;
  presenter_ = presenter;
  worked_.clear();
  opened_ = nullptr;
  boundControls_.clear();
  std::string error;
  // Both binders fill boundControls_, which TypeFields applies to the command's own dialog.
  if (command.bindArguments) command.bindArguments(arguments.positional, boundControls_, error);
  if (command.bindOptions) command.bindOptions(arguments, boundControls_, error);
  // A file option answers the next file choice; without one the dialog's
  // default name in its folder is taken.
  bool fileGiven = false;
  for (const app::CommandOption& o : command.options) {
    if (o.kind != app::CommandOption::Kind::File || !arguments.Has(o.option)) continue;
    std::error_code ec;
    // The path is made absolute against the current folder; if that fails, the text is queued as
    // given.
    const std::filesystem::path path = std::filesystem::absolute(arguments.Value(o.option), ec);
    application_.QueueFileChoice(ec ? arguments.Value(o.option) : path.string());
    fileGiven = true;
  }
  if (!fileGiven) application_.SetFileFallback(ui::HeadlessApplication::FileFallback::DefaultName);

  Begin();
  std::shared_ptr<void> keep;
  bool opened = true;
  // keep holds whatever prepare hands back until the presenter has run. A failed prepare still
  // settles pending events but opens nothing.
  if (command.prepare && !command.prepare(state_, arguments, keep, error)) {
    Settle();
    opened = false;
    failure_ = error;
  }
  if (opened) {
    if (!command.menuItem.empty()) {
      ui::MenuItem* item = mainWindow_.FindMenuItem(command.menuItem);
      // A missing menu item or a refused click is a failure, as is a dialog that cannot be shown.
      if (item == nullptr || !item->Click())
        failure_ = "the menu command " + command.menuItem + " is not available";
    } else if (!command.dialog.empty() && !state_.ShowDialogModal(command.dialog)) {
      failure_ = "the dialog " + command.dialog + " is not available";
    }
    Settle();
  }
  const Outcome o = End();
  // The presenter sees the outcome already decided; the exit code follows that outcome whatever
  // the presenter prints.
  if (presenter && presenter->after) presenter->after(*this, arguments, o);
  keep.reset();
  {
    std::lock_guard lock(unansweredMutex_);
    ownAnswers_.clear();
  }
  // Cleared so the hooks ignore forms shown after the command has ended.
  command_ = nullptr;
  opened_ = nullptr;
  arguments_ = nullptr;
  presenter_ = nullptr;

  // The device is recorded whether or not the command failed.
  const device::DeviceAddress a = state_.SelectedDevice();
  out_.SetDevice(a.hostAdapter, a.target, a.lun, state_.useSpti.load());
  if (!o.failed) return kExitOk;
  out_.Error(o.message.empty() ? std::string("the command failed") : o.message);
  return kExitFailed;
}

}  // namespace cli

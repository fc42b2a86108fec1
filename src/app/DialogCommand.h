#pragma once
// How a dialog is run without a person: each dialog unit describes, next to
// its factory, the command that runs it headless (the command-line program
// has one generic driver for all of them):
//
//   * the command's name and help texts;
//   * how it is opened: a main-window menu item (or the dialog by class);
//   * its options, each bound to a control of the dialog (or of a dialog it
//     opens in turn): an edit's text, a check box, a radio group, an
//     up-down's position, or a button to click;
//   * the button that starts it, and when it is done: once shown (an
//     information dialog) or when its run has ended (a worker dialog);
//   * or, for a dialog whose buttons each do one thing, the button the
//     arguments choose, pressed as the dialog opens.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui {
class Form;
}

namespace app {

class AppState;

struct CommandOption {
  enum class Kind {
    Edit,      // the value typed into the edit
    CheckBox,  // a flag: checked
    ClearBox,  // a flag: the check box unchecked
    Radio,     // the value chooses the radio button (choices)
    UpDown,    // the value is the up-down's position
    Button,    // a flag: the button is clicked after the fields are set
    File,      // the file the next file choice returns
    None,      // used by the command's check and prepare only
  };
  std::string option;     // "--start"
  std::string valueName;  // "N"; "" for a flag (check box, button)
  std::string help;
  Kind kind = Kind::Edit;
  std::string control;  // the control (edit, check box, up-down, button)
  // Radio: the value given -> the radio button checked.
  std::vector<std::pair<std::string, std::string>> choices{};
  // The dialog class that holds the control; "" = the command's dialog.
  std::string dialog{};
  // The value used when the option is not given ("" = leave the control).
  std::string defaultValue{};
  // The option may be given more than once: its values arrive joined by commas.
  bool repeatable = false;
};

struct CommandArguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // given options ("" for flags)
  bool Has(const std::string& option) const { return options.count(option) != 0; }
  std::string Value(const std::string& option) const {
    auto it = options.find(option);
    return it == options.end() ? std::string() : it->second;
  }
};

// The answer a command gives to a question of its dialogs unless told
// otherwise: KEY is the question's prompt kind or caption.
struct DefaultAnswer {
  std::string key;
  bool yes = false;
};

struct DialogCommand {
  enum class Done {
    Shown,     // read the dialog once shown (and its buttons clicked), then close it
    RunEnded,  // the dialog's run has ended: read it, then close it with Exit
  };

  std::string name{};  // "inquiry"
  std::string summary{};
  std::string details{};
  std::string menuItem{};  // the main window's item that opens it ("Inquiry1")
  std::string dialog{};    // the dialog class it opens ("" when the item opens none)
  std::string arguments{};  // positional arguments as shown in the usage ("H:T:L")
  size_t argumentCount = 0;
  std::vector<CommandOption> options{};
  // Positional arguments -> control texts of the command's dialog; false
  // with `error` for a bad argument.
  std::function<bool(const std::vector<std::string>& arguments,
                      std::map<std::string, std::string>& controls, std::string& error)>
      bindArguments{};
  std::string startButton{};  // clicked once the fields are set ("" none)
  // The button the arguments choose (its control name; "" none): once the
  // dialog's opening (FormShow) has run, the fields are set and this button
  // is pressed, still as part of the opening (before the dialog is active
  // and read), so the dialog read is the one after it. A button the dialog
  // shows disabled is never pressed: the command fails, naming the button
  // and what it works on ("Release Mag is not available on this library").
  std::function<std::string(const CommandArguments& arguments)> chooseButton{};
  // What the command works on, for that message ("library"; "" names none).
  std::string subject{};
  // Closes the dialog when it is still open at the end ("" = its OK, Exit or
  // Cancel button, else its close box).
  std::string closeButton{};
  // Buttons clicked on the further dialogs the command opens, by class.
  std::map<std::string, std::string> dialogButtons{};
  Done done = Done::Shown;
  // The command's own answers to its dialogs' questions: asked after the
  // explicit answers (--answer, --answers), before the policy (--yes, --no).
  std::function<std::vector<DefaultAnswer>(const CommandArguments& arguments)> defaultAnswers{};
  // Checks the arguments before any device is opened.
  std::function<bool(const CommandArguments& arguments, std::string& error)> check{};
  // Runs in the program before the dialog opens; what it returns is kept
  // until the command ends. False with `error`: the command fails.
  std::function<bool(AppState& state, const CommandArguments& arguments,
                     std::shared_ptr<void>& keep, std::string& error)>
      prepare{};
  // Options -> values of controls of the command's dialog that no single
  // option stands for (a check box takes "1" or "0", an edit the text); set
  // as the fields are. False with `error` for a bad value.
  std::function<bool(const CommandArguments& arguments,
                     std::map<std::string, std::string>& controls, std::string& error)>
      bindOptions{};

  // Reads the command's dialog when it is done: a non-empty text is why the
  // command failed although nothing was reported (a row of a table that
  // shows its own error).
  std::function<std::string(const ui::Form& form, const CommandArguments& arguments)>
      failure{};

  const CommandOption* FindOption(const std::string& option) const {
    for (const CommandOption& o : options)
      if (o.option == option) return &o;
    return nullptr;
  }
};

using CommandCatalog = std::vector<DialogCommand>;

// The command of a worker dialog: Start is clicked once the fields are set,
// the command is done when the run has ended, and Exit closes the dialog.
inline DialogCommand WorkerCommand(DialogCommand command) {
  command.startButton = "StartButton";
  command.closeButton = "ExitButton";
  command.done = DialogCommand::Done::RunEnded;
  return command;
}

}  // namespace app

// The library functional test's place in the program: its dialog, the menu
// item that opens it and the vxo command that runs it.

#include "app/DialogCommand.h"
#include "app/Prompts.h"
#include "library/LibFunForm.h"
#include "library/LibRunOptions.h"

namespace library {
namespace {

using Kind = app::CommandOption::Kind;

// Name patterns of the drive column controls, with the column number put in for %d. Both
// CheckStages and bindOptions hand them to BindDriveOptions, so these names must match the ones
// the dialog gives its check boxes and edits.
constexpr DriveControlNames kFunControls = {"UseDrive%dCB", "HAN%dEdit"};

// --bp / --no-bp and --cycle / --no-cycle answer the two questions of each
// sequence by their kinds; without them the answer policy decides.
std::vector<app::DefaultAnswer> StageAnswers(const app::CommandArguments& args) {
  // Each flag pair adds at most one answer. For example, "--no-bp" alone gives one RunDriveTests
  // answer of false, and no stage flags give an empty list.
  std::vector<app::DefaultAnswer> answers;
  auto add = [&](const char* on, const char* off, app::Prompt prompt) {
    // The answer is true only when the "on" flag is present. If both flags are given it would be
    // true, but CheckStages refuses that pair.
    if (args.Has(on) || args.Has(off)) answers.push_back({app::PromptKindName(prompt), args.Has(on)});
  };
  add("--bp", "--no-bp", app::Prompt::RunDriveTests);
  add("--cycle", "--no-cycle", app::Prompt::RunLibraryTest);
  return answers;
}

bool CheckStages(const app::CommandArguments& args, std::string& error) {
  // Each pair is checked on its own. The error text names both flags of the first pair given
  // twice, and the check stops there.
  for (const auto& [on, off] : {std::pair{"--bp", "--no-bp"}, std::pair{"--cycle", "--no-cycle"}}) {
    if (args.Has(on) && args.Has(off)) {
      error = std::string("give ") + on + " or " + off + ", not both";
      return false;
    }
  }
  // The drive options are bound into a scratch map only to validate them. The map is dropped, and
  // only the result and the error text leave this function.
  std::map<std::string, std::string> controls;
  return BindDriveOptions(args, kFunControls, controls, error);
}

}  // namespace

// Registers the form under the same name the command below gives as its dialog.
void RegisterLibFunDialog(app::AppState& state) { state.RegisterForm<TLibFunForm>("TLibFunForm"); }

void AddLibFunCommand(app::CommandCatalog& catalog) {
  // The shared drive options come first, then the test's own. The stage flags carry no control
  // name because they only answer prompts.
  std::vector<app::CommandOption> options = DriveOptions();
  options.insert(
      options.end(),
      {{"--cycles", "C", "cycles of the library exercise (\"Cycle:\")", Kind::Edit, "CyclesEdit"},
       {"--minutes", "M", "minutes of the library exercise at least (\"Minutes:\")", Kind::Edit,
        "MinutesEdit"},
       {"--bp", "", "run the drives' basic performance tests", Kind::None, ""},
       {"--no-bp", "", "skip the drives' basic performance tests", Kind::None, ""},
       {"--cycle", "", "run the library exercise", Kind::None, ""},
       {"--no-cycle", "", "skip the library exercise", Kind::None, ""}});
  // bindOptions repeats the drive binding that CheckStages does, but into the map the caller
  // supplies.
  catalog.push_back(app::WorkerCommand({
      .name = "lib-funtest",
      .summary = "library functional test: drives, test disc, basic performance, exercise",
      .details =
          "\"Library Functional Test\" on the selected library: discs left in pickers\n"
          "and drives are put away (disc-in-picker, disc-in-drive: Yes to the source\n"
          "slot, else empty-ie-port: the IE port), every drive is identified, then for\n"
          "the VXO and then the MO drives run-drive-tests (--bp/--no-bp) and\n"
          "run-library-test (--cycle/--no-cycle) are asked, a test disc comes in\n"
          "through the IE port (load-ie-port-vxo, load-ie-port-mo), its barcode is\n"
          "confirmed (check-barcode), each drive runs a basic performance test and\n"
          "the library exercises its moves for --cycles and --minutes. The log is\n"
          "FUN_<library serial>.Log in the data folder. With --json the results list\n"
          "each drive (\"drives\": state, status, serial, failureCode, message), the\n"
          "moves, the recovered errors and the final line.",
      .menuItem = "LibFunTest1",
      .dialog = "TLibFunForm",
      .options = options,
      .subject = "library",
      .defaultAnswers = StageAnswers,
      .check = CheckStages,
      .bindOptions =
          [](const app::CommandArguments& args, std::map<std::string, std::string>& controls,
             std::string& error) { return BindDriveOptions(args, kFunControls, controls, error); },
  }));
}

}  // namespace library

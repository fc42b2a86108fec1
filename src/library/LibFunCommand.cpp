// The library functional test's place in the program: its dialog, the menu
// item that opens it and the vxo command that runs it.

#include "app/DialogCommand.h"
#include "library/LibFunForm.h"
#include "library/LibRunOptions.h"

namespace library {
namespace {

using Kind = app::CommandOption::Kind;

constexpr DriveControlNames kFunControls = {"UseDrive%dCB", "HAN%dEdit"};

// --bp / --no-bp and --cycle / --no-cycle answer the two questions of each
// sequence by their captions; without them the answer policy decides.
std::vector<app::DefaultAnswer> StageAnswers(const app::CommandArguments& args) {
  std::vector<app::DefaultAnswer> answers;
  auto add = [&](const char* on, const char* off, const char* vxo, const char* mo) {
    if (!args.Has(on) && !args.Has(off)) return;
    answers.push_back({vxo, args.Has(on)});
    answers.push_back({mo, args.Has(on)});
  };
  add("--bp", "--no-bp", "  VXO DRIVE TEST", "  MO DRIVE TEST");
  add("--cycle", "--no-cycle", "  VXO LIBRARY TEST", "  MO LIBRARY TEST");
  return answers;
}

bool CheckStages(const app::CommandArguments& args, std::string& error) {
  for (const auto& [on, off] : {std::pair{"--bp", "--no-bp"}, std::pair{"--cycle", "--no-cycle"}}) {
    if (args.Has(on) && args.Has(off)) {
      error = std::string("give ") + on + " or " + off + ", not both";
      return false;
    }
  }
  std::map<std::string, std::string> controls;
  return BindDriveOptions(args, kFunControls, controls, error);
}

}  // namespace

void RegisterLibFunDialog(app::AppState& state) { state.RegisterForm<TLibFunForm>("TLibFunForm"); }

void AddLibFunCommand(app::CommandCatalog& catalog) {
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
  catalog.push_back(app::WorkerCommand({
      .name = "lib-funtest",
      .summary = "library functional test: drives, test disc, basic performance, exercise",
      .details =
          "\"Library Functional Test\" on the selected library: discs left in pickers\n"
          "and drives are put away (questions of kind confirm and empty-ie-port), every\n"
          "drive is identified, then for the VXO and then the MO drives a test disc\n"
          "comes in through the IE port (load-ie-port-vxo, load-ie-port-mo), each drive\n"
          "runs a basic performance test and the library exercises its moves for\n"
          "--cycles and --minutes. The log is FUN_<library serial>.Log in the data\n"
          "folder. With --json the results list each drive (\"drives\": state, status,\n"
          "serial, failureCode, message), the moves, the recovered errors and the\n"
          "final line.",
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

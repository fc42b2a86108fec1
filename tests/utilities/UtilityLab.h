#pragma once
// A simulated lab with the utilities registered, the main window shown and
// the vxo driver on it: a test opens a dialog from its menu item, or runs a
// command as vxo does, and reads the commands sent, the boxes and the codes.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/DialogTestSupport.h"
#include "app/Optreadwrite.h"
#include "drivetests/DriveTestLab.h"
#include "frontends/cli/Commands.h"
#include "frontends/cli/Runner.h"
#include "frontends/common/AnswerScript.h"
#include "utilities/Utilities.h"

namespace utiltest {

// A lab file: the ports, each a list of device descriptions.
inline std::string LabText(const std::vector<std::vector<std::string>>& ports) {
  std::string text = R"({"format": "vxo-lab", "version": 1, "ports": [)";
  for (size_t p = 0; p < ports.size(); ++p) {
    text += p ? "," : "";
    text += R"({"driver": "SIMSCSI", "initiator": 7, "maxTransfer": 1048576, "devices": [)";
    for (size_t d = 0; d < ports[p].size(); ++d) text += (d ? "," : "") + ports[p][d];
    text += "]}";
  }
  return text + "]}";
}

// A VXO drive with serial VX000000TT; `more` adds keys (", \"writeCache\": true").
inline std::string Vxo(int target, const std::string& more = "") {
  char serial[16];
  std::snprintf(serial, sizeof serial, "VX%08d", target);
  return R"({"target": )" + std::to_string(target) + R"(, "kind": "vxo", "serial": ")" + serial +
         "\"" + more + "}";
}
inline std::string Mo(int target) {
  return R"({"target": )" + std::to_string(target) + R"(, "kind": "mo"})";
}

using apptest::TextsTitled;

struct UtilityLab : drivetest::DriveTestLab {
  explicit UtilityLab(const std::string& labText = {}) : DriveTestLab(labText) {
    if (!lab) return;
    utilities::RegisterUtilityDialogs(State());
    window = std::make_unique<app::TOptReadWriteForm1>(State());
    f.application.ShowModeless(*window);
    out = std::make_unique<cli::Output>(outFile.get(), errFile.get());
    runner = std::make_unique<cli::Runner>(f.application, State(), *window, *out);
    Fallback(ui::ModalResult::No);
  }
  // Questions nothing else answers get this answer (--yes, --no).
  void Fallback(ui::ModalResult answer) {
    answers = std::make_unique<frontend::AnswerScript>(std::vector<frontend::ScriptedAnswer>{},
                                                       answer);
    runner->UseAnswers(*answers);
  }
  ~UtilityLab() {
    runner.reset();
    if (window) window->Close();
  }

  // vxo COMMAND ARGS... on the selected device: the exit code.
  int Run(device::DeviceAddress device, const std::vector<std::string>& words,
          std::function<void(ui::Form&)> read = {}) {
    State().SetSelectedDevice(device);
    const app::DialogCommand* c = cli::FindCommand(words.at(0));
    if (c == nullptr) return -1;
    app::CommandArguments args;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i].rfind("--", 0) != 0) {
        args.positional.push_back(words[i]);
      } else if (const app::CommandOption* o = c->FindOption(words[i]); o && !o->valueName.empty()) {
        const std::string& value = words.at(i + 1);
        args.options[words[i]] = value;
        ++i;
      } else {
        args.options[words[i]] = "";
      }
    }
    if (!cli::CheckArguments(*c, args, usageError)) return cli::kExitUsage;
    cli::Presenter presenter;
    if (const cli::Presenter* own = cli::FindPresenter(c->name)) presenter = *own;
    presenter.read = [own = presenter.read, read](cli::Runner& r, ui::Form& form) {
      if (own) own(r, form);
      if (read) read(form);
    };
    return runner->Run(*c, args, &presenter);
  }

  // What the runs printed on stdout, and on stderr.
  std::string Printed() { return Contents(outFile.get()); }
  std::string Errors() { return Contents(errFile.get()); }
  static std::string Contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fseek(file, 0, SEEK_END);
    return text;
  }

  using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
  File outFile{std::tmpfile(), &std::fclose};
  File errFile{std::tmpfile(), &std::fclose};
  std::unique_ptr<cli::Output> out;
  std::unique_ptr<app::TOptReadWriteForm1> window;
  std::unique_ptr<cli::Runner> runner;
  std::unique_ptr<frontend::AnswerScript> answers;
  std::string usageError;
};

}  // namespace utiltest

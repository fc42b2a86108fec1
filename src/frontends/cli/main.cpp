// vxo: the command-line program. Runs one dialog command of the utility
// headless on the selected device: the global options choose the devices and
// the answers, the command's dialog is run by the generic driver from its
// description, and the result is the exit code (and, with --json, one JSON
// document).

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/CommandTrace.h"
#include "frontends/cli/Commands.h"
#include "frontends/cli/Output.h"
#include "frontends/cli/ReportCommands.h"
#include "frontends/cli/Runner.h"
#include "frontends/common/AnswerScript.h"
#include "frontends/common/Session.h"
#include "platform/Interrupts.h"
#include "ui/HeadlessApplication.h"
#include "ui/StatusStream.h"

namespace {

// The command that lists what answers on each host adapter.
constexpr char kListsDevices[] = "devices";

struct CommandLine {
  frontend::SessionOptions session;
  app::CommandArguments invocation;
  const app::DialogCommand* command = nullptr;
  bool help = false;
};

// Global options may stand anywhere; the first word that is not an option
// names the command, the words after it are its arguments.
bool Parse(const std::vector<std::string>& args, CommandLine& cl, std::string& error) {
  bool helpCommand = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    switch (frontend::ParseSessionOption(args, i, cl.session, error)) {
      case frontend::OptionParse::Taken:
        continue;
      case frontend::OptionParse::Error:
        return false;
      case frontend::OptionParse::NotMine:
        break;
    }
    if (arg == "--help" || arg == "-h") {
      cl.help = true;
      continue;
    }
    if (arg == "-v" || arg == "-vv") {
      cl.session.verbose += static_cast<int>(arg.size()) - 1;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      const std::string name = arg.substr(0, arg.find('='));
      const app::CommandOption* option = cl.command ? cl.command->FindOption(name) : nullptr;
      if (!option) {
        error = "unknown option " + name;
        if (cl.command) error += std::string(" for ") + cl.command->name;
        return false;
      }
      std::string value;
      if (!option->valueName.empty()) {
        if (name.size() < arg.size()) {
          value = arg.substr(name.size() + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          error = name + " needs a value (" + option->valueName + ")";
          return false;
        }
      } else if (name.size() < arg.size()) {
        error = name + " takes no value";
        return false;
      }
      auto& options = cl.invocation.options;
      if (option->repeatable && options.count(name) != 0)
        options[name] += "," + value;
      else
        options[name] = value;
      continue;
    }
    if (!cl.command && !helpCommand) {
      if (arg == "help") {
        helpCommand = true;
        cl.help = true;
        continue;
      }
      cl.command = cli::FindCommand(arg);
      if (!cl.command) {
        error = "unknown command \"" + arg + "\"";
        return false;
      }
      continue;
    }
    if (helpCommand && !cl.command) {
      cl.command = cli::FindCommand(arg);
      if (!cl.command) {
        error = "unknown command \"" + arg + "\"";
        return false;
      }
      continue;
    }
    cl.invocation.positional.push_back(arg);
  }
  return true;
}

// Drops the program state and saves the simulated lab (releasing its lock)
// on every way out, while the application still exists. A run that gets to
// its end calls Finish itself and sees the result.
struct SessionEnd {
  frontend::Session& session;
  cli::Output& out;
  bool finished = false;
  bool Finish(std::string& error) {
    finished = true;
    return session.Finish(error);
  }
  ~SessionEnd() {
    std::string error;
    if (!finished && !session.Finish(error)) out.Warning(error);
  }
};

struct RunResult {
  int exitCode = cli::kExitOk;
  std::optional<uint16_t> status;

  // What the run changed could not be kept: the command fails (a command
  // that failed already keeps its own message and code).
  void SaveFailed(cli::Output& out, const std::string& error) { Fail(out, error, cli::kExitFailed); }
  // The operator ended the run early (SIGINT, SIGTERM).
  void Interrupted(cli::Output& out, int signal) {
    Fail(out, signal == SIGTERM ? "interrupted by SIGTERM" : "interrupted by SIGINT",
         cli::kExitInterrupted);
    exitCode = cli::kExitInterrupted;
  }

 private:
  void Fail(cli::Output& out, const std::string& error, int code) {
    if (exitCode == cli::kExitOk) {
      out.Error(error);
      exitCode = code;
    } else {
      out.Warning(error);
    }
  }
};

// -v: every command to stderr as it is sent, one line each (-vv: with the
// data bytes).
class TracePrinter final : public device::CommandTrace {
 public:
  TracePrinter(cli::Output& out, bool withData) : out_(out), withData_(withData) {}
  void OnCommand(const device::CommandRecord& record) override {
    out_.Trace(device::FormatCommandTrace(record, withData_));
  }

 private:
  cli::Output& out_;
  bool withData_;
};

// Starts the program state, runs the command and quits (VXOapp.ini is
// written); the session is finished by the caller.
RunResult RunStarted(const CommandLine& cl, frontend::Session& session,
                     ui::HeadlessApplication& application, frontend::AnswerScript& answers,
                     cli::Output& out, platform::InterruptWatch& interrupts) {
  std::string error;
  RunResult result;
  if (!session.Start(application, error)) {
    out.Error(error);
    return {cli::kExitNoDevices, std::nullopt};
  }
  TracePrinter trace(out, cl.session.verbose > 1);
  struct TraceScope {
    device::DeviceContext& context;
    ~TraceScope() { context.trace.Install(nullptr); }
  } traceScope{session.State().Context()};
  if (cl.session.verbose > 0) session.State().Context().trace.Install(&trace);

  app::TOptReadWriteForm1& mainWindow = session.MainWindow();
  cli::Runner runner(application, session.State(), mainWindow, out);
  runner.UseAnswers(answers);
  runner.SetNetworkPorts(session.NetworkPorts());
  // SIGINT and SIGTERM abort the run as its Abort button does, on the UI
  // thread; the run ends through its own end, and what it changed is kept.
  struct InterruptScope {
    platform::InterruptWatch& watch;
    std::shared_ptr<cli::Runner*> runner;
    ~InterruptScope() {
      watch.OnInterrupt({});
      *runner = nullptr;  // a call still posted finds no runner
    }
  } interruptScope{interrupts, std::make_shared<cli::Runner*>(&runner)};
  interrupts.OnInterrupt([&application, target = interruptScope.runner](int) {
    application.Post([target] {
      if (*target) (*target)->Interrupt();
    });
  });

  // The main window's first activation checks the drive command set's set-up
  // and may end the program.
  runner.Begin();
  application.ShowModeless(mainWindow);
  if (application.Terminated()) {
    const cli::Outcome o = runner.End();
    out.Error(o.message.empty() ? std::string("the program could not start") : o.message);
    return {cli::kExitNoDevices, std::nullopt};
  }
  runner.Settle();

  if (interrupts.Received() == 0) {
    result.exitCode = runner.Run(*cl.command, cl.invocation, cli::FindPresenter(cl.command->name));
    result.status = runner.LastStatus();
    runner.Settle();
  }
  // A list of the machine's empty bus chose nothing: VXOapp.ini is left as
  // it is (a new working directory still starts on a lab's default device).
  if (session.EmptyBus()) return result;
  // Quit: VXOapp.ini keeps the selection and the interface (select's
  // choice, or what they were before this run's --device and --interface).
  mainWindow.Quit1Click();
  const std::string configError = session.State().ConfigurationSaveError();
  if (!configError.empty()) result.SaveFailed(out, configError);
  return result;
}

RunResult RunCommand(const CommandLine& cl, frontend::Session& session, cli::Output& out,
                     platform::InterruptWatch& interrupts) {
  frontend::AnswerScript answers(cl.session.answers, cl.session.fallbackAnswer,
                                 cl.session.keyedAnswers);
  ui::HeadlessApplication application(session.Clock());
  // Registered first: a box is printed before the simulated hands act on it.
  application.AddAnswerHook([&answers, &out](const ui::MessageRecord& record) {
    if (record.buttons == ui::MessageButtons::Ok) answers.AcknowledgeOk();
    out.Box(record);
  });
  std::vector<std::string> statusNames = ui::StatusStream::DefaultNames();
  statusNames.push_back("InformationST");
  ui::StatusStream stream(
      application,
      [&out](const ui::Form& form, const ui::Control& control, const std::string& text) {
        // The information box's text; the short sense form has a field of that name too.
        if (control.name() == "InformationST" && form.className() != "TInformationDLG") return;
        if (!text.empty()) out.Status(text);
      },
      statusNames);

  SessionEnd end{session, out};
  RunResult result = RunStarted(cl, session, application, answers, out, interrupts);
  // The runner and the trace are gone: the state can go, and the lab is saved.
  std::string error;
  if (!end.Finish(error)) result.SaveFailed(out, error);
  return result;
}

RunResult Run(const CommandLine& cl, cli::Output& out, platform::InterruptWatch& interrupts) {
  std::string error;
  std::unique_ptr<frontend::Session> session = frontend::Session::Open(
      cl.session, [&out](const std::string& text) { out.Note(text); }, error);
  if (!session) {
    out.Error(error);
    return {cli::kExitNoDevices, std::nullopt};
  }
  out.SetSimulated(session->Simulated(), session->SimulatedNotice());
  // Interrupted while the devices were opened: nothing starts; the session
  // ends (the lab is saved) as the program ends.
  if (interrupts.Received() != 0) return {};
  return RunCommand(cl, *session, out, interrupts);
}

}  // namespace

int main(int argc, char** argv) {
  // Taken over before any thread starts: SIGINT and SIGTERM end the run in
  // order (exit code 130); a second one ends the program at once.
  platform::InterruptWatch interrupts;
  // A reader that goes away (vxo ... | head -1) must not end the run before
  // VXOapp.ini and the lab state are saved: writes to it just fail.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The decoders need no device, no lab and no working directory.
  if (!args.empty() && cli::IsDecodeCommand(args.front()))
    return cli::RunDecodeCommand(args.front(), {args.begin() + 1, args.end()});
  CommandLine cl;
  cli::Output out;
  std::string error;
  const bool parsed = Parse(args, cl, error) && frontend::CheckSessionOptions(cl.session, error);
  out.SetJson(cl.session.json);
  if (cl.command) out.SetCommand(cl.command->name);
  if (!parsed) {
    out.Error(error + " (see vxo --help)");
    return out.Finish(cli::kExitUsage);
  }
  if (cl.help) {
    const std::string text = cl.command ? cli::CommandHelp(*cl.command) : cli::ProgramHelp();
    std::fputs(text.c_str(), stdout);
    return cli::kExitOk;
  }
  if (!cl.command) {
    out.Error("no command given (see vxo --help)");
    return out.Finish(cli::kExitUsage);
  }
  if (!cli::CheckArguments(*cl.command, cl.invocation, error)) {
    out.Error(error);
    return out.Finish(cli::kExitUsage);
  }
  // Naming no devices on a machine without any is no reason to run on a
  // simulated lab: a record must never come from one unasked. Only the list
  // of devices shows the empty bus.
  cl.session.withoutDevices = cl.command->name == kListsDevices ? frontend::WithoutDevices::EmptyBus
                                                                : frontend::WithoutDevices::Refuse;
  RunResult result = Run(cl, out, interrupts);
  if (const int signal = interrupts.Received(); signal != 0) result.Interrupted(out, signal);
  return out.Finish(result.exitCode, result.status);
}

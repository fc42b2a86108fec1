/*
 * Runs one command of the program inside the test process and returns its exit code, status,
 * output and the commands it sent to devices. RunInProcess parses the device address, sends the
 * Output's two streams to temporary files and opens a session, then hands over to RunStarted.
 * RunStarted starts a headless application, puts a Recorder on the command trace, drives the
 * command through cli::Runner and shuts everything down. Output and the session are ended before
 * the two files are read back into the result. Every failure along the way is reported in
 * openError instead of an exit code.
 */
#include "matrix/MatrixRun.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "app/WorkerDialog.h"
#include "device/CommandTrace.h"
#include "frontends/cli/Commands.h"
#include "frontends/cli/Output.h"
#include "frontends/cli/Runner.h"
#include "frontends/common/AnswerScript.h"
#include "frontends/common/Session.h"
#include "ui/HeadlessApplication.h"
#include "ui/StatusStream.h"

namespace matrix {
namespace {

// Keeps one SentCommand for each command the trace reports: host adapter, target, first CDB byte
// as the opcode, and status. A mutex guards the list so that OnCommand and Take cannot race on it.
class Recorder final : public device::CommandTrace {
 public:
  void OnCommand(const device::CommandRecord& r) override {
    std::lock_guard lock(mutex_);
    sent.push_back({r.address.hostAdapter, r.address.target, r.cdb[0], r.status});
  }
  // Returns a copy of the list; the recorder keeps its entries.
  std::vector<SentCommand> Take() {
    std::lock_guard lock(mutex_);
    return sent;
  }

 private:
  std::mutex mutex_;
  std::vector<SentCommand> sent;
};

// Reads back everything written to a temporary file. The flush pushes out buffered writes, and the
// rewind is needed because the position sits at the end after writing.
std::string Collected(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
  return text;
}

// Sets result.openError and returns early for an unknown command or a session that fails to start.
// A failing Finish at the end also sets openError, even after the command has run.
void RunStarted(const Invocation& call, frontend::Session& session, cli::Output& out,
                RunResult& result) {
  const app::DialogCommand* command = cli::FindCommand(call.command);
  if (!command) {
    result.openError = "no command " + call.command;
    return;
  }
  // The script's default answer is Yes, so questions the command asks do not block the run.
  frontend::AnswerScript answers({}, ui::ModalResult::Yes, {});
  ui::HeadlessApplication application(session.Clock());
  // Every message box is copied to the output, and a box with only an Ok button is also
  // acknowledged in the answer script.
  application.AddAnswerHook([&answers, &out](const ui::MessageRecord& record) {
    if (record.buttons == ui::MessageButtons::Ok) answers.AcknowledgeOk();
    out.Box(record);
  });
  // Status texts go to the output, except empty ones.
  ui::StatusStream stream(application, [&out](const ui::Form&, const ui::Control&,
                                               const std::string& text) {
    if (!text.empty()) out.Status(text);
  });
  std::string error;
  if (!session.Start(application, error)) {
    result.openError = error;
    return;
  }
  // Installed only after Start, so commands sent while the session starts are not recorded.
  Recorder recorder;
  session.State().Context().trace.Install(&recorder);
  {
    cli::Runner runner(application, session.State(), session.MainWindow(), out);
    runner.UseAnswers(answers);
    runner.Begin();
    application.ShowModeless(session.MainWindow());
    runner.Settle();
    // If the application ended during Begin and Settle, the command is not run and exitCode keeps
    // its default of -1.
    if (!application.Terminated()) {
      result.exitCode = runner.Run(*command, call.arguments, cli::FindPresenter(command->name));
      result.status = runner.LastStatus();
      runner.Settle();
    }
    // Any worker dialog still shown and running marks the run as not idle.
    for (ui::Form* form : application.ShownForms())
      if (auto* dialog = dynamic_cast<app::WorkerDialog*>(form); dialog && dialog->Running())
        result.idle = false;
    session.MainWindow().Quit1Click();
  }
  // Taken off the trace before the local recorder is destroyed, so the trace keeps no pointer to
  // it.
  session.State().Context().trace.Install(nullptr);
  result.trace = recorder.Take();
  if (!session.Finish(error)) result.openError = error;
}

}  // namespace

RunResult RunInProcess(const Invocation& call, const std::string& workdir,
                       const std::string& labFile) {
  RunResult result;
  frontend::SessionOptions options;
  options.workdir = workdir;
  options.labFile = labFile;
  options.fallbackAnswer = ui::ModalResult::Yes;
  options.withoutDevices = frontend::WithoutDevices::Refuse;
  std::string error;
  // Fills a freshly emplaced device address; on a parse error the function returns before any file
  // or session exists.
  if (!frontend::ParseDeviceAddress(call.device, options.device.emplace(), error)) {
    result.openError = error;
    return result;
  }
  using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
  // The deleter closes each temporary file when the result is returned.
  File outFile{std::tmpfile(), &std::fclose};
  File errFile{std::tmpfile(), &std::fclose};
  {
    cli::Output out(outFile.get(), errFile.get());
    std::unique_ptr<frontend::Session> session =
        frontend::Session::Open(options, [&out](const std::string& text) { out.Note(text); }, error);
    // On this early return out and err stay empty.
    if (!session) {
      result.openError = error;
      return result;
    }
    RunStarted(call, *session, out, result);
    // Called even when RunStarted set openError; the exit code is then -1 unless the command ran.
    out.Finish(result.exitCode, result.status);
  }
  result.out = Collected(outFile.get());
  result.err = Collected(errFile.get());
  return result;
}

}  // namespace matrix

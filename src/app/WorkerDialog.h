#pragma once
// The base of every dialog with a long operation (the worker-task pattern):
//
//   * Start reads the dialog's fields (PrepareRun, UI thread), switches the
//     buttons to their run state before it returns, and runs Run() on the
//     dialog's worker thread;
//   * Abort only sets the abort flag; every wait, sleep and question of the
//     run returns at once after it (Aborted() tells the run);
//   * Exit allows the close and closes; every other close is refused until
//     then (auto-run marks the dialog closable itself);
//   * the run works inside a RunScope: its device address, its own sense
//     buffer, its transfer buffer and the run log file, all restored or freed
//     when the run ends, whatever way it ends;
//   * failures are posted (Post), an exception escaping Run posts "Test
//     Ended with a Failure" and the dialog returns to its idle state;
//   * questions are named prompts (Ask), so answer scripts and the simulated
//     operator's hands act on their kind.
//
//   class TSetCacheForm : public app::WorkerDialog {
//     ... controls ...
//     TSetCacheForm(AppState& s) : WorkerDialog(s, "TSetCacheForm", "Set Drive Cache"), ... {
//       SetRunControls(&StartButton, &AbortButton, &ExitButton, &StatusST);
//     }
//     void Run(RunScope& run) override { ... Post(run, status); }
//   };

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/Prompts.h"
#include "ui/Form.h"
#include "ui/Worker.h"

namespace app {

// What one run holds; everything is given back by the destructor.
class RunScope {
 public:
  RunScope(AppState& state, std::optional<device::DeviceAddress> address);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  AppState& State() { return state_; }
  // The device of the run (also the selected device while it runs).
  device::DeviceAddress Address() const { return address_; }
  // The run's own sense buffer: pass it to the commands; Post reports it.
  uint8_t* Sense() { return sense_.data(); }
  const device::SenseBuffer& SenseData() const { return sense_; }

  // A transfer buffer of at least `size` bytes (AllocateDataBuffer), freed
  // when the run ends. size becomes the size obtained.
  StatusCode AllocateBuffer(uint32_t& size);
  void* Buffer() const { return buffer_; }
  uint32_t BufferSize() const { return bufferSize_; }

  // Points the run log (or a folder) elsewhere for the rest of the run.
  void UseRunLog(std::string path);
  void UseFolder(Folder folder, std::string path);

 private:
  AppState& state_;
  device::DeviceAddress saved_;
  device::DeviceAddress address_;
  device::SenseBuffer sense_{};
  void* buffer_ = nullptr;
  uint32_t bufferSize_ = 0;
  std::optional<std::string> savedRunLog_;
  std::map<Folder, std::string> savedFolders_;
};

// A run's status line, question and pause as callables, for step code that
// serves more than one dialog.
struct WorkerHooks {
  std::function<void(const std::string&)> show;
  std::function<ui::ModalResult(Prompt, const std::string&, const std::string&)> ask;
  std::function<bool(uint64_t)> sleep;  // false when the run was cancelled
};

class WorkerDialog : public ui::Form {
 public:
  WorkerDialog(AppState& state, std::string className, std::string caption);
  ~WorkerDialog() override;

  AppState& State() { return state_; }

  // The button handlers.
  void StartButtonClick();
  void AbortButtonClick();
  void ExitButtonClick();

  bool Running() const { return worker_.Running(); }
  // Waits for the run to end (tests; the UI loop runs meanwhile).
  bool WaitRun() { return worker_.Wait(); }
  ui::Worker& Worker() { return worker_; }
  // Runs whose Run() threw.
  int FailedRuns() const { return worker_.FailedRuns() + failedRuns_.load(); }

  // The figures, limits and verdicts of the last run, in the order they were
  // first set, for scripts ("seek.fullStrokeMs" -> 35.5, "seek.verdict" ->
  // "PASSES"). Cleared when a run starts.
  struct Result {
    std::string key;
    bool isNumber = true;
    double number = 0;
    std::string text;
  };
  std::vector<Result> Results() const;

 protected:
  // The run, on the worker thread.
  virtual void Run(RunScope& run) = 0;
  // UI thread, before the run starts: read and check the fields. False: no
  // run (the dialog reports why itself).
  virtual bool PrepareRun() { return true; }
  // The device the run works on; default: the selected device.
  virtual std::optional<device::DeviceAddress> RunAddress() { return std::nullopt; }
  // Control states of a run and of the idle dialog (UI thread). Default: Start
  // and Exit disabled and Abort enabled during the run, the reverse after.
  virtual void EnterRunState();
  virtual void LeaveRunState();

  // Start, Abort, Exit and the status line (any may be null); their clicks
  // are wired to the handlers above.
  void SetRunControls(ui::Control* start, ui::Control* abort, ui::Control* exit,
                      ui::Control* status);
  // Starts a run as Start does (false: one is running, or PrepareRun said no).
  bool StartRun();

  // Auto-run (an unattended run another test asked for): marks the dialog
  // closable and starts the run. Call from FormShow.
  void StartAutoRun();
  bool AutoRunning() const { return autoRun_.load(); }
  // From the run: allows the close and closes the dialog.
  void CloseFromRun();

  bool FormCloseQuery() override { return exitAllowed_.load(); }
  void SetExitAllowed(bool allowed) { exitAllowed_.store(allowed); }

  // ---- from the run --------------------------------------------------------
  bool Aborted() const { return worker_.AbortRequested(); }
  bool Cancelled() const { return worker_.Cancelled(); }
  // A Yes/No question (No when the run is cancelled first).
  ui::ModalResult Ask(Prompt kind, const std::string& text, const std::string& caption,
                      bool topmost = false);
  // An OK box (returns when acknowledged).
  void Tell(Prompt kind, const std::string& text, const std::string& caption,
            bool topmost = false);
  // Waits ms of clock time; false when the run was cancelled first.
  bool Sleep(uint64_t ms) { return worker_.Sleep(ms); }
  // Hooks that write `status` and ask with the given topmost flag.
  WorkerHooks HooksFor(ui::Control& status, bool topmost = false) {
    return {[&status](const std::string& text) { status.SetText(text); },
            [this, topmost](Prompt kind, const std::string& text, const std::string& caption) {
              return Ask(kind, text, caption, topmost);
            },
            [this](uint64_t ms) { return Sleep(ms); }};
  }
  // The one way to poll: checks condition every periodMs until it holds.
  bool PollUntil(const std::function<bool()>& condition, uint64_t periodMs,
                 const char* what = "polling") {
    return worker_.PollUntil(condition, periodMs, what);
  }
  // The status line, from a printf format.
  void Status(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A figure or verdict of the run (any thread); a key set again is replaced.
  void SetResult(const std::string& key, double number);
  void SetResult(const std::string& key, const std::string& text);
  // PostWorkerError with the run's sense data.
  void Post(RunScope& run, StatusCode code) { state_.PostWorkerError(code, run.Sense()); }

 private:
  void RunBody(std::optional<device::DeviceAddress> address);

  AppState& state_;
  ui::Control* start_ = nullptr;
  ui::Control* abort_ = nullptr;
  ui::Control* exit_ = nullptr;
  ui::Control* status_ = nullptr;
  std::atomic<bool> exitAllowed_{false};
  std::atomic<bool> autoRun_{false};
  std::atomic<int> failedRuns_{0};
  mutable std::mutex resultsMutex_;
  std::vector<Result> results_;
  ui::Worker worker_;
};

}  // namespace app

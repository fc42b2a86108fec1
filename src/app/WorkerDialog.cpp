/*
 * Runs a dialog's long operation on its worker thread. StartRun checks and prepares on the UI
 * thread, switches the buttons and hands RunBody to the worker. RunBody runs the subclass's Run
 * inside a RunScope, whose destructor gives back the device selection, buffer, folders and run
 * log; it then returns the buttons to idle through an Invoke on the UI thread. The run and the UI
 * share results under a mutex.
 */
#include "app/WorkerDialog.h"

#include <exception>

#include "app/StatusMessages.h"
#include "platform/Format.h"

namespace app {

// ---- RunScope ----------------------------------------------------------------

RunScope::RunScope(AppState& state, std::optional<device::DeviceAddress> address)
    : state_(state), saved_(state.SelectedDevice()), address_(address.value_or(saved_)) {
  // saved_ is declared before address_, so value_or reads an already initialised saved_; with no
  // address given, the run keeps the current selection.
  state_.SetSelectedDevice(address_);
}

RunScope::~RunScope() {
  if (buffer_ != nullptr) state_.FreeDataBuffer(buffer_, bufferSize_);
  // Each folder holds the path from before its first UseFolder, so several changes in one run
  // still restore the pre-run value.
  for (const auto& [folder, path] : savedFolders_) state_.SetFolderPath(folder, path);
  if (savedRunLog_) state_.SetRunLogPath(*savedRunLog_);
  state_.SetSelectedDevice(saved_);
}

StatusCode RunScope::AllocateBuffer(uint32_t& size) {
  if (buffer_ != nullptr) {
    state_.FreeDataBuffer(buffer_, bufferSize_);
    buffer_ = nullptr;
    bufferSize_ = 0;
  }
  const StatusCode status = state_.AllocateDataBuffer(buffer_, size);
  // Status 0 is success; on any other status BufferSize reports 0.
  bufferSize_ = status == 0 ? size : 0;
  return status;
}

void RunScope::UseRunLog(std::string path) {
  // Only the first call saves, so the destructor restores the path from before the run rather than
  // an intermediate one.
  if (!savedRunLog_) savedRunLog_ = state_.RunLogPath();
  state_.SetRunLogPath(std::move(path));
}

void RunScope::UseFolder(Folder folder, std::string path) {
  if (!savedFolders_.count(folder)) savedFolders_[folder] = state_.FolderPath(folder);
  state_.SetFolderPath(folder, std::move(path));
}

// ---- WorkerDialog ------------------------------------------------------------

WorkerDialog::WorkerDialog(AppState& state, std::string className, std::string caption)
    : ui::Form(state.Application(), className, std::move(caption)), state_(state), worker_(*this) {}

WorkerDialog::~WorkerDialog() { EndRuns(); }

void WorkerDialog::SetRunControls(ui::Control* start, ui::Control* abort, ui::Control* exit,
                                  ui::Control* status) {
  start_ = start;
  abort_ = abort;
  exit_ = exit;
  status_ = status;
  if (start_) start_->OnClick = [this] { StartButtonClick(); };
  if (abort_) abort_->OnClick = [this] { AbortButtonClick(); };
  if (exit_) exit_->OnClick = [this] { ExitButtonClick(); };
}

void WorkerDialog::StartButtonClick() { StartRun(); }

void WorkerDialog::AbortButtonClick() { worker_.RequestAbort(); }

void WorkerDialog::ExitButtonClick() {
  // The flag is set before Close so that FormCloseQuery allows this close.
  exitAllowed_.store(true);
  Close();
}

bool WorkerDialog::StartRun() {
  if (worker_.Running()) return false;
  if (!PrepareRun()) return false;
  // RunAddress is read here on the UI thread and copied into the worker's lambda.
  const std::optional<device::DeviceAddress> address = RunAddress();
  // Clears an abort left from the previous run, which would otherwise make Aborted true from the
  // start of this one.
  worker_.ClearAbort();
  {
    std::lock_guard lock(resultsMutex_);
    results_.clear();
  }
  // The buttons change here, on the UI thread, before the run can start.
  EnterRunState();
  if (!worker_.Start([this, address] { RunBody(address); })) {
    LeaveRunState();
    return false;
  }
  return true;
}

void WorkerDialog::RunBody(std::optional<device::DeviceAddress> address) {
  {
    RunScope run(state_, address);
    std::string failure;
    try {
      Run(run);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    // An exception counts as a failed run, writes its text to the run log and posts
    // kTestEndedWithFailure with the run's sense data.
    if (!failure.empty()) {
      failedRuns_.fetch_add(1);
      state_.AppendRunLog(
          platform::Format("\r\n%s: the run ended with an internal error: %s\r\n",
                           className().c_str(), failure.c_str()));
      state_.PostWorkerError(kTestEndedWithFailure, run.Sense());
    }
  }
  // Back to idle on the UI thread, also after an abort (not when the dialog
  // is going away: nothing is left to show).
  ui::Worker::AbortShield shield;
  state_.Application().Invoke([this] { LeaveRunState(); });
}

void WorkerDialog::EnterRunState() {
  if (start_) start_->SetEnabled(false);
  if (exit_) exit_->SetEnabled(false);
  if (abort_) abort_->SetEnabled(true);
}

void WorkerDialog::LeaveRunState() {
  if (start_) start_->SetEnabled(true);
  if (exit_) exit_->SetEnabled(true);
  if (abort_) abort_->SetEnabled(false);
}

void WorkerDialog::StartAutoRun() {
  autoRun_.store(true);
  exitAllowed_.store(true);
  StartRun();
}

void WorkerDialog::CloseFromRun() {
  exitAllowed_.store(true);
  Close();
}

ui::ModalResult WorkerDialog::Ask(Prompt kind, const std::string& text,
                                  const std::string& caption, bool topmost) {
  // The prompt kind's name travels with the request so that answer scripts can act on it.
  return state_.Application().MessageBox(
      ui::MessageRequest{text, caption, ui::MessageButtons::YesNo, topmost, PromptKindName(kind)});
}

void WorkerDialog::Tell(Prompt kind, const std::string& text, const std::string& caption,
                        bool topmost) {
  state_.Application().MessageBox(
      ui::MessageRequest{text, caption, ui::MessageButtons::Ok, topmost, PromptKindName(kind)});
}

std::vector<WorkerDialog::Result> WorkerDialog::Results() const {
  // Returns a copy taken under the lock, so callers read it without holding the mutex.
  std::lock_guard lock(resultsMutex_);
  return results_;
}

void WorkerDialog::SetResult(const std::string& key, double number) {
  std::lock_guard lock(resultsMutex_);
  // Linear search by key: a key set again is replaced in place and keeps its first position, so
  // "seek.verdict" set twice stays one entry.
  for (Result& r : results_)
    if (r.key == key) {
      r = Result{key, true, number, {}};
      return;
    }
  results_.push_back(Result{key, true, number, {}});
}

void WorkerDialog::SetResult(const std::string& key, const std::string& text) {
  std::lock_guard lock(resultsMutex_);
  for (Result& r : results_)
    if (r.key == key) {
      r = Result{key, false, 0, text};
      return;
    }
  results_.push_back(Result{key, false, 0, text});
}

void WorkerDialog::Status(const char* format, ...) {
  if (status_ == nullptr) return;
  va_list args;
  va_start(args, format);
  const std::string text = platform::VFormat(format, args);
  va_end(args);
  status_->SetText(text);
}

}  // namespace app

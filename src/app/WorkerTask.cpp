/*
 * Runs a dialog's long operation on its worker thread. Start wraps the run in a
 * SelectedDeviceScope and, unless Options turns it off, sets the button states around it. Exit
 * sets the flag that CloseAllowed reports, then closes the dialog.
 */
#include "app/WorkerTask.h"

namespace app {

WorkerTask::WorkerTask(AppState& state, ui::Form& dialog)
    : state_(state), dialog_(dialog), worker_(state.Application()) {}

void WorkerTask::SetButtons(ui::Control* start, ui::Control* abort, ui::Control* exit) {
  start_ = start;
  abort_ = abort;
  exit_ = exit;
}

bool WorkerTask::Start(std::function<void()> run) { return Start(std::move(run), Options{}); }

bool WorkerTask::Start(std::function<void()> run, Options options) {
  return worker_.Start([this, run = std::move(run), options] {
    {
      SelectedDeviceScope keep(state_);
      if (options.address) state_.SetSelectedDevice(*options.address);
      if (options.manageButtons) EnterRunState();
      run();
    }
    // The device scope has already ended here, so the selected device is restored before the
    // buttons return to idle.
    if (options.manageButtons) LeaveRunState();
  });
}

void WorkerTask::Exit() {
  exitAllowed_.store(true);
  dialog_.Close();
}

void WorkerTask::EnterRunState() {
  if (start_) start_->SetEnabled(false);
  if (exit_) exit_->SetEnabled(false);
  if (abort_) abort_->SetEnabled(true);
}

void WorkerTask::LeaveRunState() {
  if (start_) start_->SetEnabled(true);
  if (exit_) exit_->SetEnabled(true);
  if (abort_) abort_->SetEnabled(false);
}

}  // namespace app

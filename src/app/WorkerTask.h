#pragma once
// The worker-task pattern of every dialog with a long operation:
//
//   * StartButton starts the run on the dialog's worker thread, AbortButton
//     only sets the abort flag (the run polls it between steps), ExitButton
//     allows the close and closes the dialog;
//   * the dialog refuses every other close (close box, Alt+F4) until Exit;
//   * the run keeps the selected host adapter and target id and restores them
//     at its end, and as a rule disables Start and Exit and enables Abort
//     while it runs;
//   * failures go to AppState::PostWorkerError, not to a box of the run's own.
//
//   class TSetCacheForm : public ui::Form {
//     WorkerTask task_{state_, *this};
//     ...  task_.SetButtons(&StartButton, &AbortButton, &ExitButton);
//     void StartButtonClick() { task_.Start([this] { Run(); }); }
//     void AbortButtonClick() { task_.Abort(); }
//     void ExitButtonClick() { task_.Exit(); }
//     bool FormCloseQuery() override { return task_.CloseAllowed(); }
//   };

#include <atomic>
#include <functional>
#include <optional>

#include "app/AppState.h"
#include "ui/Control.h"
#include "ui/Form.h"
#include "ui/Worker.h"

namespace app {

class WorkerTask {
 public:
  WorkerTask(AppState& state, ui::Form& dialog);
  WorkerTask(const WorkerTask&) = delete;
  WorkerTask& operator=(const WorkerTask&) = delete;

  // The dialog's Start, Abort and Exit buttons (any may be null).
  void SetButtons(ui::Control* start, ui::Control* abort, ui::Control* exit);

  struct Options {
    // Disable Start and Exit and enable Abort for the run, the reverse after.
    bool manageButtons = true;
    // The address the run works on (the dialog's own fields); the selected
    // address is restored after the run in any case.
    std::optional<device::DeviceAddress> address;
  };
  // StartButtonClick: starts run on the worker thread unless one is running.
  bool Start(std::function<void()> run);
  bool Start(std::function<void()> run, Options options);
  // AbortButtonClick.
  void Abort() { worker_.RequestAbort(); }
  // ExitButtonClick: allows the close and closes the dialog.
  void Exit();
  // FormCloseQuery: only after Exit (or SetExitAllowed).
  bool CloseAllowed() const { return exitAllowed_.load(); }
  void SetExitAllowed(bool allowed) { exitAllowed_.store(allowed); }

  bool AbortRequested() const { return worker_.AbortRequested(); }
  void ClearAbort() { worker_.ClearAbort(); }
  std::atomic<bool>& AbortFlag() { return worker_.AbortFlag(); }
  bool Running() const { return worker_.Running(); }
  // Waits for the run to end (tests, and dialogs that must not close early).
  bool Wait() { return worker_.Wait(); }
  ui::Worker& Worker() { return worker_; }
  AppState& State() { return state_; }

  // The button states of a run (called by Start's run unless told not to).
  void EnterRunState();
  void LeaveRunState();

 private:
  AppState& state_;
  ui::Form& dialog_;
  ui::Control* start_ = nullptr;
  ui::Control* abort_ = nullptr;
  ui::Control* exit_ = nullptr;
  std::atomic<bool> exitAllowed_{false};
  // Last member: destroyed first, so a run still going ends before the
  // members it uses.
  ui::Worker worker_;
};

}  // namespace app

#pragma once
// Dialogs on the worker dialog base for tests and the benchmark: a dialog
// whose run is a function, an auto-run basic-performance stand-in that runs
// a modelled 6,000 ms and closes itself, and a chained run that asks for
// that run again and again through the main window, polling every 500 ms.

#include <atomic>
#include <functional>
#include <string>

#include "app/AppState.h"
#include "app/StatusMessages.h"
#include "app/WorkerDialog.h"
#include "platform/Format.h"
#include "ui/Control.h"

namespace apptest {

class TDemoRunForm : public app::WorkerDialog {
 public:
  using Body = std::function<void(TDemoRunForm& self, app::RunScope& run)>;
  TDemoRunForm(app::AppState& state, Body body, std::string className = "TDemoRunForm")
      : WorkerDialog(state, std::move(className), "Demo"),
        StatusST(Add(ui::ControlKind::StaticText, "StatusST", "Idle", {.row = 0})),
        StartButton(Add(ui::ControlKind::Button, "StartButton", "Start", {.row = 1})),
        AbortButton(Add(ui::ControlKind::Button, "AbortButton", "Abort", {.row = 1, .col = 1})),
        ExitButton(Add(ui::ControlKind::Button, "ExitButton", "Exit", {.row = 1, .col = 2})),
        body_(std::move(body)) {
    SetRunControls(&StartButton, &AbortButton, &ExitButton, &StatusST);
    AbortButton.SetEnabled(false);
  }
  ~TDemoRunForm() override { EndRuns(); }

  ui::Control& StatusST;
  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ExitButton;

  // What the run may use (public for the bodies).
  using WorkerDialog::Aborted;
  using WorkerDialog::Ask;
  using WorkerDialog::CloseFromRun;
  using WorkerDialog::PollUntil;
  using WorkerDialog::Post;
  using WorkerDialog::Sleep;
  using WorkerDialog::Status;

 protected:
  void Run(app::RunScope& run) override { body_(*this, run); }

 private:
  Body body_;
};

// Stand-in for the basic performance dialog in auto-run: starts at once,
// runs modelled steps of 500 ms for 6,000 ms, logs its steps, posts a code
// on a failing cycle (failEvery), shows "Exit in Process", closes itself
// and waits 2,000 ms as the real one does.
class TAutoBpForm : public app::WorkerDialog {
 public:
  TAutoBpForm(app::AppState& state, int failEvery)
      : WorkerDialog(state, "TBPTestForm", "VXO Basic Performance Test"),
        StatusST(Add(ui::ControlKind::StaticText, "StatusST", "", {.row = 0})),
        StartButton(Add(ui::ControlKind::Button, "StartButton", "Start", {.row = 1})),
        AbortButton(Add(ui::ControlKind::Button, "AbortButton", "Abort", {.row = 1, .col = 1})),
        ExitButton(Add(ui::ControlKind::Button, "ExitButton", "Exit", {.row = 1, .col = 2})),
        failEvery_(failEvery) {
    SetRunControls(&StartButton, &AbortButton, &ExitButton, &StatusST);
  }
  ~TAutoBpForm() override { EndRuns(); }
  ui::Control& StatusST;
  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ExitButton;

  static inline std::atomic<int> runs{0};

 protected:
  void FormShow() override {
    Status("Idle");
    if (State().bpRunFlag.load() != 0) StartAutoRun();
  }
  void Run(app::RunScope& run) override {
    const int n = runs.fetch_add(1) + 1;
    app::AppState& s = State();
    for (int step = 1; step <= 12; ++step) {
      if (!Sleep(500)) break;
      Status("Step %d of run %d", step, n);
    }
    s.AppendRunLog(platform::Format("BP run %d ended at %llu ms\r\n", n,
                                    static_cast<unsigned long long>(s.Clock().monotonicMs())));
    if (failEvery_ != 0 && n % failEvery_ == 0) Post(run, app::kTestLimitExceeded);
    Status("Exit in Process");
    CloseFromRun();
    Sleep(2000);
  }

 private:
  int failEvery_;
};

// The worker that chains unattended runs (the drive OPC test's pattern).
inline TDemoRunForm::Body ChainBody(int cycles, std::vector<uint16_t>* seen) {
  return [cycles, seen](TDemoRunForm& self, app::RunScope&) {
    app::AppState& s = self.State();
    for (int i = 0; i < cycles && !self.Aborted(); ++i) {
      s.RequestBasicPerformanceRun(1);
      self.Sleep(1000);
      if (!self.PollUntil([&s] { return s.bpRunFlag.load() == 0; }, 500, "waiting for the BP run"))
        break;
      if (seen) seen->push_back(s.postedStatus.load());
      self.Status("Cycle %d done", i + 1);
    }
  };
}

}  // namespace apptest

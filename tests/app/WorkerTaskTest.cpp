/*
 * Tests a dialog that runs its work through a WorkerTask, with Start, Abort and Exit buttons wired
 * to the task. Clicking Start runs the work on target 6 and disables Start and Exit. Abort ends
 * the run, shows its message, restores the selected device and re-enables Start and Exit. Only
 * Exit closes the form.
 */
#include "app/WorkerTask.h"

#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "app/StatusMessages.h"

namespace app {
namespace {

// A dialog built on the worker-task pattern: its run works on target 6 until
// aborted.
class TPatternForm : public ui::Form {
 public:
  explicit TPatternForm(AppState& state)
      : Form(state.Application(), "TPatternForm", "Pattern"),
        StatusST(Add(ui::ControlKind::StaticText, "StatusST")),
        StartButton(Add(ui::ControlKind::Button, "StartButton", "&Start")),
        AbortButton(Add(ui::ControlKind::Button, "AbortButton", "&Abort")),
        ExitButton(Add(ui::ControlKind::Button, "ExitButton", "E&xit")),
        state_(state),
        task_(state, *this) {
    // Abort starts disabled; the test expects it enabled only while a run is going.
    AbortButton.SetEnabled(false);
    task_.SetButtons(&StartButton, &AbortButton, &ExitButton);
    StartButton.OnClick = [this] { StartButtonClick(); };
    AbortButton.OnClick = [this] { task_.Abort(); };
    ExitButton.OnClick = [this] { task_.Exit(); };
  }
  // Whether the form may close is left to the task: here, refused while running and after an
  // abort, until Exit.
  bool FormCloseQuery() override { return task_.CloseAllowed(); }

  ui::Control& StatusST;
  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ExitButton;
  WorkerTask& Task() { return task_; }
  // Stays -1 until the run sets it; atomic because the run writes it while the test thread reads
  // it.
  std::atomic<int> runTarget{-1};

 private:
  void StartButtonClick() {
    // Without this, an abort flag left from an earlier run would end the next run's wait at once.
    task_.ClearAbort();
    WorkerTask::Options options;
    // The run targets 6 while the selection is 2; the test reads 6 inside the run and 2 after it.
    options.address = device::DeviceAddress{0, 6, 0};
    task_.Start(
        [this] {
          runTarget = state_.SelectedDevice().target;
          StatusST.SetText("Running");
          state_.Application().WaitUntil([this] { return task_.AbortRequested(); });
          StatusST.SetText("Aborted");
          state_.PostWorkerError(kTestAborted);
        },
        options);
  }

  AppState& state_;
  WorkerTask task_;
};

TEST(WorkerTask, StartAbortExit) {
  apptest::AppFixture f;
  AppState& s = f.Start();
  s.SetSelectedDevice({0, 2, 0});
  TPatternForm form(s);
  f.application.ShowModeless(form);

  ASSERT_TRUE(form.StartButton.Click());
  ASSERT_TRUE(f.application.RunUntil([&] { return form.StatusST.Text() == "Running"; }));
  EXPECT_EQ(form.runTarget.load(), 6);
  EXPECT_FALSE(form.StartButton.Enabled());
  EXPECT_FALSE(form.ExitButton.Enabled());
  EXPECT_TRUE(form.AbortButton.Enabled());
  EXPECT_FALSE(form.Close());  // the close box is refused
  EXPECT_TRUE(form.Showing());

  ASSERT_TRUE(form.AbortButton.Click());
  ASSERT_TRUE(f.application.RunUntil([&] { return !f.Boxes().empty(); }));
  // Waits for the task to finish, so the restored selection and button states are final before
  // they are checked.
  form.Task().Wait();
  EXPECT_EQ(form.StatusST.Text(), "Aborted");
  EXPECT_EQ(f.Boxes()[0].text, "Test aborted by user.");
  EXPECT_EQ(f.Boxes()[0].caption, "Information");
  EXPECT_EQ(s.SelectedDevice().target, 2);  // restored
  EXPECT_TRUE(form.StartButton.Enabled());
  EXPECT_TRUE(form.ExitButton.Enabled());
  EXPECT_FALSE(form.AbortButton.Enabled());

  EXPECT_FALSE(form.Close());  // still refused until Exit
  ASSERT_TRUE(form.ExitButton.Click());
  EXPECT_FALSE(form.Showing());
}

}  // namespace
}  // namespace app

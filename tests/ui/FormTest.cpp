// Form lifecycle: close refusal, modal loops, activation, scripted modal runs.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/Clock.h"
#include "ui/Form.h"
#include "ui/HeadlessApplication.h"
#include "ui/Worker.h"

namespace ui {
namespace {

// A dialog built like the test dialogs: Start/Abort/Exit, a status field, an
// exit-allowed flag and a worker; it refuses to close before Exit.
class TDemoForm : public Form {
 public:
  // The base Form is built first, so Add can be used in the initializers. The reference members
  // are declared in the same order they are initialized. Exit is the only path that sets
  // exitAllowed before calling Close.
  explicit TDemoForm(Application& app)
      : Form(app, "TDemoForm", "Demo"),
        StatusST(Add(ControlKind::StaticText, "StatusST", "", {.row = 0})),
        StartButton(Add(ControlKind::Button, "StartButton", "Start", {.row = 1})),
        AbortButton(Add(ControlKind::Button, "AbortButton", "Abort", {.row = 1, .col = 1})),
        ExitButton(Add(ControlKind::Button, "ExitButton", "Exit", {.row = 1, .col = 2})) {
    StartButton.OnClick = [this] { StartButtonClick(); };
    AbortButton.OnClick = [this] { worker.RequestAbort(); };
    ExitButton.OnClick = [this] {
      exitAllowed = true;
      Close();
    };
  }
  ~TDemoForm() override = default;

  Control& StatusST;
  Control& StartButton;
  Control& AbortButton;
  Control& ExitButton;
  // The worker is tied to this form and is built after the controls its job uses.
  Worker worker{*this};
  bool exitAllowed = false;
  int creates = 0, shows = 0, activates = 0, closes = 0;
  ModalResult answer = ModalResult::None;

 protected:
  void FormCreate() override { ++creates; }
  void FormShow() override {
    ++shows;
    StatusST.SetText("Idle");
    AbortButton.SetEnabled(false);
  }
  void FormActivate() override { ++activates; }
  // Closing is refused until Exit has been clicked and also while the worker job is still running.
  bool FormCloseQuery() override { return exitAllowed && !worker.Running(); }
  void FormClose() override { ++closes; }

 private:
  // The job disables Start and Exit and enables Abort. It then runs up to five 1000 ms sleeps on
  // the application clock, stopping early once an abort is requested. A full run therefore takes
  // 5000 ms. It ends with a Yes/No question, whose answer picks "Done" or "Stopped", and restores
  // the buttons.
  void StartButtonClick() {
    worker.Start([this] {
      StartButton.SetEnabled(false);
      ExitButton.SetEnabled(false);
      AbortButton.SetEnabled(true);
      for (int step = 1; step <= 5 && !worker.AbortRequested(); ++step) {
        StatusST.SetText("Step " + std::to_string(step));
        app().clock().sleepMs(1000);
      }
      answer = app().MessageBox(" Continue on Error ? ", " Do you want to Continue the Test ? ",
                                MessageButtons::YesNo, true);
      StatusST.SetText(answer == ModalResult::Yes ? "Done" : "Stopped");
      StartButton.SetEnabled(true);
      ExitButton.SetEnabled(true);
      AbortButton.SetEnabled(false);
    });
  }
};

class FormTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  HeadlessApplication app{clock};
};

// Close is refused before Exit. It is refused again while the worker runs, even with exitAllowed
// set. Once RunUntil has pumped the worker to its end, Close succeeds, FormClose runs once and the
// form leaves the shown list.
TEST_F(FormTest, CloseIsRefusedUntilExitAndWhileTheWorkerRuns) {
  TDemoForm form(app);
  app.ShowModeless(form);
  EXPECT_TRUE(form.Showing());
  EXPECT_FALSE(form.Close());
  EXPECT_TRUE(form.Showing());
  EXPECT_EQ(form.closes, 0);

  ASSERT_TRUE(form.Click("StartButton"));
  form.exitAllowed = true;
  EXPECT_FALSE(form.Close()) << "worker still running";
  ASSERT_TRUE(app.RunUntil([&] { return !form.worker.Running(); }));
  EXPECT_TRUE(form.Close());
  EXPECT_FALSE(form.Showing());
  EXPECT_EQ(form.closes, 1);
  EXPECT_TRUE(app.ShownForms().empty());
}

// The modal loop advances the virtual clock to the timer's due time, which is why the clock reads
// exactly 5000. The handler stops the timer so it fires once and allows exit. Setting the result
// then ends the loop with Ok.
TEST_F(FormTest, ModalLoopEndsWhenTheFormCloses) {
  TDemoForm form(app);
  Timer& t = form.AddTimer("CloseTimer");
  t.OnTimer = [&] {
    t.Stop();
    form.exitAllowed = true;
    form.SetModalResult(ModalResult::Ok);
  };
  t.SetInterval(5000);
  EXPECT_EQ(app.ShowModal(form), ModalResult::Ok);
  EXPECT_FALSE(form.Showing());
  EXPECT_FALSE(form.IsModal());
  EXPECT_EQ(clock.monotonicMs(), 5000u);
  EXPECT_EQ(app.AbandonedModalLoops(), 0);
}

// While exit is not allowed, a requested result is refused, reset to None, and the form stays
// showing. Exit then closes it without a result, which the modal run reports as Cancel.
TEST_F(FormTest, RefusedModalResultIsReset) {
  TDemoForm form(app);
  app.SetShownHook([&](Form&) {
    form.SetModalResult(ModalResult::Ok);
    EXPECT_EQ(form.GetModalResult(), ModalResult::None);
    EXPECT_TRUE(form.Showing());
    form.ExitButton.Click();
  });
  EXPECT_EQ(app.ShowModal(form), ModalResult::Cancel) << "closed without a result";
}

// FormCreate runs once per form, while FormShow runs on every showing. The main form is activated
// once when shown and again after each of the two modal runs of the child: 1 + 2 = 3.
TEST_F(FormTest, CreateOnceShowEachTimeActivateAfterModalChild) {
  TDemoForm main(app);
  TDemoForm child(app);
  app.ShowModeless(main);
  EXPECT_EQ(main.activates, 1);
  app.SetShownHook([&](Form& f) {
    if (&f == &child) child.ExitButton.Click();
  });
  app.ShowModal(child);
  app.ShowModal(child);
  EXPECT_EQ(child.creates, 1);
  EXPECT_EQ(child.shows, 2);
  EXPECT_EQ(main.activates, 3) << "re-activated after each modal child";
  EXPECT_EQ(main.creates, 1);
}

// The scripted No answers the worker's question. The first idle call sees "Idle" and clicks Start.
// The script holds only two entries, so the second idle call is the one that clicks Exit and
// closes the dialog; by then the worker has finished with "Stopped". Five 1000 ms steps give 5000
// on the clock.
TEST_F(FormTest, ScriptedModalRunClicksStartAndExitWhenIdle) {
  app.ScriptAnswers({ModalResult::No});
  TDemoForm dialog(app);
  std::vector<std::string> script;
  app.SetModalIdleHook([&](Form& f) {
    auto& d = static_cast<TDemoForm&>(f);
    if (d.StartButton.Enabled() && d.StatusST.Text() == "Idle") {
      script.push_back("start");
      d.StartButton.Click();
    } else {
      script.push_back("exit");
      d.ExitButton.Click();
    }
  });
  EXPECT_EQ(app.ShowModal(dialog), ModalResult::Cancel);
  EXPECT_EQ(script, (std::vector<std::string>{"start", "exit"}));
  EXPECT_EQ(dialog.answer, ModalResult::No);
  EXPECT_EQ(dialog.StatusST.Text(), "Stopped");
  EXPECT_EQ(clock.monotonicMs(), 5000u);
}

// An idle modal form with nothing pending is closed as by the close box, giving Cancel. A form
// that refuses that close has its loop abandoned instead: the call returns None, the counter goes
// up and the form is hidden anyway.
TEST_F(FormTest, IdleModalFormIsClosedAndARefusingOneAbandoned) {
  Form plain(app, "TInformationDLG", "Information");
  EXPECT_EQ(app.ShowModal(plain), ModalResult::Cancel) << "closed as by the close box";
  EXPECT_EQ(app.AbandonedModalLoops(), 0);

  TDemoForm stubborn(app);
  EXPECT_EQ(app.ShowModal(stubborn), ModalResult::None);
  EXPECT_EQ(app.AbandonedModalLoops(), 1);
  EXPECT_FALSE(stubborn.Showing());
  EXPECT_TRUE(app.ShownForms().empty());
}

// ShowModeless and Close are called on the worker thread, yet the shown hook runs on this test's
// thread. The form operations are carried out on the UI thread.
TEST_F(FormTest, WorkerClosesAndShowsFormsThroughTheUiThread) {
  Form info(app, "TInformationDLG", "Information");
  Worker worker(info);
  std::thread::id shownOn;
  app.SetShownHook([&](Form&) { shownOn = std::this_thread::get_id(); });
  worker.Start([&] {
    app.ShowModeless(info);
    clock.sleepMs(200);
    info.Close();
  });
  ASSERT_TRUE(worker.Wait());
  EXPECT_EQ(shownOn, std::this_thread::get_id());
  EXPECT_FALSE(info.Showing());
}

// Auto-run: the worker closes its own dialog and goes on for a while; the UI
// thread destroys the dialog as soon as its modal loop has ended.
class TAutoRunForm : public Form {
 public:
  // On showing, the form allows exit and starts a job. After 3000 ms the job writes the status and
  // closes its own dialog, then sleeps 2000 ms more before marking itself finished.
  explicit TAutoRunForm(Application& app)
      : Form(app, "TAutoRunForm"), StatusST(Add(ControlKind::StaticText, "StatusST")) {}
  Control& StatusST;
  std::atomic<bool> finished{false};
  Worker worker{*this};

 protected:
  void FormShow() override {
    exitAllowed_ = true;
    worker.Start([this] {
      app().clock().sleepMs(3000);
      StatusST.SetText("Exit in Process");
      Close();
      app().clock().sleepMs(2000);
      finished = true;
    });
  }
  bool FormCloseQuery() override { return exitAllowed_; }

 private:
  bool exitAllowed_ = false;
};

// The timer fires at 100 ms and runs a nested modal loop. The loop ends when the job closes the
// dialog at 3100 ms. Destroying the dialog waits out the job's last 2000 ms, which puts the clock
// at 100 + 3000 + 2000 = 5100.
TEST_F(FormTest, AutoRunDialogClosedByItsWorkerIsDestroyedSafely) {
  Form main(app, "TMain");
  Timer& bp = main.AddTimer("BasicPerfTimer");
  std::atomic<int> runFlag{1};
  bool finished = false;
  bp.OnTimer = [&] {
    bp.Stop();
    auto dialog = std::make_unique<TAutoRunForm>(app);
    EXPECT_EQ(app.ShowModal(*dialog), ModalResult::Cancel);
    EXPECT_EQ(dialog->StatusST.Text(), "Exit in Process");
    dialog.reset();  // waits for the worker's last steps
    finished = true;
    runFlag = 0;
  };
  bp.SetInterval(100);
  ASSERT_TRUE(app.RunUntil([&] { return runFlag.load() == 0; }));
  EXPECT_TRUE(finished);
  EXPECT_EQ(clock.monotonicMs(), 5100u);
  EXPECT_EQ(app.AbandonedModalLoops(), 0);
}

// Destroying a shown form removes it from the shown list and drops its timer from the schedule.
// RunUntil with a false predicate then gives up after 1000 ms, and the handler never fires.
TEST_F(FormTest, DestroyedFormLeavesNoTrace) {
  auto form = std::make_unique<TDemoForm>(app);
  Timer& t = form->AddTimer("T");
  int fired = 0;
  t.OnTimer = [&] { ++fired; };
  t.SetInterval(100);
  app.ShowModeless(*form);
  form.reset();
  EXPECT_TRUE(app.ShownForms().empty());
  EXPECT_FALSE(app.NextTimerDue().has_value());
  EXPECT_FALSE(app.RunUntil([] { return false; }, 1000));
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace ui

// Workers and the GUI thread: questions asked from a worker are shown on the
// GUI thread and answered there; a worker's stream of field updates is
// coalesced into a few refreshes.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "QtFixture.h"

namespace qttest {
namespace {

// Answers the message box that is up with the given button.
class BoxAnswerer {
 public:
  // BoxAnswerer polls every 5 ms for an active modal message box. It records the box's text, its
  // title and whether it stays on top, then presses the given button. The timer is a member, so
  // polling stops when the answerer is destroyed.
  explicit BoxAnswerer(QMessageBox::StandardButton button) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      text = box->text();
      title = box->windowTitle();
      topmost = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      box->button(button)->click();
    });
    timer_.start();
  }
  QString text;
  QString title;
  bool topmost = false;

 private:
  QTimer timer_;
};

// The worker asks a question with the final argument set to true. The test expects the box to
// carry the stays-on-top flag, and the answer to come back as No.
TEST_F(QtFixture, WorkerQuestionIsShownAndAnsweredOnTheGuiThread) {
  SampleForm form(app);
  app.ShowModeless(form);
  BoxAnswerer answerer(QMessageBox::No);
  ui::Form workerHost(app, "TWorkerHost");
  ui::Worker worker(workerHost);
  // -1 marks "not yet answered". The value is atomic because it is written on the worker and read
  // on the GUI thread.
  std::atomic<int> answer{-1};
  worker.Start([&] {
    answer = static_cast<int>(
        app.MessageBox("Compare error. Continue ?", "Error", ui::MessageButtons::YesNo, true));
  });
  // ProcessUntil pumps GUI events, so the box can be shown and the answerer's timer can fire.
  ASSERT_TRUE(app.ProcessUntil([&] { return answer.load() != -1; }));
  EXPECT_EQ(answer.load(), static_cast<int>(ui::ModalResult::No));
  EXPECT_EQ(answerer.text, "Compare error. Continue ?");
  EXPECT_EQ(answerer.title, "Error");
  EXPECT_TRUE(answerer.topmost);
  ASSERT_TRUE(worker.Wait());
  const auto log = app.MessageLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].fromWorker);
  EXPECT_EQ(log[0].answer, ui::ModalResult::No);
}

// The hook sets hookRan when a Yes is recorded. The worker reads hookRan right after MessageBox
// returns, so sawHook shows whether the hook ran before the worker went on.
TEST_F(QtFixture, AnswerHookRunsBeforeTheWorkerContinues) {
  SampleForm form(app);
  app.ShowModeless(form);
  BoxAnswerer answerer(QMessageBox::Yes);
  std::atomic<bool> hookRan{false};
  app.AddAnswerHook([&](const ui::MessageRecord& r) {
    if (r.answer == ui::ModalResult::Yes) hookRan = true;
  });
  ui::Form workerHost(app, "TWorkerHost");
  ui::Worker worker(workerHost);
  std::atomic<bool> sawHook{false};
  worker.Start([&] {
    app.MessageBox("Insert the test disc.", "Information", ui::MessageButtons::YesNo);
    sawHook = hookRan.load();
  });
  ASSERT_TRUE(worker.Wait());
  EXPECT_TRUE(sawHook.load());
}

// There are 100,000 text changes from the worker, and each one must be counted as a notification.
// Refreshes and wake events must each stay below 100,000 / 100 = 1,000.
TEST_F(QtFixture, WorkerUpdatesAreCoalesced) {
  SampleForm form(app);
  app.ShowModeless(form);
  app.RefreshNow();
  // The baselines are taken after RefreshNow, so the refresh for the first showing is not counted.
  const uint64_t refreshesBefore = app.RefreshCount();
  const uint64_t notificationsBefore = app.ChangeNotifications();
  const uint64_t wakesBefore = app.WakeEvents();
  constexpr int kUpdates = 100000;

  ui::Form workerHost(app, "TWorkerHost");
  ui::Worker worker(workerHost);
  worker.Start([&] {
    char text[32];
    for (int i = 1; i <= kUpdates; ++i) {
      std::snprintf(text, sizeof text, "Block %d", i);
      form.StatusST.SetText(text);
    }
  });
  auto* status = Widget<QLabel>(form, "StatusST");
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(worker.Wait());
  // Once the worker is done, events are pumped until the label shows the last value set.
  ASSERT_TRUE(app.ProcessUntil([&] { return status->text() == "Block 100000"; }));

  const uint64_t notifications = app.ChangeNotifications() - notificationsBefore;
  const uint64_t refreshes = app.RefreshCount() - refreshesBefore;
  const uint64_t wakes = app.WakeEvents() - wakesBefore;
  std::printf("coalescing: %llu changes, %llu refreshes, %llu wake events\n",
              static_cast<unsigned long long>(notifications),
              static_cast<unsigned long long>(refreshes), static_cast<unsigned long long>(wakes));
  EXPECT_EQ(notifications, static_cast<uint64_t>(kUpdates));
  EXPECT_GE(refreshes, 1u);
  EXPECT_LT(refreshes, static_cast<uint64_t>(kUpdates) / 100);
  EXPECT_LT(wakes, static_cast<uint64_t>(kUpdates) / 100);
  EXPECT_EQ(form.StatusST.Text(), "Block 100000");
}

// The filter's description comes before the bar and its pattern after it. The dialog is expected
// to offer the pattern in both the case given and lower case.
TEST_F(QtFixture, FileChoiceFromAWorkerUsesTheFilterAndDefaultName) {
  SampleForm form(app);
  app.ShowModeless(form);
  QTemporaryDir dir;
  QStringList filters;
  QTimer chooser;
  chooser.setInterval(5);
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    filters = dialog->nameFilters();
    // Accepting the dialog directly keeps the default name in the given folder, so the chosen path
    // is that folder plus DataBuffer.dat.
    static_cast<QDialog*>(dialog)->accept();  // as the Save button does
  });
  chooser.start();
  ui::Form workerHost(app, "TWorkerHost");
  ui::Worker worker(workerHost);
  std::optional<std::string> chosen;
  worker.Start([&] {
    chosen = app.ChooseSaveFile({"Binary Data Files (*.dat)|*.DAT", "DataBuffer.dat",
                                 dir.path().toStdString(), ""});
  });
  ASSERT_TRUE(worker.Wait());
  EXPECT_EQ(filters, QStringList({"Binary Data Files (*.DAT *.dat)"}));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, dir.filePath("DataBuffer.dat").toStdString());
  ASSERT_EQ(app.FileLog().size(), 1u);
}

// A worker started from the Start handler closes the form. ShowModal returns once the close has
// been carried out, and exactly one close is recorded.
TEST_F(QtFixture, WorkerClosingItsFormIsHandedToTheGuiThread) {
  SampleForm form(app);
  ui::Form workerHost(app, "TWorkerHost");
  ui::Worker worker(workerHost);
  form.StartButton.OnClick = [&] {
    worker.Start([&] { form.Close(); });
  };
  // The click is made 5 ms into ShowModal's loop, after the form is up.
  QTimer::singleShot(5, [&] { form.StartButton.Click(); });
  app.ShowModal(form);
  EXPECT_FALSE(form.Showing());
  EXPECT_EQ(form.formCloses, 1);
  ASSERT_TRUE(worker.Wait());
}

}  // namespace
}  // namespace qttest

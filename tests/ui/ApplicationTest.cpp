// The event loop: posted calls, timers on the virtual clock, questions and
// hand-over from workers, file choices, the status stream.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/Clock.h"
#include "ui/Form.h"
#include "ui/HeadlessApplication.h"
#include "ui/StatusStream.h"
#include "ui/Worker.h"

namespace ui {
namespace {

// Members are built in declaration order, so the virtual clock exists before the application that
// takes it, and the application before the form that takes the application.
class ApplicationTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  HeadlessApplication app{clock};
  Form form{app, "TOptReadWriteForm1", "Main"};
};

TEST_F(ApplicationTest, LongTimerFiresAtOnceOnTheVirtualClock) {
  // The timer is due at the current virtual time plus its interval: 250 + 15000 gives 15250.
  Timer& stl = form.AddTimer("StlTimer");
  uint64_t firedAt = 0;
  // The handler stops the timer, so it fires exactly once and the clock stays at the time it
  // fired.
  stl.OnTimer = [&] {
    stl.Stop();
    firedAt = clock.monotonicMs();
  };
  clock.sleepMs(250);
  stl.SetInterval(15000);
  EXPECT_EQ(stl.DueMs(), 15250u);
  const auto realStart = std::chrono::steady_clock::now();
  // RunUntil moves the virtual clock straight to the next due timer instead of sleeping, which the
  // real-time bound below checks.
  ASSERT_TRUE(app.RunUntil([&] { return firedAt != 0; }));
  EXPECT_EQ(firedAt, 15250u);
  EXPECT_FALSE(stl.Running());
  // Guards against waiting in real time for modelled time.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
}

TEST_F(ApplicationTest, PeriodicTimersFireInDueOrderAndMayRestartThemselves) {
  Timer& a = form.AddTimer("A");
  Timer& b = form.AddTimer("B");
  std::vector<std::pair<char, uint64_t>> fired;
  int aCount = 0;
  // A fires at 100, 200 and 300, then stops itself on its third call.
  a.OnTimer = [&] {
    fired.emplace_back('A', clock.monotonicMs());
    if (++aCount == 3) a.Stop();
  };
  // Setting a new interval inside the handler re-arms B from its firing time: 250 + 1000 gives
  // 1250.
  b.OnTimer = [&] {
    fired.emplace_back('B', clock.monotonicMs());
    b.SetInterval(1000);  // restart with another interval
  };
  a.SetInterval(100);
  b.SetInterval(250);
  // NextTimerDue reports the earliest due time among the running timers, here A's 100.
  EXPECT_EQ(app.NextTimerDue(), 100u);
  app.RunUntil([&] { return fired.size() == 5; });
  EXPECT_EQ(fired, (std::vector<std::pair<char, uint64_t>>{
                       {'A', 100}, {'A', 200}, {'B', 250}, {'A', 300}, {'B', 1250}}));
}

TEST_F(ApplicationTest, RunUntilStopsAtItsLimitAndWhenIdle) {
  Timer& t = form.AddTimer("T");
  t.OnTimer = [&] { t.Stop(); };
  t.SetInterval(5000);
  // With a limit of 1000 the loop gives up at 1000 and does not advance to the timer at 5000.
  EXPECT_FALSE(app.RunUntil([] { return false; }, 1000));
  EXPECT_EQ(clock.monotonicMs(), 1000u) << "no jump past the limit";
  // Without a limit the timer fires at 5000 and stops itself; with nothing left to wait for,
  // RunUntil returns false.
  EXPECT_FALSE(app.RunUntil([] { return false; }));
  EXPECT_EQ(clock.monotonicMs(), 5000u) << "idle after the only timer";
}

TEST_F(ApplicationTest, PostedCallsRunOnTheUiThreadInOrder) {
  std::vector<int> order;
  std::atomic<bool> wrongThread{false};
  Worker worker(form);
  // All 100 calls are posted from the worker thread; the loop must run them on the UI thread in
  // the order they were posted.
  worker.Start([&] {
    for (int i = 0; i < 100; ++i) {
      app.Post([&, i] {
        if (!app.IsUiThread()) wrongThread = true;
        order.push_back(i);
      });
    }
  });
  ASSERT_TRUE(app.RunUntil([&] { return order.size() == 100; }));
  EXPECT_FALSE(wrongThread);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  worker.Wait();
}

TEST_F(ApplicationTest, WorkerStartedTimerFiresOnTheUiThread) {
  Timer& err = form.AddTimer("ErrTimer");
  std::atomic<int> fired{0};
  std::atomic<bool> onUi{false};
  err.OnTimer = [&] {
    err.Stop();
    onUi = app.IsUiThread();
    fired.fetch_add(1);
  };
  Worker worker(form);
  // The worker first spends 3000 ms of virtual time, then arms the timer from its own thread, so
  // the timer cannot fire before 3100.
  worker.Start([&] {
    clock.sleepMs(3000);
    err.SetInterval(100);  // PostWorkerError
  });
  ASSERT_TRUE(app.RunUntil([&] { return fired.load() == 1 && !worker.Running(); }));
  EXPECT_TRUE(onUi);
  EXPECT_GE(clock.monotonicMs(), 3100u);
}

TEST_F(ApplicationTest, WorkerReceivesScriptedAnswersAndTheHookSeesThemFirst) {
  // There are two scripted answers for four questions: the third falls back to No, and the fourth
  // has only an OK button, so it is answered OK.
  app.ScriptAnswers({ModalResult::Yes, ModalResult::No});
  app.SetFallbackAnswer(ModalResult::No);
  std::vector<std::string> events;
  std::mutex eventsMutex;
  // The hook runs on the UI thread while the worker appends from its own thread, so both take the
  // mutex; the expected order shows the hook always runs before the worker gets the answer.
  app.AddAnswerHook([&](const MessageRecord& r) {
    EXPECT_TRUE(app.IsUiThread());
    std::lock_guard lock(eventsMutex);
    events.push_back("hook " + r.text + " " + ModalResultName(r.answer));
  });
  Worker worker(form);
  std::vector<ModalResult> answers;
  worker.Start([&] {
    for (const char* q : {"Insert disc", "Continue", "Again", "Done"}) {
      const MessageButtons b = std::string(q) == "Done" ? MessageButtons::Ok : MessageButtons::YesNo;
      ModalResult a = app.MessageBox(q, "Question", b, true);
      std::lock_guard lock(eventsMutex);
      events.push_back(std::string("got ") + ModalResultName(a));
      answers.push_back(a);
    }
  });
  ASSERT_TRUE(worker.Wait());
  EXPECT_EQ(answers, (std::vector<ModalResult>{ModalResult::Yes, ModalResult::No, ModalResult::No,
                                               ModalResult::Ok}));
  EXPECT_EQ(events, (std::vector<std::string>{"hook Insert disc Yes", "got Yes", "hook Continue No",
                                              "got No", "hook Again No", "got No", "hook Done OK",
                                              "got OK"}));
  const auto log = app.MessageLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[0].fromWorker);
  EXPECT_TRUE(log[0].topmost);
  EXPECT_EQ(log[0].caption, "Question");
  EXPECT_EQ(log[3].buttons, MessageButtons::Ok);
  EXPECT_EQ(app.ScriptedAnswersLeft(), 0u);
}

TEST_F(ApplicationTest, AnswererComesBeforeTheScript) {
  app.ScriptAnswers({ModalResult::Yes});
  // The answerer is asked first and returns nullopt to pass the question on; only questions
  // mentioning "cleaning" get No from it.
  app.SetAnswerer([](const MessageRequest& r) -> std::optional<ModalResult> {
    if (r.text.find("cleaning") != std::string::npos) return ModalResult::No;
    return std::nullopt;
  });
  EXPECT_EQ(app.MessageBox("Insert the cleaning disc", "", MessageButtons::YesNo), ModalResult::No);
  // The single scripted answer is used here, so the next question has to be answered by the
  // fallback.
  EXPECT_EQ(app.MessageBox("Insert the test disc", "", MessageButtons::YesNo), ModalResult::Yes);
  EXPECT_EQ(app.MessageBox("Another", "", MessageButtons::YesNo), ModalResult::Yes) << "fallback";
  // These questions come from the UI thread itself, so they are not logged as coming from a
  // worker.
  EXPECT_FALSE(app.MessageLog()[0].fromWorker);
}

TEST_F(ApplicationTest, WaitingWorkerLetsTheIdleLoopJumpToTheNextTimer) {
  // The basic-performance hand-over: a worker raises a flag, arms a 100 ms
  // timer and waits until the UI thread lowers the flag again.
  std::atomic<int> runFlag{0};
  Timer& bp = form.AddTimer("BasicPerfTimer");
  // The handler spends 500 ms before lowering the flag, so the worker can resume no earlier than
  // 100 + 500 = 600.
  bp.OnTimer = [&] {
    bp.Stop();
    clock.sleepMs(500);
    runFlag = 0;
  };
  Worker worker(form);
  uint64_t resumedAt = 0;
  worker.Start([&] {
    runFlag = 1;
    bp.SetInterval(100);
    // A worker blocked in WaitUntil counts as idle, which lets the loop jump the clock to the 100
    // ms timer.
    app.WaitUntil([&] { return runFlag.load() == 0; });
    resumedAt = clock.monotonicMs();
  });
  ASSERT_TRUE(app.RunUntil([&] { return !worker.Running(); }));
  EXPECT_EQ(resumedAt, 600u);
}

TEST_F(ApplicationTest, NoTimeJumpWhileAWorkerIsBusy) {
  Timer& t = form.AddTimer("T");
  t.OnTimer = [&] { t.Stop(); };
  t.SetInterval(1000);
  Worker worker(form);
  // The worker sleeps in real time, so it stays busy; the loop must not move virtual time while it
  // runs, so the clock stays at 0 and the 1000 ms timer never fires.
  worker.Start([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  ASSERT_TRUE(app.RunUntil([&] { return !worker.Running(); }));
  EXPECT_EQ(clock.monotonicMs(), 0u);
  EXPECT_TRUE(t.Running());
}

TEST_F(ApplicationTest, InvokeRunsOnTheUiThreadAndRethrows) {
  Worker worker(form);
  std::atomic<bool> ranOnUi{false};
  std::string caught;
  worker.Start([&] {
    // Invoke blocks until the call has run on the UI thread; an exception thrown there is rethrown
    // in the worker.
    app.Invoke([&] { ranOnUi = app.IsUiThread(); });
    try {
      app.Invoke([] { throw std::runtime_error("bad"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  ASSERT_TRUE(worker.Wait());
  EXPECT_TRUE(ranOnUi);
  EXPECT_EQ(caught, "bad");
}

TEST_F(ApplicationTest, TerminateReleasesAWorkerWaitingForAnAnswer) {
  Worker worker(form);
  std::atomic<int> answer{-1};
  worker.Start([&] {
    answer = static_cast<int>(app.MessageBox("Continue?", "", MessageButtons::YesNo));
  });
  // The UI thread does not run its loop; only Terminate can release the worker.
  ASSERT_EQ(clock.waitFor([&] { return app.HasPosted(); }, std::nullopt), platform::WaitResult::Ready);
  // Terminate releases the waiting question with No.
  app.Terminate();
  ASSERT_TRUE(worker.Wait());
  EXPECT_EQ(answer.load(), static_cast<int>(ModalResult::No));
  // Processing events after Terminate does not show the cancelled question, so the log stays
  // empty.
  app.ProcessEvents();  // the cancelled question is not shown any more
  EXPECT_TRUE(app.MessageLog().empty());
}

TEST_F(ApplicationTest, FileChoicesComeFromTheQueueThenTheFallback) {
  FileRequest req{"Binary Data Files (*.dat)|*.DAT", "DataBuffer.dat", "/tmp/w/Data", ""};
  app.QueueFileChoice("/tmp/x.dat");
  // A queued nullopt stands for a cancelled dialog, the same as the fallback result once the queue
  // is empty.
  app.QueueFileChoice(std::nullopt);
  EXPECT_EQ(app.ChooseSaveFile(req), "/tmp/x.dat");
  EXPECT_EQ(app.ChooseSaveFile(req), std::nullopt);
  EXPECT_EQ(app.ChooseOpenFile(req), std::nullopt);
  app.SetFileFallback(HeadlessApplication::FileFallback::DefaultName);
  // The DefaultName fallback joins the request's directory and default name.
  EXPECT_EQ(app.ChooseSaveFile(req), "/tmp/w/Data/DataBuffer.dat");
  const auto log = app.FileLog();
  // Every call is logged, including those the queue or the fallback answered.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].kind, FileDialogKind::Open);
  EXPECT_EQ(log[0].request.defaultName, "DataBuffer.dat");

  // Entries alternate description|patterns; a pattern list is split on ';'.
  const auto filters = ParseFileFilter("Text Files (*.txt)|*.TXT|All (*.*)|*.txt;*.dat");
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].description, "Text Files (*.txt)");
  EXPECT_EQ(filters[0].patterns, std::vector<std::string>{"*.TXT"});
  EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*.txt", "*.dat"}));
}

TEST_F(ApplicationTest, StatusStreamForwardsStatusTextsFromWorkers) {
  Control& status = form.Add(ControlKind::StaticText, "StatusST");
  Control& other = form.Add(ControlKind::StaticText, "ActiveTestST");
  Control& bar = form.Add(ControlKind::StatusBar, "StatusBar1");
  std::vector<std::string> lines;
  std::mutex linesMutex;
  // The sink receives the form, the control and the new text for each status text the stream
  // forwards.
  StatusStream stream(app, [&](const Form& f, const Control& c, const std::string& text) {
    std::lock_guard lock(linesMutex);
    lines.push_back(f.className() + "." + c.name() + ": " + text);
  });
  Worker worker(form);
  worker.Start([&] {
    status.SetText("Test Initialization");
    // Text set on ActiveTestST does not appear among the forwarded lines.
    other.SetText("Verifing Media");
    status.SetText("Test Media Detected");
    // Setting the same text a second time in a row produces no second line.
    status.SetText("Test Media Detected");
  });
  worker.Wait();
  // The status bar is set on the UI thread after the worker has finished, and it is forwarded as
  // well.
  bar.SetText("Host Adapter:  0");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "TOptReadWriteForm1.StatusST: Test Initialization",
                       "TOptReadWriteForm1.StatusST: Test Media Detected",
                       "TOptReadWriteForm1.StatusBar1: Host Adapter:  0",
                   }));
}

TEST_F(ApplicationTest, RepaintAndHelpAreRecorded) {
  app.SetHelpFile("VXOapp.hlp");
  Worker worker(form);
  worker.Start([&] {
    app.Repaint(form);
    app.ShowHelp();
  });
  worker.Wait();
  // The loop runs until the help request has been recorded; both records are checked only after
  // that.
  app.RunUntil([&] { return !app.HelpRequests().empty(); });
  EXPECT_EQ(app.RepaintCount(form), 1);
  // A help request is recorded as the help file followed by '|' with nothing after it.
  EXPECT_EQ(app.HelpRequests(), std::vector<std::string>{"VXOapp.hlp|"});
}

TEST_F(ApplicationTest, WorkerExceptionIsContained) {
  Worker worker(form);
  // An exception escaping the worker's body is caught by the worker: Wait still succeeds, the
  // failure is counted with its message, no worker stays running, and the worker can be started
  // again.
  worker.Start([] { throw std::runtime_error("oops"); });
  ASSERT_TRUE(worker.Wait());
  EXPECT_EQ(worker.FailedRuns(), 1);
  EXPECT_EQ(worker.LastError(), "oops");
  EXPECT_EQ(app.RunningWorkers(), 0);
  EXPECT_TRUE(worker.Start([] {}));
  worker.Wait();
}

}  // namespace
}  // namespace ui

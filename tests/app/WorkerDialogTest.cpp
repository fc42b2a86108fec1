// The worker dialog base on the headless application and the virtual clock:
// run-state buttons, cancelled waits and lifetime, failures escaping a run,
// posted reports and the chained auto-run hand-over.

#include "app/WorkerDialog.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/AppFixture.h"
#include "app/Optreadwrite.h"
#include "app/WorkerScenario.h"

namespace app {
namespace {

using apptest::ReadFile;
using apptest::TDemoRunForm;

class WorkerDialogTest : public ::testing::Test {
 protected:
  WorkerDialogTest() {
    f.AddScriptedPort();
    f.Start();
    window = std::make_unique<TOptReadWriteForm1>(*f.state);
    f.application.ShowModeless(*window);
  }
  ~WorkerDialogTest() override {
    dialog.reset();
    window.reset();
  }
  TDemoRunForm& Make(TDemoRunForm::Body body) {
    dialog = ui::MakeForm<TDemoRunForm>(*f.state, std::move(body));
    f.application.ShowModeless(*dialog);
    return *dialog;
  }
  bool Settle() {
    return f.application.RunUntil([&] {
      return !dialog->Running() && !window->ErrTimer.Running() && !f.application.HasPosted();
    });
  }
  std::string RunLog() { return ReadFile(f.dir.file("VXOapp.Log")); }

  apptest::AppFixture f;
  std::unique_ptr<TOptReadWriteForm1> window;
  ui::FormPtrOf<TDemoRunForm> dialog;
};

TEST_F(WorkerDialogTest, ButtonsTakeTheirRunStateBeforeStartReturns) {
  std::atomic<bool> go{false};
  TDemoRunForm& d = Make([&](TDemoRunForm& self, RunScope&) {
    self.PollUntil([&] { return go.load(); }, 10);
  });
  d.StartButton.Click();
  // Same thread, no loop step: the run may not even have begun.
  EXPECT_FALSE(d.StartButton.Enabled());
  EXPECT_FALSE(d.ExitButton.Enabled());
  EXPECT_TRUE(d.AbortButton.Enabled());
  EXPECT_FALSE(d.Close()) << "no close while the run goes on";
  go = true;
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(d.StartButton.Enabled());
  EXPECT_TRUE(d.ExitButton.Enabled());
  EXPECT_FALSE(d.AbortButton.Enabled());
}

TEST_F(WorkerDialogTest, AnExceptionEscapingTheRunPostsAFailureAndTheDialogCanClose) {
  TDemoRunForm& d = Make([](TDemoRunForm& self, RunScope&) {
    self.Status("Working");
    throw std::runtime_error("table index out of range");
  });
  d.StartButton.Click();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(d.FailedRuns(), 1);
  EXPECT_TRUE(d.StartButton.Enabled());
  EXPECT_TRUE(d.ExitButton.Enabled());
  EXPECT_FALSE(d.AbortButton.Enabled());
  ASSERT_EQ(f.Boxes().size(), 1u);
  EXPECT_EQ(f.Boxes()[0].text, "Test Ended with a Failure");
  EXPECT_NE(RunLog().find("TDemoRunForm: the run ended with an internal error: table index out "
                          "of range\r\n"),
            std::string::npos);
  d.ExitButton.Click();
  EXPECT_FALSE(d.Showing());
}

// Every way a run can wait, and the destruction of its dialog meanwhile.
TEST_F(WorkerDialogTest, DestroyingTheDialogEndsAWaitingRunAtOnce) {
  struct Case {
    const char* name;
    TDemoRunForm::Body body;
  };
  std::atomic<bool> never{false};
  const Case cases[] = {
      {"WaitUntil",
       [&](TDemoRunForm& self, RunScope&) {
         self.State().Application().WaitUntil([&] { return never.load(); });
       }},
      {"PollUntil",
       [&](TDemoRunForm& self, RunScope&) { self.PollUntil([&] { return never.load(); }, 500); }},
      {"Sleep", [](TDemoRunForm& self, RunScope&) { self.Sleep(3600 * 1000); }},
      {"unanswered question",
       [](TDemoRunForm& self, RunScope&) {
         self.Ask(Prompt::InsertTestDisc, "Insert the test disc.", "Test Disc");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDemoRunForm& d = Make(c.body);
    const uint64_t t0 = f.clock.monotonicMs();
    d.StartButton.Click();
    // Run only until the worker waits (a question stays unanswered: the
    // loop does not run it).
    f.application.RunUntil([&] { return f.application.HasPosted(); }, 1000);
    dialog.reset();  // must not hang
    EXPECT_LE(f.clock.monotonicMs() - t0, 1000u);
    f.application.ProcessEvents();
    EXPECT_TRUE(f.Boxes().empty()) << "a cancelled question is not shown";
  }
}

TEST_F(WorkerDialogTest, AbortEndsSleepsAndPollsOfTheRun) {
  uint64_t endedAt = 0;
  TDemoRunForm& d = Make([&](TDemoRunForm& self, RunScope&) {
    self.Sleep(60000);
    endedAt = self.State().Clock().monotonicMs();
  });
  d.StartButton.Click();
  f.application.RunUntil([] { return false; }, 2000);
  d.AbortButton.Click();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(endedAt, 2000u);
}

TEST_F(WorkerDialogTest, RunScopeRestoresAddressRunLogAndFoldersAndFreesItsBuffer) {
  const device::DeviceAddress before = f.state->SelectedDevice();
  const std::string logBefore = f.state->RunLogPath();
  const std::string dataBefore = f.state->FolderPath(Folder::Data);
  void* buffer = nullptr;
  TDemoRunForm& d = Make([&](TDemoRunForm&, RunScope& run) {
    run.State().SetSelectedDevice({0, 5, 0});
    run.UseRunLog(f.dir.file("Logs/run.log"));
    run.UseFolder(Folder::Data, f.dir.file("Drive5"));
    uint32_t size = 4096;
    ASSERT_EQ(run.AllocateBuffer(size), 0);
    buffer = run.Buffer();
    EXPECT_EQ(f.state->sharedBuffer.load(), buffer);
    throw std::runtime_error("fails midway");
  });
  d.StartButton.Click();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(f.state->SelectedDevice(), before);
  EXPECT_EQ(f.state->RunLogPath(), logBefore);
  EXPECT_EQ(f.state->FolderPath(Folder::Data), dataBefore);
  EXPECT_EQ(f.state->sharedBuffer.load(), nullptr) << "the buffer was freed";
  // The failure was posted while the run log pointed at the run's own file.
  EXPECT_NE(ReadFile(f.dir.file("Logs/run.log")).find("Test Ended with a Failure"),
            std::string::npos);
}

// Two codes posted 105 ms apart: each is reported 100 ms after its post,
// with the sense data and the run log of its own moment, on every run.
TEST_F(WorkerDialogTest, PostsAreReportedInOrderWithTheirOwnSenseAtFixedTimes) {
  std::string first;
  for (int round = 0; round < 40; ++round) {
    f.application.ClearLogs();
    const uint64_t t0 = f.clock.monotonicMs();
    TDemoRunForm& d = Make([&](TDemoRunForm& self, RunScope& run) {
      const uint8_t readError[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00};
      std::copy(std::begin(readError), std::end(readError), run.Sense());
      self.Post(run, kCheckCondition);
      // A later command's sense, in the run's and in the shared buffer.
      run.Sense()[2] = 0x06;
      self.State().senseBuffer[2] = 0x06;
      self.Sleep(105);
      self.Post(run, kReadMiscompare);
      self.Sleep(1000);
    });
    d.StartButton.Click();
    ASSERT_TRUE(Settle());
    std::string got;
    for (const ui::MessageRecord& r : f.Boxes())
      got += std::to_string(r.atMs - t0) + " " + r.caption + " " + r.text + "\n";
    if (round == 0) {
      first = got;
      EXPECT_EQ(got,
                "100 Error SPTI:  Check Condition.\n"
                "205 Error Read data Miscompare.\n");
      EXPECT_NE(RunLog().find("Sense Key: 3   ASC/ASCQ: 1100"), std::string::npos);
      EXPECT_EQ(RunLog().find("Sense Key: 6"), std::string::npos);
    }
    EXPECT_EQ(got, first) << "round " << round;
  }
}

// The chained hand-over of the drive OPC test: a worker asks the main
// window for an unattended basic performance run, twelve times, polling
// every 500 ms; each run is a modelled 6,000 ms. The whole scenario gives the
// same bytes every time.
struct ChainResult {
  uint64_t endMs = 0;
  std::vector<uint16_t> seen;
  std::string boxes;
  std::string runLog;
};

ChainResult RunChain() {
  apptest::AppFixture f;
  f.AddScriptedPort();
  f.Start();
  apptest::TAutoBpForm::runs = 0;
  f.state->RegisterDialog("TBPTestForm", [](AppState& s) {
    return std::make_unique<apptest::TAutoBpForm>(s, /*failEvery=*/5);
  });
  auto window = std::make_unique<TOptReadWriteForm1>(*f.state);
  f.application.ShowModeless(*window);
  ChainResult r;
  auto chain = ui::MakeForm<TDemoRunForm>(*f.state, apptest::ChainBody(12, &r.seen), "TOPCForm");
  f.application.ShowModeless(*chain);
  const uint64_t t0 = f.clock.monotonicMs();
  chain->StartButton.Click();
  EXPECT_TRUE(f.application.RunUntil([&] { return !chain->Running(); }))
      << f.application.StallReport();
  r.endMs = f.clock.monotonicMs() - t0;
  for (const ui::MessageRecord& m : f.Boxes())
    r.boxes += std::to_string(m.atMs - t0) + " " + m.text + "\n";
  r.runLog = ReadFile(f.dir.file("VXOapp.Log"));
  chain.reset();
  window.reset();
  return r;
}

TEST(WorkerChain, TwelveUnattendedRunsTakeExactlyTheModelledTimeAndRepeatByteForByte) {
  const ChainResult first = RunChain();
  // Per cycle: 100 ms timer, 6,000 ms run, 500 + 500 ms, seen at the next
  // 500 ms poll after the initial 1,000 ms wait: 7,500 ms.
  EXPECT_EQ(first.endMs, 12u * 7500u);
  EXPECT_EQ(first.seen, (std::vector<uint16_t>{0, 0, 0, 0, 0x8012, 0, 0, 0, 0, 0x8012, 0, 0}));
  // The failing runs' reports wait for the timer handler's own 1,000 ms on
  // the UI thread: at 7,100 ms into their cycles.
  EXPECT_EQ(first.boxes, "37100 Test Limit Exceeded.\n74600 Test Limit Exceeded.\n");
  for (int i = 1; i < 20; ++i) {
    const ChainResult again = RunChain();
    EXPECT_EQ(again.endMs, first.endMs);
    EXPECT_EQ(again.seen, first.seen);
    EXPECT_EQ(again.boxes, first.boxes);
    EXPECT_EQ(again.runLog, first.runLog);
  }
}

}  // namespace
}  // namespace app

// The generic dialog driver of vxo, in-process on the headless application:
// options bound to controls, answers by prompt kind or caption, unanswered
// questions, the exit code from what the program reported, and dialogs a
// run opens by itself left to run.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/AppFixture.h"
#include "app/DeviceInfoCommands.h"
#include "app/Optreadwrite.h"
#include "app/WorkerScenario.h"
#include "frontends/cli/Commands.h"
#include "frontends/cli/Runner.h"
#include "ui/StatusStream.h"

namespace cli {
namespace {

using apptest::TDemoRunForm;
using Kind = app::CommandOption::Kind;

// Reads what a FILE* collected.
std::string Collected(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
  return text;
}

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    f.AddScriptedPort();
    f.Start();
    window = std::make_unique<app::TOptReadWriteForm1>(*f.state);
    f.application.ShowModeless(*window);
    runner = std::make_unique<Runner>(f.application, *f.state, *window, out);
    f.application.AddAnswerHook([this](const ui::MessageRecord& r) { out.Box(r); });
  }
  ~DriverTest() override {
    runner.reset();
    window.reset();
  }

  // A command that runs a TDemoRunForm with `body` ("TDemoRunForm").
  app::DialogCommand DemoCommand(std::vector<app::CommandOption> options = {}) {
    app::DialogCommand c;
    c.name = "demo";
    c.summary = "a demonstration run";
    c.details = "Runs the demonstration dialog.";
    c.dialog = "TDemoRunForm";
    c.startButton = "StartButton";
    c.closeButton = "ExitButton";
    c.done = app::DialogCommand::Done::RunEnded;
    c.options = std::move(options);
    return c;
  }
  void Register(TDemoRunForm::Body body, std::function<void(TDemoRunForm&)> build = {}) {
    f.state->RegisterDialog("TDemoRunForm", [body, build](app::AppState& s) {
      auto form = std::make_unique<TDemoRunForm>(s, body);
      if (build) build(*form);
      return form;
    });
  }
  int Run(const app::DialogCommand& c, app::CommandArguments args = {},
          std::vector<frontend::ScriptedAnswer> list = {},
          std::optional<ui::ModalResult> fallback = std::nullopt,
          std::vector<frontend::KeyedAnswer> keyed = {}) {
    answers = std::make_unique<frontend::AnswerScript>(list, fallback, keyed);
    runner->UseAnswers(*answers);
    return runner->Run(c, args, nullptr);
  }
  std::string Stdout() { return Collected(outFile.get()); }
  std::string Stderr() { return Collected(errFile.get()); }

  using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
  File outFile{std::tmpfile(), &std::fclose};
  File errFile{std::tmpfile(), &std::fclose};
  Output out{outFile.get(), errFile.get()};
  apptest::AppFixture f;
  std::unique_ptr<app::TOptReadWriteForm1> window;
  std::unique_ptr<Runner> runner;
  std::unique_ptr<frontend::AnswerScript> answers;
  // Status texts stream as lines, as in the program.
  ui::StatusStream stream{f.application,
                          [this](const ui::Form&, const ui::Control&, const std::string& text) {
                            if (!text.empty()) out.Status(text);
                          }};
};

TEST_F(DriverTest, OptionsAreTypedIntoTheirControlsBeforeStart) {
  Register(
      [](TDemoRunForm& self, app::RunScope&) {
        self.Status("edit=%s check=%d radio=%s pos=%d", self.Get("CountEdit").Text().c_str(),
                    self.Get("VerifyCB").Checked() ? 1 : 0,
                    self.Get("TextRB").Checked() ? "text" : "binary",
                    self.Get("PassesUD").Position());
      },
      [](TDemoRunForm& form) {
        form.Add(ui::ControlKind::Edit, "CountEdit", "1", {.row = 2});
        form.Add(ui::ControlKind::CheckBox, "VerifyCB", "Verify", {.row = 3});
        form.Add(ui::ControlKind::RadioButton, "BinaryRB", "Binary", {.row = 4}).SetChecked(true);
        form.Add(ui::ControlKind::RadioButton, "TextRB", "Text", {.row = 4, .col = 1});
        form.Add(ui::ControlKind::UpDown, "PassesUD", "", {.row = 5}).SetRange(1, 10);
      });
  const app::DialogCommand c = DemoCommand({
      {"--count", "N", "blocks", Kind::Edit, "CountEdit"},
      {"--verify", "", "verify", Kind::CheckBox, "VerifyCB"},
      {"--format", "binary|text", "format", Kind::Radio, "", {{"binary", "BinaryRB"}, {"text", "TextRB"}}},
      {"--passes", "N", "passes", Kind::UpDown, "PassesUD"},
  });
  app::CommandArguments args;
  args.options = {{"--count", "250"}, {"--verify", ""}, {"--format", "text"}, {"--passes", "7"}};
  std::string error;
  ASSERT_TRUE(CheckArguments(c, args, error)) << error;
  EXPECT_EQ(Run(c, args, {}, ui::ModalResult::Yes), kExitOk) << Stderr();
  EXPECT_NE(Stdout().find("edit=250 check=1 radio=text pos=7\n"), std::string::npos) << Stdout();

  args.options = {{"--format", "html"}};
  EXPECT_FALSE(CheckArguments(c, args, error));
  EXPECT_EQ(error, "--format takes binary|text, not \"html\"");
  const std::string help = CommandHelp(c);
  EXPECT_NE(help.find("\n  --count N" + std::string(13, ' ') + "blocks\n"), std::string::npos)
      << help;
  EXPECT_NE(help.find("\n  --verify" + std::string(14, ' ') + "verify\n"), std::string::npos)
      << help;
}

TEST_F(DriverTest, TheExitCodeComesFromWhatTheRunPosted) {
  struct Case {
    uint16_t posted;
    int exitCode;
    const char* error;
  };
  for (const Case& c : {Case{0, kExitOk, ""}, Case{0x8012, kExitFailed, "Test Limit Exceeded."},
                        Case{0x8001, kExitFailed, "Test aborted by user."}}) {
    Register([&c](TDemoRunForm& self, app::RunScope& run) { self.Post(run, c.posted); });
    EXPECT_EQ(Run(DemoCommand()), c.exitCode);
    EXPECT_EQ(runner->LastStatus(), c.posted);
    if (c.exitCode != 0) {
      EXPECT_NE(Stderr().find(std::string("vxo: ") + c.error), std::string::npos) << Stderr();
    }
  }
}

// Questions are answered by prompt kind or caption first, then by the list,
// then by the policy; a question nothing answers fails the command.
TEST_F(DriverTest, AnswersByKindCaptionListAndPolicy) {
  std::vector<std::string> got;
  Register([&got](TDemoRunForm& self, app::RunScope&) {
    got.clear();
    got.push_back(ui::ModalResultName(
        self.Ask(app::Prompt::RemoveTestDisc, "Remove Test Disc", "REMOVE DISC")));
    got.push_back(ui::ModalResultName(self.Ask(app::Prompt::ContinueAfterBpFailed,
                                               "BP Test failed. Continue ?",
                                               "CONTINUE AFTER BP FAILED")));
  });
  using frontend::ScriptedAnswer;
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> list;
    std::optional<ui::ModalResult> fallback;
    std::vector<frontend::KeyedAnswer> keyed;
    std::vector<std::string> expected;
    int exitCode;
  };
  const Case cases[] = {
      {"by kind and caption", {}, std::nullopt,
       {{"remove-test-disc", ui::ModalResult::Yes}, {"continue after bp failed", ui::ModalResult::No}},
       {"Yes", "No"}, kExitOk},
      {"keyed before the list", {ScriptedAnswer::No}, std::nullopt,
       {{"CONTINUE AFTER BP FAILED", ui::ModalResult::Yes}}, {"No", "Yes"}, kExitOk},
      {"the list in order", {ScriptedAnswer::Yes, ScriptedAnswer::No}, std::nullopt, {},
       {"Yes", "No"}, kExitOk},
      {"then the policy", {ScriptedAnswer::No}, ui::ModalResult::Yes, {}, {"No", "Yes"}, kExitOk},
      {"unanswered", {}, std::nullopt, {}, {"No", "No"}, kExitFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(DemoCommand(), {}, c.list, c.fallback, c.keyed), c.exitCode);
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_NE(Stderr().find("vxo: unanswered question (use --answer, --answers, --yes or --no): "
                          "[REMOVE DISC] Remove Test Disc\n"),
            std::string::npos)
      << Stderr();
}

// A question nothing answers is taken as No, and the run may report that
// as its own failure (an abort, a failed step): the command still names the
// question first, and keeps the code the run reported as its status.
TEST_F(DriverTest, AnUnansweredQuestionIsTheReasonWhateverTheRunReports) {
  Register([](TDemoRunForm& self, app::RunScope& run) {
    if (self.Ask(app::Prompt::InsertTestDisc, "Insert Test Disc", "INSERT DISC") !=
        ui::ModalResult::Yes)
      self.Post(run, 0x8001);
  });
  EXPECT_EQ(Run(DemoCommand()), kExitFailed);
  EXPECT_EQ(runner->LastStatus(), 0x8001);
  const std::string err = Stderr();
  EXPECT_EQ(err.rfind("vxo: unanswered question (use --answer, --answers, --yes or --no): "
                      "[INSERT DISC] Insert Test Disc\n",
                      0),
            0u)
      << err;
  EXPECT_EQ(err.find("Test aborted by user."), std::string::npos) << err;
}

// A run that asks the main window for unattended basic performance runs:
// the dialogs the program opens by itself run to their end and close
// themselves; the command waits for all of it.
TEST_F(DriverTest, DialogsARunOpensByItselfAreLeftToRun) {
  apptest::TAutoBpForm::runs = 0;
  f.state->RegisterDialog("TBPTestForm", [](app::AppState& s) {
    return std::make_unique<apptest::TAutoBpForm>(s, /*failEvery=*/0);
  });
  std::vector<uint16_t> seen;
  Register(apptest::ChainBody(3, &seen));
  const uint64_t t0 = f.clock.monotonicMs();
  EXPECT_EQ(Run(DemoCommand()), kExitOk) << Stderr();
  EXPECT_EQ(apptest::TAutoBpForm::runs.load(), 3);
  EXPECT_EQ(seen, (std::vector<uint16_t>{0, 0, 0}));
  EXPECT_EQ(f.clock.monotonicMs() - t0, 3u * 7500u);
  const std::string text = Stdout();
  EXPECT_NE(text.find("Step 12 of run 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Cycle 3 done\n"), std::string::npos) << text;
}

TEST_F(DriverTest, ARunThatCannotGoOnFailsWithWhoWaitsOnWhat) {
  Register([](TDemoRunForm& self, app::RunScope&) {
    self.State().Application().WaitUntil([] { return false; }, "waiting for the library door");
  });
  EXPECT_EQ(Run(DemoCommand()), kExitFailed);
  EXPECT_NE(Stderr().find("TDemoRunForm run: waiting for the library door"), std::string::npos)
      << Stderr();
}

// A dialog of one-action buttons: its opening says so and disables Right;
// a button tells the name typed and what the status said before it.
class TPickForm : public ui::Form {
 public:
  explicit TPickForm(app::AppState& s)
      : Form(s.Application(), "TPickForm", "PICK"),
        NameEdit(Add(ui::ControlKind::Edit, "NameEdit", "", {.row = 0})),
        StatusST((Add(ui::ControlKind::Label, "", "Status:", {.row = 1}),
                  Add(ui::ControlKind::StaticText, "StatusST", "Idle", {.row = 1, .col = 1}))),
        LeftButton(Add(ui::ControlKind::Button, "LeftButton", "Left", {.row = 2})),
        RightButton(Add(ui::ControlKind::Button, "RightButton", "Right", {.row = 2, .col = 1})) {
    LeftButton.OnClick = [this] { Tell("Left"); };
    RightButton.OnClick = [this] { Tell("Right"); };
  }

  ui::Control& NameEdit;
  ui::Control& StatusST;
  ui::Control& LeftButton;
  ui::Control& RightButton;

 protected:
  void FormShow() override {
    StatusST.SetText("Opened");
    RightButton.SetEnabled(false);
  }

 private:
  void Tell(const std::string& button) {
    StatusST.SetText(button + " " + NameEdit.Text() + " after " + StatusST.Text());
  }
};

// The button the arguments choose is pressed once the opening has run and
// the fields are typed, and the dialog is read after it. A button the
// opening disabled is not pressed: the command fails and says so.
TEST_F(DriverTest, TheChosenButtonIsPressedAsTheDialogOpens) {
  f.state->RegisterDialog("TPickForm",
                          [](app::AppState& s) { return std::make_unique<TPickForm>(s); });
  app::DialogCommand c{.name = "pick",
                       .summary = "press one button",
                       .details = "Presses Left or Right.",
                       .dialog = "TPickForm",
                       .arguments = "left|right",
                       .argumentCount = 1,
                       .options = {{"--name", "NAME", "the name typed", Kind::Edit, "NameEdit"}}};
  c.chooseButton = [](const app::CommandArguments& a) {
    return a.positional.at(0) == "left" ? "LeftButton" : a.positional.at(0) + "Button";
  };
  app::CommandArguments args;
  args.positional = {"left"};
  args.options = {{"--name", "Ann"}};
  EXPECT_EQ(Run(c, args), kExitOk) << Stderr();
  const std::string text = Stdout();
  const size_t pressed = text.find("Opened\nLeft Ann after Opened\n");
  ASSERT_NE(pressed, std::string::npos) << text;
  EXPECT_NE(text.find("PICK\n  Ann\n  Status: Left Ann after Opened\n", pressed),
            std::string::npos)
      << text;

  struct Refused {
    std::string subject;
    std::string message;
  };
  for (const Refused& r : {Refused{"", "vxo: Right is not available\n"},
                           Refused{"picker", "vxo: Right is not available on this picker\n"}}) {
    c.subject = r.subject;
    args.positional = {"Right"};
    EXPECT_EQ(Run(c, args), kExitFailed);
    EXPECT_NE(Stderr().find(r.message), std::string::npos) << Stderr();
    EXPECT_EQ(Stdout().find("Right Ann"), std::string::npos) << "the disabled button was pressed";
  }

  args.positional = {"Middle"};
  EXPECT_EQ(Run(c, args), kExitFailed);
  EXPECT_NE(Stderr().find("vxo: the dialog TPickForm has no button MiddleButton\n"),
            std::string::npos)
      << Stderr();
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

// Device text reaches the terminal as text: a drive whose inquiry strings
// carry an escape sequence and a line break shows them as "\xNN" in the
// devices table, on its own row; the JSON document keeps the bytes.
TEST(DeviceText, EscapesAndLineBreaksOfADeviceShowAsText) {
  apptest::AppFixture f;
  sim::SimPort port;
  port.driver = "SIMPORT";
  const uint8_t n = f.host.AddPort(port);
  platform::TargetInfo id;
  id.target = 1;
  id.vendor = "\x1b[31mEV";
  id.product = "A\r\nFAKE LINE";
  id.revision = "1\x7f";
  f.host.Attach(n, 1, std::make_shared<sim::ScriptedDevice>(id));
  f.Start();
  app::RegisterDeviceInfoDialogs(*f.state);
  app::TOptReadWriteForm1 window(*f.state);
  f.application.ShowModeless(window);
  for (bool json : {false, true}) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> outFile{std::tmpfile(), &std::fclose};
    Output out{outFile.get(), outFile.get()};
    out.SetJson(json);
    Runner runner(f.application, *f.state, window, out);
    frontend::AnswerScript answers({}, std::nullopt, {});
    runner.UseAnswers(answers);
    const app::DialogCommand* devices = FindCommand("devices");
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(runner.Run(*devices, {}, FindPresenter("devices")), 0);
    out.Status("Vendor \x1b]0;title\x07 set\r\nsecond line");
    out.Finish(0);
    const std::string text = Collected(outFile.get());
    if (json) {
      EXPECT_NE(text.find("\\u001b[31mEV"), std::string::npos) << text;
      EXPECT_NE(text.find("A\\r\\nFAKE LINE"), std::string::npos) << text;
      continue;
    }
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x7f'), std::string::npos) << text;
    EXPECT_EQ(text.find("\nFAKE LINE"), std::string::npos) << text;
    EXPECT_NE(text.find("\\x1B[31mEV  A\\x0D\\x0AFAKE LINE  1\\x7F"), std::string::npos) << text;
    // A status text keeps its own line break; the control bytes show.
    EXPECT_NE(text.find("Vendor \\x1B]0;title\\x07 set\nsecond line\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace cli

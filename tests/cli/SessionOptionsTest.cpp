// The shared session's options and the scripted answers, without a process.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/TempDir.h"
#include "frontends/common/AnswerScript.h"
#include "frontends/common/Session.h"
#include "ui/HeadlessApplication.h"

namespace {

using frontend::OptionParse;
using frontend::ScriptedAnswer;
using frontend::SessionOptions;
using ui::ModalResult;

// Feeds the arguments to ParseSessionOption in turn and returns the first result other than Taken;
// Taken therefore means every argument was accepted.
OptionParse ParseAll(std::vector<std::string> args, SessionOptions& o, std::string& error,
                     frontend::OptionSet set = frontend::OptionSet::Headless) {
  for (size_t i = 0; i < args.size(); ++i) {
    OptionParse r = frontend::ParseSessionOption(args, i, o, error, set);
    if (r != OptionParse::Taken) return r;
  }
  return OptionParse::Taken;
}

TEST(SessionOptions, ValuesInBothFormsAndTheirChecks) {
  SessionOptions o;
  std::string error;
  // Options come in both forms, --workdir=VALUE and a value in the next argument. The answers list
  // is split on commas with blanks and case ignored, so "yes, OK ,no" gives Yes, Ok, No, while
  // --yes sets the fallback answer.
  ASSERT_EQ(ParseAll({"--workdir=/tmp/w", "--device", "1:15:7", "--interface", "aspi", "--sim",
                      "--reset-lab", "--answers", "yes, OK ,no", "--yes", "--json"},
                     o, error),
            OptionParse::Taken)
      << error;
  EXPECT_EQ(o.workdir, "/tmp/w");
  ASSERT_TRUE(o.device);
  EXPECT_EQ(*o.device, (device::DeviceAddress{1, 15, 7}));
  EXPECT_EQ(o.interface, frontend::InterfaceChoice::Aspi);
  EXPECT_TRUE(o.sim && o.resetLab && o.json);
  EXPECT_EQ(o.answers, (std::vector<ScriptedAnswer>{ScriptedAnswer::Yes, ScriptedAnswer::Ok,
                                                    ScriptedAnswer::No}));
  EXPECT_EQ(o.fallbackAnswer, ModalResult::Yes);
  EXPECT_TRUE(frontend::CheckSessionOptions(o, error));

  // Each bad input must end in Error with a message that starts with the given text; rfind at
  // position 0 is a prefix test, so the message may go on.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--device", "8:0:0"}, "--device: \"8:0:0\" is not an address"},
      {{"--device", "0:0:0:0"}, "--device: \"0:0:0:0\" is not an address"},
      {{"--device", "a:1:2"}, "--device: \"a:1:2\" is not an address"},
      {{"--interface", "usb"}, "--interface takes spti or aspi"},
      {{"--answers", "yes,,no"}, "--answers: \"\" is not yes, no or ok"},
      {{"--lab"}, "--lab needs a value (FILE)"},
      {{"--sim=1"}, "--sim takes no value"},
  };
  for (const auto& [args, message] : bad) {
    // Fresh options for each case, so nothing an earlier case set can hide a failure.
    SessionOptions b;
    error.clear();
    EXPECT_EQ(ParseAll(args, b, error), OptionParse::Error) << args[0];
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
  }

  // The desktop program has no answer policy and no JSON document.
  SessionOptions q;
  // The interactive set leaves --yes to its caller as NotMine rather than refusing it.
  EXPECT_EQ(ParseAll({"--yes"}, q, error, frontend::OptionSet::Interactive), OptionParse::NotMine);
  EXPECT_EQ(frontend::SessionOptionsHelp(frontend::OptionSet::Interactive).find("--json"),
            std::string::npos);

  // The fields are set directly, past the parser: CheckSessionOptions still rejects a lab file
  // together with real or with sim.
  SessionOptions both;
  both.real = true;
  both.labFile = "lab.json";
  EXPECT_FALSE(frontend::CheckSessionOptions(both, error));
  SessionOptions simAndLab;
  simAndLab.sim = true;
  simAndLab.labFile = "lab.json";
  EXPECT_FALSE(frontend::CheckSessionOptions(simAndLab, error));
}

TEST(SessionStart, AspiOfTheConfigurationWithoutAManagerIsToldAndReplaced) {
  apptest::TempDir dir;
  // The fifth line, 0, asks for ASPI, and the ASPI library path leads nowhere. Start must
  // therefore fall back to SPTI and tell the notice callback exactly once, with the same text
  // StartNotice gives.
  apptest::WriteFile(dir.file("VXOapp.ini"), "0\r\n1\r\n0\r\n/fw\r\n0\r\n1\r\n0\r\n");
  SessionOptions o;
  o.sim = true;
  o.workdir = dir.path();
  o.aspiLibrary = "/nonexistent/libWNASPI32.so";
  std::vector<std::string> notices;
  std::string error;
  auto session = frontend::Session::Open(
      o, [&](const std::string& text) { notices.push_back(text); }, error);
  ASSERT_TRUE(session) << error;
  // Start needs an application running on the session's clock; Finish at the end must also
  // succeed.
  ui::HeadlessApplication application(session->Clock());
  ASSERT_TRUE(session->Start(application, error)) << error;
  EXPECT_TRUE(session->State().useSpti.load());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], session->State().StartNotice());
  EXPECT_NE(notices[0].find("SPTI is used instead"), std::string::npos);
  EXPECT_TRUE(session->Finish(error)) << error;
}

// A working directory others may write to is refused before anything is
// written into it: no settings, no log, no lab state.
TEST(SessionStart, AWorkingDirectoryOpenToOthersIsRefused) {
  apptest::TempDir dir;
  // The assertion makes sure the directory really is writable by group and others before Open is
  // tried, or the refusal would prove nothing.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  SessionOptions o;
  o.sim = true;
  o.workdir = dir.path();
  std::string error;
  auto session = frontend::Session::Open(o, [](const std::string&) {}, error);
  EXPECT_FALSE(session);
  EXPECT_EQ(error, "cannot use the working directory " + dir.path() +
                       ": its group or others may write to it");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Data")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("SimLab.lock")));
}

TEST(AnswerScript, ListInOrderThenThePolicy) {
  // Trace: AcknowledgeOk takes the leading Ok, leaving No, Ok, Yes. The questions take No, then Ok
  // as Yes. The second AcknowledgeOk leaves Yes in place, so one answer is left. Then comes Yes,
  // then the policy No once the list is empty.
  frontend::AnswerScript script(
      {ScriptedAnswer::Ok, ScriptedAnswer::No, ScriptedAnswer::Ok, ScriptedAnswer::Yes},
      ModalResult::No);
  script.AcknowledgeOk();  // the first OK box takes the leading "ok"
  EXPECT_EQ(script.AnswerQuestion(), ModalResult::No);
  EXPECT_EQ(script.AnswerQuestion(), ModalResult::Yes);  // "ok" answers a question as yes
  script.AcknowledgeOk();                                // "yes" is not an OK box's: stays
  EXPECT_EQ(script.Left(), 1u);
  EXPECT_EQ(script.AnswerQuestion(), ModalResult::Yes);
  EXPECT_EQ(script.AnswerQuestion(), ModalResult::No);  // the policy
  EXPECT_EQ(frontend::AnswerScript({}, ModalResult::Yes).AnswerQuestion(), ModalResult::Yes);
}

// A command's own answer comes after --answer and --answers, before the
// policy; a question it does not name goes on to the policy.
TEST(AnswerScript, TheCommandsOwnAnswersComeBeforeThePolicy) {
  // The command's own keyed answer is No for Initialize Library. The cases show the caption
  // matched without regard to case, an unnamed caption falling to the policy Yes, and either a
  // listed answer or a keyed --answer overriding the command's own.
  const std::vector<frontend::KeyedAnswer> own = {{"Initialize Library", ModalResult::No}};
  struct Case {
    std::vector<ScriptedAnswer> list;
    std::vector<frontend::KeyedAnswer> keyed;
    std::string caption;
    ModalResult expected;
  };
  const Case cases[] = {
      {{}, {}, "Initialize Library", ModalResult::No},
      {{}, {}, "initialize library", ModalResult::No},
      {{}, {}, "Detect Media type", ModalResult::Yes},
      {{ScriptedAnswer::Yes}, {}, "Initialize Library", ModalResult::Yes},
      {{}, {{"Initialize Library", ModalResult::Yes}}, "Initialize Library", ModalResult::Yes},
  };
  for (const Case& c : cases) {
    frontend::AnswerScript script(c.list, ModalResult::Yes, c.keyed);
    EXPECT_EQ(script.AnswerQuestion("confirm", c.caption, own), c.expected) << c.caption;
  }
  // With no policy and no matching own answer, the question gets no answer at all: nullopt.
  EXPECT_EQ(frontend::AnswerScript({}, std::nullopt).AnswerQuestion("confirm", "Other", own),
            std::nullopt);
}

}  // namespace

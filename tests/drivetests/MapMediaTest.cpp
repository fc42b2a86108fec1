// The map media test on a simulated VXO drive: blank and written stretches,
// medium errors that clear or never clear, the end LBA corrected to the disc,
// bad input, and a drive that is not ready.

#include "drivetests/Mapmedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "app/AppFixture.h"
#include "app/StatusMessages.h"
#include "device/CommandTrace.h"
#include "sim/Lab.h"

namespace drivetests {
namespace {

using apptest::ReadFile;

// The VERIFY commands sent: LBA, blocks and whether BlkVfy was set.
class VerifyTrace final : public device::CommandTrace {
 public:
  struct Verify {
    uint32_t lba;
    uint16_t blocks;
    bool blank;
    bool operator==(const Verify&) const = default;
  };
  void OnCommand(const device::CommandRecord& r) override {
    if (r.cdb[0] != 0x2F) return;
    if (hook_) hook_();
    std::lock_guard lock(mutex_);
    verifies_.push_back({static_cast<uint32_t>(r.cdb[2] << 24 | r.cdb[3] << 16 | r.cdb[4] << 8 |
                                               r.cdb[5]),
                         static_cast<uint16_t>(r.cdb[7] << 8 | r.cdb[8]), (r.cdb[1] & 0x04) != 0});
  }
  void OnVerify(std::function<void()> hook) { hook_ = std::move(hook); }
  std::vector<Verify> Verifies() const {
    std::lock_guard lock(mutex_);
    return verifies_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Verify> verifies_;
  std::function<void()> hook_;
};

// A lab of one VXO drive (serial VX00000042) on 0:1 whose RW disc ends at
// LBA 1999; `disc` and `faults` are the JSON of its written blocks and faults.
std::string LabText(const std::string& blocks, const std::string& faults,
                    bool withDisc = true) {
  const std::string disc = withDisc ? R"(, "disc": {"kind": "RW", "lastLba": 1999, "serial": "0000000101")" +
                                          (blocks.empty() ? "" : ", \"blocks\": " + blocks) + "}"
                                    : "";
  return R"({"ports": [{"driver": "SIMPORT", "devices": [{"target": 1, "kind": "vxo", "serial": "VX00000042")" +
         disc + (faults.empty() ? "" : ", \"faults\": " + faults) + "}]}]}";
}

// The dialog opened on the lab's drive the way the menu does.
struct MapRun {
  explicit MapRun(const std::string& labText) {
    sim::LabOptions options;
    options.labText = labText;
    sim::LabOpening opened = sim::Lab::Open(f.clock, options);
    if (!opened.lab) throw std::runtime_error(opened.error);
    lab = std::move(opened.lab);
    f.Start(apptest::kNoAspi, &lab->Host());
    RegisterMapMediaDialog(*f.state);
    f.state->SetSelectedDevice({0, 1, 0});
    f.state->Context().trace.Install(&trace);
    form = f.state->CreateDialog("TMapMediaForm");
    f.application.ShowModeless(*form);
    dialog = static_cast<TMapMediaForm*>(form.get());
  }
  ~MapRun() {
    form.reset();
    if (f.state) f.state->Context().trace.Install(nullptr);
  }

  // Types the fields, starts and waits for the run's end.
  void Run(std::initializer_list<std::pair<const char*, const char*>> fields = {}) {
    for (const auto& [name, text] : fields) {
      ui::Control& c = dialog->Get(name);
      if (c.kind() == ui::ControlKind::CheckBox) {
        c.UserSetChecked(true);
      } else {
        c.UserSetText(text);
      }
    }
    dialog->StartButton.Click();
    ASSERT_TRUE(f.application.RunUntil([&] { return !dialog->Running(); }));
  }
  std::string MapFile() { return f.state->FolderPath(app::Folder::Data) + "/MM_0000042.Log"; }
  // The map file with the clock's times taken out.
  std::string MapLog() {
    const std::string text = ReadFile(MapFile());
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
      size_t next = std::string::npos, length = 0;
      for (const char* stamp : {"Log created on ", "Event occurred on "}) {
        const size_t p = text.find(stamp, at);
        if (p < next) {
          next = p;
          length = std::strlen(stamp);
        }
      }
      const size_t keep = next == std::string::npos ? text.size() : next + length;
      out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                 text.begin() + static_cast<std::ptrdiff_t>(keep));
      if (next == std::string::npos) break;
      out.push_back('T');
      at = std::min(text.size(), keep + 24);
    }
    return out;
  }
  static std::string Expected(const std::string& walk, const std::string& report) {
    return "Log created on T\r\n\r\nEvent occurred on T\r\n\r\n***  Map Media Started  ***\r\n" +
           walk + "\r\nEvent occurred on T\r\n" + report + "\r\n";
  }
  std::vector<std::string> Texts(const char* caption) {
    std::vector<std::string> out;
    for (const ui::MessageRecord& m : f.Boxes())
      if (m.caption == caption) out.push_back(m.text);
    return out;
  }
  std::string Field(const char* name) { return dialog->Get(name).Text(); }

  apptest::AppFixture f;
  std::unique_ptr<sim::Lab> lab;
  VerifyTrace trace;
  ui::FormPtr form;
  TMapMediaForm* dialog = nullptr;
};

// A disc blank from the start: the first VERIFY ends in BLANK CHECK at the
// start LBA, the test turns to blank mode without logging and maps the whole
// range as blank. An end LBA beyond the disc is corrected to its last LBA.
TEST(MapMediaTest, BlankFromTheStartAndEndCorrectedToTheDisc) {
  MapRun r(LabText("", ""));
  EXPECT_EQ(r.Field("EndLBAEdit"), "1999");
  EXPECT_EQ(r.Field("StatusST"), "Idle");
  EXPECT_EQ(r.Field("LogFileEdit"), r.MapFile());
  EXPECT_EQ(r.f.state->RunLogPath(), r.MapFile());
  r.Run({{"EndLBAEdit", "99999"}});
  EXPECT_EQ(r.Field("EndLBAEdit"), "1999");
  EXPECT_EQ(r.MapLog(), MapRun::Expected("Start Verifying at LBA=0 "
                                         "\r\n  Blank, LBA=0  through  LBA=1999"
                                         "\r\n\r\nLBAs Mapped=2000,  100.000% Blank,  0 Media Checks",
                                         "Test completed without error."));
  EXPECT_EQ(r.trace.Verifies(),
            (std::vector<VerifyTrace::Verify>{{0, 2000, false}, {0, 2000, true}}));
  EXPECT_EQ(r.Field("VerifiedLBAsST"), "2000");
  EXPECT_EQ(r.Field("BlankLBAsST"), "2000");
  EXPECT_EQ(r.Field("WrittenLBAsST"), " ");
  EXPECT_EQ(r.Field("VerifyLBAST"), "1999");
  EXPECT_EQ(r.Field("StatusST"), "Map Complete");
  EXPECT_EQ(r.dialog->TestProgressBar.Max(), 1999);
  EXPECT_EQ(r.dialog->TestProgressBar.Position(), 1999);
  EXPECT_EQ(r.Texts("Continue"), std::vector<std::string>{"0 Media Checks"});
  EXPECT_EQ(r.Texts("Information"), std::vector<std::string>{"Test completed without error."});
  EXPECT_TRUE(r.dialog->StartButton.Enabled());
  EXPECT_FALSE(r.dialog->AbortButton.Enabled());

  // The program's run log is back once the dialog closes.
  r.dialog->ExitButton.Click();
  EXPECT_EQ(r.f.state->RunLogPath(), r.f.state->DefaultRunLogPath());
}

// Written blocks 0..499, then blank: one "Written" line; the boundary LBA
// counts once as verified and once as blank.
TEST(MapMediaTest, AWrittenStretchThenBlank) {
  MapRun r(LabText(R"([{"lba": 0, "count": 500, "base": "zero"}])", ""));
  r.Run({{"MaxLengthEdit", "1000"}});
  EXPECT_EQ(r.MapLog(), MapRun::Expected("Start Verifying at LBA=0 "
                                         "\r\nWritten, LBA=0  through  LBA=499"
                                         "\r\n  Blank, LBA=500  through  LBA=1999"
                                         "\r\n\r\nLBAs Mapped=2000,  75.000% Blank,  0 Media Checks",
                                         "Test completed without error."));
  EXPECT_EQ(r.trace.Verifies(), (std::vector<VerifyTrace::Verify>{
                                    {0, 1000, false}, {501, 1000, true}, {1501, 499, true}}));
  EXPECT_EQ(r.Field("VerifiedLBAsST"), "2000");
  EXPECT_EQ(r.Field("WrittenLBAsST"), "500");
  EXPECT_EQ(r.Field("BlankLBAsST"), "1500");
}

// A medium error at LBA 300 that clears on the third single-block retry, and
// one that never clears with nine retries allowed (Retries=10, LBA skipped).
TEST(MapMediaTest, MediumErrorsClearingOrSkipped) {
  struct Case {
    int failures;
    std::string walk;
    size_t singles;
    const char* verified;
  };
  const std::string sense = "\r\nSense 12&13=1100 18/21=00000000";
  const Case cases[] = {
      {3,
       "Start Verifying at LBA=0 \r\nWritten, LBA=0  through  LBA=299"
       "\r\nVerify Written Media Error  LBA=300, Retries=3 " + sense +
           "\r\nWritten, LBA=299  through  LBA=1999"
           "\r\n\r\nLBAs Mapped=2000,   0.000% Blank,  1 Media Checks",
       3, "2000"},
      {-1,
       "Start Verifying at LBA=0 \r\nWritten, LBA=0  through  LBA=299"
       "\r\nVerify Written Media Error  LBA=300, Retries=10 " + sense +
           "\r\nWritten, LBA=301  through  LBA=1999"
           "\r\n\r\nLBAs Mapped=1999,   0.000% Blank,  1 Media Checks",
       9, "1999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    MapRun r(LabText(R"([{"lba": 0, "count": 2000, "base": "zero"}])",
                     R"({"medium": [{"first": 300, "last": 300, "ops": ["verify"], "failures": )" +
                         std::to_string(c.failures) + "}]}"));
    r.Run();
    EXPECT_EQ(r.MapLog(), MapRun::Expected(c.walk, "Test completed without error."));
    const std::vector<VerifyTrace::Verify> v = r.trace.Verifies();
    ASSERT_EQ(v.size(), c.singles + 2);
    EXPECT_EQ(v.front(), (VerifyTrace::Verify{0, 2000, false}));
    for (size_t i = 1; i <= c.singles; ++i) EXPECT_EQ(v[i], (VerifyTrace::Verify{300, 1, false}));
    EXPECT_EQ(v.back(), (VerifyTrace::Verify{301, 1699, false}));
    EXPECT_EQ(r.Field("VerifyErrorST"), "1");
    EXPECT_EQ(r.Field("VerifiedLBAsST"), c.verified);
    EXPECT_EQ(r.Texts("Continue"), std::vector<std::string>{"1 Media Checks"});
  }
}

// Another error (HARDWARE ERROR at 300) ends the walk, or with "Continue
// after all errors" is counted, logged and skipped.
TEST(MapMediaTest, OtherErrorsEndTheWalkUnlessSkipped) {
  const std::string fault =
      R"({"commands": [{"opcode": 47, "occurrence": 1, "times": 1, "reply": "check", "key": 4,
                        "asc": 68, "ascq": 0, "information": 300}]})";
  const std::string written = R"([{"lba": 0, "count": 2000, "base": "zero"}])";
  {
    MapRun r(LabText(written, fault));
    r.Run();
    EXPECT_EQ(r.Field("StatusST"), "Verify Command Error");
    ASSERT_EQ(r.f.state->Reports().size(), 1u);
    EXPECT_EQ(r.f.state->Reports()[0].code, app::kCheckCondition);
    EXPECT_TRUE(r.Texts("Continue").empty());
    EXPECT_EQ(r.MapLog().find("LBAs Mapped"), std::string::npos);
    EXPECT_EQ(r.trace.Verifies().size(), 1u);
  }
  MapRun r(LabText(written, fault));
  r.Run({{"SkipAllCB", ""}});
  EXPECT_EQ(r.MapLog(), MapRun::Expected("Start Verifying at LBA=0 "
                                         "\r\nWritten, LBA=0  through  LBA=299"
                                         "\r\nVerify Written Media Error  LBA=300, Retries=0 "
                                         "\r\nSense 12&13=4400 18/21=00000000"
                                         "\r\nWritten, LBA=301  through  LBA=1999"
                                         "\r\n\r\nLBAs Mapped=1999,   0.000% Blank,  1 Media Checks",
                                         "Test completed without error."));
  EXPECT_EQ(r.trace.Verifies(),
            (std::vector<VerifyTrace::Verify>{{0, 2000, false}, {301, 1699, false}}));
}

// The map file is the name typed, however long.
TEST(MapMediaTest, TheMapFileIsTheWholeNameTyped) {
  MapRun r(LabText("", ""));
  const std::string name = r.f.dir.file(std::string(80, 'm') + ".Log");
  r.Run({{"LogFileEdit", name.c_str()}, {"EndLBAEdit", "9"}});
  const std::string text = ReadFile(name);
  EXPECT_NE(text.find("\r\n  Blank, LBA=0  through  LBA=9"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(r.MapFile()));
}

// Under 0.1 % of one kind: the summary says "less then .l%" of it.
TEST(MapMediaTest, SummaryOfANearlyWrittenOrNearlyBlankRange) {
  struct Case {
    const char* blocks;
    const char* tail;
  };
  const Case cases[] = {
      {R"([{"lba": 0, "count": 1999, "base": "zero"}])",
       "\r\nWritten, LBA=0  through  LBA=1998\r\n  Blank, LBA=1999  through  LBA=1999"
       "\r\n\r\nLBAs Mapped=2000,  less then .l% Blank,  0 Media Checks"},
      {R"([{"lba": 1999, "count": 1, "base": "zero"}])",
       "\r\n  Blank, LBA=0  through  LBA=1998\r\nWritten, LBA=1999  through  LBA=1999"
       "\r\n\r\nLBAs Mapped=2000,  less then .l% Written,  0 Media Checks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    MapRun r(LabText(c.blocks, ""));
    r.Run();
    EXPECT_EQ(r.MapLog(), MapRun::Expected(std::string("Start Verifying at LBA=0 ") + c.tail,
                                           "Test completed without error."));
  }
}

// Abort during the first VERIFY: its answer is still mapped, then the walk
// ends; the map is summed up and the abort reported.
TEST(MapMediaTest, AbortEndsTheWalkAfterTheCurrentVerify) {
  MapRun r(LabText(R"([{"lba": 0, "count": 500, "base": "zero"}])", ""));
  r.trace.OnVerify([&r] { r.dialog->AbortButtonClick(); });
  r.Run({{"MaxLengthEdit", "1000"}});
  EXPECT_EQ(r.MapLog(), MapRun::Expected("Start Verifying at LBA=0 "
                                         "\r\nWritten, LBA=0  through  LBA=499"
                                         "\r\n  Blank, LBA=500  through  LBA=500"
                                         "\r\n\r\nLBAs Mapped=501,   0.200% Blank,  0 Media Checks",
                                         "Test aborted by user."));
  EXPECT_EQ(r.trace.Verifies().size(), 1u);
  EXPECT_EQ(r.Field("StatusST"), "Map Complete");
  EXPECT_EQ(r.Texts("Information"), std::vector<std::string>{"Test aborted by user."});
}

// Text in a numeric field, a verify length of 0 (or beyond 16 bits) and a
// start above the end are refused before anything is sent.
TEST(MapMediaTest, BadInputIsRefusedBeforeAnyCommand) {
  MapRun r(LabText("", ""));
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"StartLBAEdit", "abc"},    {"EndLBAEdit", ""},      {"MaxLengthEdit", "0"},
      {"MaxLengthEdit", "65536"}, {"MaxRetryEdit", "x9"},  {"StartLBAEdit", "2000"},
      {"StartLBAEdit", "-1"}};
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(std::string(name) + "=" + text);
    const std::string before = r.Field(name);
    r.dialog->Get(name).UserSetText(text);
    r.dialog->StartButton.Click();
    r.f.application.ProcessEvents();
    EXPECT_FALSE(r.dialog->Running());
    ASSERT_FALSE(r.f.state->Reports().empty());
    EXPECT_EQ(r.f.state->Reports().back().code, app::kBadInput);
    EXPECT_EQ(r.f.state->Reports().back().message, "Bad Input.  Check your inputs and try again");
    EXPECT_TRUE(r.dialog->StartButton.Enabled());
    r.dialog->Get(name).UserSetText(before);
  }
  EXPECT_EQ(r.f.state->Reports().size(), cases.size());
  EXPECT_TRUE(r.trace.Verifies().empty());
}

// No disc: FormShow reports it at once; a run ends before the walk, and the
// map file holds no walk (no start line, no stretch).
TEST(MapMediaTest, ADriveNotReadyEndsTheRunBeforeTheWalk) {
  MapRun r(LabText("", "", /*withDisc=*/false));
  EXPECT_EQ(r.Field("StatusST"), "Drive Not Ready");
  ASSERT_EQ(r.f.state->Reports().size(), 1u);
  EXPECT_EQ(r.f.state->Reports()[0].code, app::kCheckCondition);
  r.Run();
  EXPECT_EQ(r.Field("StatusST"), "Drive Not Ready");
  // FormShow's report and the run's: the event, its text and the sense
  // block; between them only the run's header.
  const std::string report =
      "\r\nEvent occurred on T\r\nSPTI:  Check Condition.\r\n"
      "Sense Key: 2   ASC/ASCQ: 3a00"
      "\r\n70 00 02 00 00 00 00 18 00 00 00 00 3a 00 00 00 "
      "\r\n00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n";
  EXPECT_EQ(r.MapLog(), "Log created on T\r\n" + report +
                            "\r\nEvent occurred on T\r\n\r\n***  Map Media Started  ***\r\n" +
                            report);
  ASSERT_EQ(r.f.state->Reports().size(), 2u);
  EXPECT_EQ(r.f.state->Reports()[1].code, app::kCheckCondition);
  EXPECT_TRUE(r.Texts("Continue").empty());
  EXPECT_TRUE(r.trace.Verifies().empty());
}

}  // namespace
}  // namespace drivetests

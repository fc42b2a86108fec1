// The library functional test on the simulated libraries of the built-in lab
// and of small test labs: the opening discovery, the set-up with discs left
// in pickers and drives, the sequences and the summary.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/TestPattern.h"
#include "drivetests/DriveTestLab.h"
#include "library/ElementMap.h"
#include "library/LibFunForm.h"
#include "library/LibFunTest.h"
#include "library/Library.h"
#include "platform/Format.h"
#include "sim/Library.h"

namespace {

using drivetest::DriveTestLab;
using library::TLibFunForm;

// Every disc the library holds, as its element kind and volume tag, sorted.
std::vector<std::string> Holdings(app::AppState& s) {
  library::LibraryModel model(s);
  model.SetVolumeTags(true);
  std::vector<std::string> out;
  std::vector<uint8_t> buffer(65536);
  for (uint8_t type : {1, 2, 3, 4}) {
    std::vector<library::MapElement> got;
    model.ReadElements(type, 700, buffer.data(), static_cast<uint32_t>(buffer.size()), got);
    for (const library::MapElement& e : got)
      if (e.Full()) out.push_back(e.barcode.value_or("?"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct FunLab : DriveTestLab {
  explicit FunLab(const std::string& text = {}) : DriveTestLab(text) {
    if (!lab) return;
    library::RegisterLibraryDialogs(State());
    // The operator also takes the test disc out of the IE port when a box
    // asks for it.
    f.application.AddAnswerHook([this](const ui::MessageRecord& r) {
      if (r.answer != ui::ModalResult::Ok || !hands) return;
      const device::DeviceAddress a = f.state->SelectedDevice();
      hands->OnQuestionAnswered(r.kind, true, a.hostAdapter, a.target);
    });
  }
  std::vector<std::string> Kinds() {
    std::vector<std::string> kinds;
    for (const drivetest::Question& q : Questions()) kinds.push_back(q.kind);
    return kinds;
  }
  ui::FormPtrOf<TLibFunForm> Open(device::DeviceAddress lib) {
    auto form = DriveTestLab::Open<TLibFunForm>(lib);
    f.application.RunUntil([&] { return State().PendingReports() == 0 && !f.application.HasPosted(); });
    return form;
  }
  std::string Log(const TLibFunForm& form) {
    std::string path = form.LogFileEdit.Text();
    std::replace(path.begin(), path.end(), '\\', '/');
    return apptest::ReadFile(path);
  }
};

constexpr device::DeviceAddress kH{2, 6, 0}, kHv{3, 6, 0};

TEST(LibFunDiscovery, BuiltInHSeriesFindsItsDrivesAndTheMoDriveOnTheOtherBus) {
  FunLab t;
  ASSERT_TRUE(t.lab) << t.error;
  auto form = t.Open(kH);
  EXPECT_EQ(form->StatusST.Text(), "Idle");
  EXPECT_EQ(form->LibSerialNoST.Text(), "HL00000026");
  EXPECT_NE(form->LogFileEdit.Text().find("/FUN_HL00000026.Log"), std::string::npos);
  EXPECT_EQ(form->VXOdrivesST.Text(), "2");
  EXPECT_EQ(form->MOdrivesST.Text(), "1");
  EXPECT_EQ(form->NumSlotsST.Text(), "32");
  const std::vector<std::string> types = {"   VXO", "   VXO", "   MO"};
  const std::vector<std::string> serials = {"VX00000021", "VX00000022", "N/A"};
  const std::vector<std::string> buses = {"2", "2", "3"};
  for (size_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(form->CellText(c, library::kRowType), types[c]);
    EXPECT_EQ(form->CellText(c, library::kRowSerial), serials[c]);
    EXPECT_EQ(form->CellText(c, library::kRowState), "Active");
    EXPECT_EQ(form->HANEdit[c]->Text(), buses[c]);
    EXPECT_TRUE(form->UseDriveCB[c]->Checked());
    EXPECT_TRUE(form->UseDriveCB[c]->Enabled());
  }
  EXPECT_EQ(form->CellText(3, library::kRowStatus), "Not Initialized");
  // The captions stay in the grid's first column, beside drive 1's cells.
  EXPECT_EQ(form->StatGrid.Cell(0, library::kRowSerial), "Drive SN:");
  EXPECT_EQ(form->StatGrid.Cell(0, library::kRowState), "State:");
  EXPECT_EQ(form->CellText(3, library::kRowState), "OffLine");
  EXPECT_FALSE(form->UseDriveCB[3]->Enabled());
  EXPECT_TRUE(form->StartButton.Enabled());
}

TEST(LibFunRun, HvSeriesCycleExerciseKeepsEveryDisc) {
  FunLab t;
  ASSERT_TRUE(t.lab) << t.error;
  auto form = t.Open(kHv);
  const std::vector<std::string> before = Holdings(t.State());
  form->MinutesEdit.SetText("0");
  // The streams the drive tests draw from later keep their state; the
  // exercise's own stream starts again.
  commands::TestPattern& streams = t.State().testPattern;
  streams.SetState(5, 12345);
  streams.SetState(27, 777);
  // No basic performance, the exercise, the barcode is right.
  t.Answer("run-drive-tests", {false});
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(streams.State(5), 12345);
  EXPECT_EQ(streams.State(27), commands::TestPattern::StartValue(27));
  EXPECT_EQ(form->StatusST.Text(), "Test Passed") << t.Log(*form);
  EXPECT_EQ(form->StatGrid.BackColor(), ui::kGreen);
  const std::string log = t.Log(*form);
  EXPECT_NE(log.find("\r\n***  Library Functional Test  ***"), std::string::npos) << log;
  EXPECT_NE(log.find("  Functional Test Passed"), std::string::npos) << log;
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0}));
  // Every disc is back; the operator took the test discs from the IE port.
  EXPECT_EQ(Holdings(t.State()), before) << log;
  EXPECT_NE(log.find("\r\nDrive 1, SN: VX00000031, FW Rev: UC03, Vend: VARNHOLT, Prod: VXO-1500"),
            std::string::npos);
}

}  // namespace

namespace {

// Picker 0's descriptor as a reply: header, page header, one descriptor of
// `length` bytes with byte 16 set and the tags at 12 and 48.
std::vector<uint8_t> PickerReply(uint16_t length, uint8_t byte16 = '0') {
  std::vector<uint8_t> r(16 + length, 0);
  r[10] = static_cast<uint8_t>(length >> 8);
  r[11] = static_cast<uint8_t>(length);
  auto put = [&](size_t at, const char* text) {
    for (size_t i = 0; text[i] != 0 && 16 + at + i < r.size(); ++i) r[16 + at + i] = text[i];
  };
  put(12, "VXT001A         ABCD");
  put(48, "VXT001B\x01        ");
  if (length > 16) r[16 + 16] = byte16;
  return r;
}

TEST(LibFunBarcodes, ByDescriptorLength) {
  struct Case {
    uint16_t length;
    uint8_t byte16;
    const char* primary;
    const char* secondary;
  };
  const Case cases[] = {
      {16, '0', "No Barcode", "No Barcode"},
      {20, '0', "No Barcode", "No Barcode"},  // no room for a tag
      {52, 0, "No Barcode", "No Barcode"},
      {52, '0', "VXT001A        ", "VXT001A        "},
      {36, '0', "A         ABCD", "A         ABCD"},
      {68, '0', "VXT001A        ", "VXT001B.       "},  // control bytes shown as '.'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> reply = PickerReply(c.length);
    if (c.length > 16) reply[16 + 16] = c.byte16;
    std::string primary, secondary;
    library::PickerBarcodes(reply.data(), reply.size(), primary, secondary);
    EXPECT_EQ(primary, c.primary);
    EXPECT_EQ(secondary, c.secondary);
    // A reply cut short reads as far as it came.
    library::PickerBarcodes(reply.data(), 20, primary, secondary);
    EXPECT_EQ(primary, "No Barcode");
  }
}

TEST(LibFunTestSlots, KnownSizesOnly) {
  std::array<uint16_t, 4> row{};
  ASSERT_TRUE(library::TestSlotTable(638, row));
  EXPECT_EQ(row, (std::array<uint16_t, 4>{542, 637, 342, 437}));
  ASSERT_TRUE(library::TestSlotTable(24, row));
  EXPECT_EQ(row[2], library::kNoTestSlot);
  EXPECT_FALSE(library::TestSlotTable(100, row));
}

}  // namespace

namespace {

using drivetest::DriveTestLab;
using library::TLibFunForm;
using nlohmann::json;

// A test lab: an H-series library (port 0, target 6) of 24 slots and two
// pickers, a user disc in slot 1 (test slot 0; test slot 1 is slot 24),
// the drives given (port 0, targets 1 up, in element order) and a VXO and
// an MO test disc on the bench. `library` adds to or replaces keys of the
// library's description; `discs` go into the library too.
std::string FunTestLab(const json& drives, const json& library = json::object(),
                       const json& discs = json::array()) {
  json devices = json::array(), links = json::array();
  int target = 1;
  for (json d : drives) {
    const bool vxo = d.value("kind", "vxo") == "vxo";
    d["target"] = target;
    d["kind"] = vxo ? "vxo" : "mo";
    d["serial"] = platform::Format("%s%08d", vxo ? "VX" : "MO", target);
    const bool idValid = d.value("idValid", true);
    d.erase("idValid");
    devices.push_back(d);
    links.push_back({{"port", 0}, {"target", target++}, {"idValid", idValid}});
  }
  json libraryDevice = {
      {"target", 6},      {"kind", "h-library"}, {"serial", "HL00000099"}, {"slots", 24},
      {"pickers", 2},     {"drives", links},
      {"discs", {{{"slot", 1}, {"disc", {{"kind", "WO"}, {"serial", "0000000911"}, {"barcode", "U1"}}}}}}};
  for (const json& d : discs) libraryDevice["discs"].push_back(d);
  libraryDevice.merge_patch(library);
  devices.push_back(libraryDevice);
  const json lab = {
      {"ports", {{{"devices", devices}}}},
      {"bench",
       {{{"kind", "WO"}, {"serial", "0000000102"}, {"signatureBlock", 0}, {"barcode", "VXT9A"}},
        {{"kind", "MO"}, {"serial", "0000000302"}, {"signatureBlock", 0}, {"barcode", "MOT9A"}}}}};
  return lab.dump();
}

constexpr device::DeviceAddress kTestLib{0, 6, 0};

// Runs the test with the answers given (kind -> answers in order) and
// checks that the library holds what it held (the test discs gone back to
// the bench) unless `discsMoved`.
struct FunRun {
  explicit FunRun(const std::string& labText) : t(labText) {}
  void Start(const std::map<std::string, std::vector<bool>>& answers, const char* minutes = "0") {
    ASSERT_TRUE(t.lab) << t.error;
    form = t.Open(kTestLib);
    before = Holdings(t.State());
    bench = t.lab->Bench().size();
    for (const auto& [kind, yes] : answers) t.Answer(kind, yes);
    form->MinutesEdit.SetText(minutes);
    t.RunToEnd(*form, form->StartButton);
    log = t.Log(*form);
  }
  void ExpectDiscsKept() {
    EXPECT_EQ(Holdings(t.State()), before) << log;
    EXPECT_EQ(t.lab->Bench().size(), bench) << log;
  }
  // The run's final line (the report of the run's end follows it).
  std::string LastLine() const {
    const size_t end = log.rfind("\r\nEvent occurred");
    const size_t begin = log.rfind("\r\n", end - 1);
    return end == std::string::npos || begin == std::string::npos ? log
                                                                   : log.substr(begin + 2, end - begin - 2);
  }
  FunLab t;
  ui::FormPtrOf<TLibFunForm> form;
  std::vector<std::string> before;
  size_t bench = 0;
  std::string log;
};

TEST(LibFunSetUp, DrivesThatCannotTakePartFailAndTheOthersRun) {
  // Drive 1 (MO) fails its INQUIRY, drive 2 has no valid SCSI id, drive 3
  // is a good VXO drive.
  FunRun r(FunTestLab(
      {{{"kind", "mo"},
        {"faults", {{"commands", {{{"opcode", 18}, {"times", -1}, {"reply", "check"}, {"key", 4}, {"asc", 68}}}}}}},
       {{"idValid", false}},
       json::object()}));
  r.Start({{"run-drive-tests", {false}}});
  const TLibFunForm& f = *r.form;
  EXPECT_EQ(f.CellText(0, library::kRowStatus), "Inquiry Cmd");
  EXPECT_EQ(f.CellText(0, library::kRowState), "Failed Inq");
  // A drive without a SCSI id is never offered.
  EXPECT_EQ(f.CellText(1, library::kRowStatus), "  ");
  EXPECT_EQ(f.CellText(1, library::kRowState), "OffLine");
  EXPECT_FALSE(f.UseDriveCB[1]->Enabled());
  EXPECT_EQ(f.CellText(2, library::kRowState), "Active");
  EXPECT_EQ(f.VXOdrivesST.Text(), "1");
  EXPECT_EQ(f.MOdrivesST.Text(), "0");
  EXPECT_NE(r.log.find("\r\nDrive 1 Inquiry Failed, 0x0107\r\nSNS= 04, 4400, 00000000"),
            std::string::npos)
      << r.log;
  // Only the VXO sequence runs: the MO drive did not answer.
  EXPECT_EQ(r.t.Kinds(), (std::vector<std::string>{"run-drive-tests", "run-library-test",
                                                   "load-ie-port-vxo", "check-barcode"}));
  EXPECT_EQ(r.form->StatusST.Text(), "One Drive Failed");
  EXPECT_EQ(r.form->StatGrid.BackColor(), ui::kFuchsia);
  EXPECT_EQ(r.LastLine(), "One Drive Failed");
  EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{app::kTestEndedWithFailure}));
  r.ExpectDiscsKept();
}

TEST(LibFunSetUp, DiscsLeftInAPickerOrADrive) {
  const json user = {{"kind", "WO"}, {"serial", "0000000977"}, {"barcode", "U7"}};
  struct Case {
    const char* name;
    json disc;  // where the disc was left
    std::map<std::string, std::vector<bool>> answers;
    const char* question;  // the first question
    const char* ends;      // where the disc ends: "slot 7", "ie", "drive", "picker"
    const char* status;
  };
  const Case cases[] = {
      {"picker, to its slot", {{"picker", 1}, {"source", 7}, {"disc", user}}, {}, "disc-in-picker",
       "slot 7", "Test Passed"},
      {"picker, to the IE port", {{"picker", 1}, {"source", 7}, {"disc", user}},
       {{"disc-in-picker", {false}}}, "disc-in-picker", "ie", "Test Passed"},
      {"picker, source not valid", {{"picker", 1}, {"disc", user}}, {}, "empty-ie-port", "ie",
       "Test Passed"},
      {"picker, kept", {{"picker", 1}, {"disc", user}}, {{"empty-ie-port", {false}}},
       "empty-ie-port", "picker", "Test Aborted"},
      {"drive, to its slot", {{"drive", 1}, {"source", 7}, {"disc", user}}, {}, "disc-in-drive",
       "slot 7", "Test Passed"},
      {"drive, kept", {{"drive", 1}, {"source", 7}, {"disc", user}},
       {{"disc-in-drive", {false}}, {"empty-ie-port", {false}}}, "disc-in-drive", "drive",
       "Test Passed"},
      {"drive, source not valid", {{"drive", 1}, {"disc", user}}, {}, "empty-ie-port", "ie",
       "Test Passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FunRun r(FunTestLab(json::array({json::object()}), json::object(), json::array({c.disc})));
    auto answers = c.answers;
    answers["run-drive-tests"] = {false};
    answers["run-library-test"] = {false};
    r.Start(answers);
    ASSERT_FALSE(r.t.Kinds().empty());
    EXPECT_EQ(r.t.Kinds()[0], c.question);
    EXPECT_EQ(r.form->StatusST.Text(), c.status) << r.log;
    auto lib = std::dynamic_pointer_cast<sim::Library>(r.t.lab->DeviceAt(0, 6));
    const std::string where = c.ends;
    if (where == "slot 7") {
      EXPECT_TRUE(lib->DiscAt(7));
    }
    if (where == "drive") {
      EXPECT_EQ(r.form->CellText(0, library::kRowStatus), "Pre-Loaded");
      EXPECT_EQ(r.form->CellText(0, library::kRowState), "OffLine");
    }
    // The disc is in the library still (slot, IE port, picker or drive).
    r.ExpectDiscsKept();
  }
}

}  // namespace

namespace {

TEST(LibFunRun, OnlyMoDrivesRunTheMoSequenceAlone) {
  FunRun r(FunTestLab({{{"kind", "mo"}}, {{"kind", "mo"}}}));
  r.Start({{"run-drive-tests", {false}}});
  EXPECT_EQ(r.form->StatusST.Text(), "Test Passed") << r.log;
  EXPECT_EQ(r.t.Kinds(), (std::vector<std::string>{"run-drive-tests", "run-library-test",
                                                   "load-ie-port-mo", "check-barcode"}));
  EXPECT_NE(r.log.find("\r\nMO Library Test: Number Cycles 1, Minutes 0.00"), std::string::npos);
  EXPECT_EQ(r.log.find("VXO Library Test"), std::string::npos);
  EXPECT_EQ(r.LastLine(), "  Functional Test Passed");
  r.ExpectDiscsKept();
}

// The built-in H-series library (a door, two pickers, an MO drive on another
// bus): the exercise runs for minutes of virtual time and is aborted in its
// second cycle; every user disc is in its slot, the test disc stays in
// picker 0.
TEST(LibFunRun, HSeriesAbortDuringTheExerciseKeepsTheUserDiscs) {
  FunLab t;
  ASSERT_TRUE(t.lab) << t.error;
  auto form = t.Open(kH);
  const std::vector<std::string> before = Holdings(t.State());
  t.Answer("run-drive-tests", {false});
  form->MinutesEdit.SetText("10");
  form->StartButton.Click();
  t.f.application.RunUntil([&] { return form->CycleST.Text() == "2" || !form->Running(); });
  EXPECT_TRUE(form->Running());
  form->AbortButton.Click();
  t.f.application.RunUntil([&] {
    return !form->Running() && t.State().PendingReports() == 0 && !t.f.application.HasPosted();
  });
  const std::string log = t.Log(*form);
  EXPECT_EQ(form->StatusST.Text(), "Test Aborted") << log;
  EXPECT_EQ(form->StatGrid.BackColor(), ui::kGray);
  EXPECT_NE(log.find("\r\nVXO Library Test: Cycle 2, Minutes "), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nFunctional Test was Aborted"), std::string::npos) << log;
  // The door was opened and closed for the test disc.
  EXPECT_EQ(t.Kinds(), (std::vector<std::string>{"run-drive-tests", "run-library-test",
                                                 "load-ie-port-vxo", "check-barcode"}));
  std::vector<std::string> after = Holdings(t.State());
  std::vector<std::string> expected = before;
  expected.push_back("VXT002A");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected) << log;
}

}  // namespace

namespace {

// A drive whose basic performance test fails (its relocation rates pass the
// limits) is a failed drive; the stage goes on and the disc comes back.
TEST(LibFunRun, BasicPerformanceFailureIsAFailedDrive) {
  FunRun r(FunTestLab({{{"faults",
                         {{"rates",
                           {{"writeRelocation", 0.006}, {"verifyRelocation", 0.001},
                            {"writeRetry", 0.004}, {"readRetry", 0.003}, {"ecc", 0.6}}}}}}}));
  r.Start({{"run-library-test", {false}}});
  EXPECT_EQ(r.form->CellText(0, library::kRowStatus), "Failed BP") << r.log;
  EXPECT_NE(r.log.find("\r\nDrive 1 Failed Basic Perf Test\r\nERROR: "), std::string::npos)
      << r.log;
  EXPECT_EQ(r.LastLine(), "One Drive Failed");
  EXPECT_EQ(r.form->StatGrid.BackColor(), ui::kFuchsia);
  r.ExpectDiscsKept();
}

}  // namespace

namespace {

// Presses Abort the moment a grid cell shows a text (on the thread that
// writes it, before the run takes its next step).
class AbortWhen : public ui::ChangeObserver {
 public:
  AbortWhen(ui::Application& app, TLibFunForm& form, size_t column, int row, std::string text)
      : app_(app), form_(form), column_(column), row_(row), text_(std::move(text)) {
    app_.AddObserver(*this);
  }
  ~AbortWhen() override { app_.RemoveObserver(*this); }
  void OnChange(const ui::Change& c) override {
    if (c.control == &form_.StatGrid && c.col == TLibFunForm::GridColumn(column_) &&
        c.row == row_ && c.text == text_)
      form_.AbortButtonClick();
  }

 private:
  ui::Application& app_;
  TLibFunForm& form_;
  size_t column_;
  int row_;
  std::string text_;
};

// Where a sequence stops early, and the test disc with it: an abort between
// two drives of the drive stage, an IE port still empty after the operator
// said Yes (no VXO disc on the bench; the door and the prompt come again
// until No), and a library of a size the test slot table does not know.
// The user discs stay in their slots; the test disc stays in picker 0 when
// it came in.
TEST(LibFunRun, SequencesThatStopEarly) {
  // Abort once drive 1's basic performance run is done: drive 2 is never
  // loaded, the disc stays in picker 0.
  {
    FunRun r(FunTestLab({json::object(), json::object()}));
    ASSERT_TRUE(r.t.lab) << r.t.error;
    r.form = r.t.Open(kTestLib);
    r.before = Holdings(r.t.State());
    r.t.Answer("run-library-test", {false});
    AbortWhen abort(r.t.f.application, *r.form, 0, library::kRowStatus, "BP Passed");
    r.t.RunToEnd(*r.form, r.form->StartButton);
    r.log = r.t.Log(*r.form);
    EXPECT_EQ(r.form->CellText(0, library::kRowStatus), "BP Passed") << r.log;
    EXPECT_EQ(r.form->CellText(1, library::kRowStatus), "Empty") << r.log;
    EXPECT_EQ(r.log.find("Drive 2, SN: VX00000002 BP test"), std::string::npos) << r.log;
    EXPECT_EQ(r.form->StatusST.Text(), "Test Aborted");
    EXPECT_EQ(r.form->StatGrid.BackColor(), ui::kGray);
    EXPECT_EQ(r.LastLine(), "Functional Test was Aborted");
    EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{app::kTestAborted}));
    std::vector<std::string> expected = r.before;
    expected.push_back("VXT9A");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Holdings(r.t.State()), expected);
  }
  // Yes, but nothing is in the IE port: asked again; No ends the run.
  {
    json lab = json::parse(FunTestLab(json::array({json::object()})));
    lab["bench"].erase(0);  // the VXO test disc
    FunRun r(lab.dump());
    r.Start({{"run-drive-tests", {false}}, {"load-ie-port-vxo", {true, false}}});
    EXPECT_EQ(r.t.Kinds(), (std::vector<std::string>{"run-drive-tests", "run-library-test",
                                                     "load-ie-port-vxo", "load-ie-port-vxo"}));
    EXPECT_EQ(r.form->StatusST.Text(), "Test Aborted") << r.log;
    EXPECT_EQ(r.LastLine(), "Functional Test was Aborted");
    EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{app::kTestAborted}));
    r.ExpectDiscsKept();
  }
  // 100 slots: the exercise cannot choose its test slots.
  {
    FunRun r(FunTestLab(json::array({json::object()}), {{"slots", 100}}));
    r.Start({{"run-drive-tests", {false}}});
    EXPECT_EQ(r.form->StatusST.Text(), "Unknown Library Model, 100 Slots") << r.log;
    EXPECT_EQ(r.form->StatGrid.BackColor(), ui::kRed);
    EXPECT_NE(r.log.find("Unknown Library Model, 100 Slots\r\nFunctional Test Failed"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{0x8020}));
    std::vector<std::string> expected = r.before;
    expected.push_back("VXT9A");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Holdings(r.t.State()), expected);
  }
}

}  // namespace

// "Clean & Get drive OPC" on simulated libraries: the whole run on the
// built-in Hv-series library and on an H-series library with two pickers,
// a library with MO drives only, one with a single picker, drives left out,
// discs left in pickers and drives, a failed basic performance run, a
// cleaning that never ends, and aborts.
// After each run the library holds the discs it held before and the test
// discs are back on the operator's bench.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "app/StatusMessages.h"
#include "drivetests/DriveTestLab.h"
#include "library/LibOpc.h"
#include "platform/Format.h"
#include "sim/Library.h"

namespace {

using drivetest::DriveTestLab;
using library::TLibGetOPCForm;

// The test lab: an H-series library (port 0, target 6) with `pickers`
// pickers and drives of the kinds given (port 0, targets 1 up), a few
// user discs, and the BP and cleaning discs on the bench. Tests stage their
// case on the JSON (LibraryOf, DriveOf) before dumping it.
nlohmann::json HLabJson(const std::vector<const char*>& drives, int pickers = 2) {
  nlohmann::json devices = nlohmann::json::array();
  nlohmann::json links = nlohmann::json::array();
  int target = 1;
  for (const char* kind : drives) {
    devices.push_back({{"target", target},
                       {"kind", kind},
                       {"serial", platform::Format("%s%08d", kind[0] == 'v' ? "VX" : "MO", target)}});
    links.push_back({{"port", 0}, {"target", target++}});
  }
  devices.push_back(
      {{"target", 6},
       {"kind", "h-library"},
       {"serial", "HL00000099"},
       {"slots", 12},
       {"pickers", pickers},
       {"drives", links},
       {"discs",
        {{{"slot", 1}, {"disc", {{"kind", "WO"}, {"serial", "0000000911"}, {"barcode", "U1"}}}},
         {{"slot", 3}, {"disc", {{"kind", "MO"}, {"serial", "0000000913"}, {"barcode", "U3"}}}}}}});
  return {{"ports", {{{"devices", devices}}}},
          {"bench",
           {{{"kind", "CLEAN"}, {"barcode", "CLN00009"}},
            {{"kind", "WO"}, {"serial", "0000000102"}, {"signatureBlock", 0}}}}};
}
std::string HLab(const std::vector<const char*>& drives, int pickers = 2) {
  return HLabJson(drives, pickers).dump();
}
nlohmann::json& LibraryOf(nlohmann::json& lab) {
  return lab["ports"][0]["devices"].back();
}
// Drive n (1-based) of the lab.
nlohmann::json& DriveOf(nlohmann::json& lab, size_t n) {
  return lab["ports"][0]["devices"][n - 1];
}

class LibOpcLab : public DriveTestLab {
 public:
  explicit LibOpcLab(const std::string& text = {}) : DriveTestLab(text) {
    // The operator also does what an OK box asks (take the discs out of the
    // IE port), as in both programs.
    f.application.AddAnswerHook([this](const ui::MessageRecord& r) {
      if (r.answer != ui::ModalResult::Ok || !hands) return;
      const device::DeviceAddress a = f.state->SelectedDevice();
      hands->OnQuestionAnswered(r.kind, true, a.hostAdapter, a.target);
    });
  }

  // What the library's slots hold: the disc serial in each, "" when empty.
  std::vector<std::string> Slots(uint8_t port) {
    auto lib = std::dynamic_pointer_cast<sim::Library>(lab->DeviceAt(port, 6));
    std::vector<std::string> out;
    for (size_t i = 0; i < lib->SlotCount(); ++i) {
      auto disc = lib->DiscAt(static_cast<uint16_t>(i + 1));
      out.push_back(disc ? std::to_string(disc->Serial()) + disc->Barcode() : "");
    }
    return out;
  }
  size_t BenchSize() { return lab->Bench().size(); }

  // What the library at (port, 6) holds and the bench, to compare after the run.
  void Remember(uint8_t port) {
    port_ = port;
    slots_ = Slots(port);
    bench_ = BenchSize();
  }
  // The library holds what it held; both test discs are back on the bench.
  void ExpectDiscsBack() {
    EXPECT_EQ(Slots(port_), slots_);
    EXPECT_EQ(BenchSize(), bench_);
  }

  std::string Result(TLibGetOPCForm& form, const std::string& key) {
    for (const auto& r : form.Results())
      if (r.key == key) return r.isNumber ? platform::Format("%g", r.number) : r.text;
    return "<none>";
  }

 private:
  uint8_t port_ = 0;
  std::vector<std::string> slots_;
  size_t bench_ = 0;
};

// The texts the information box shows, in order.
class InformationTexts : public ui::ChangeObserver {
 public:
  explicit InformationTexts(ui::Application& app) : app_(app) { app_.AddObserver(*this); }
  ~InformationTexts() override { app_.RemoveObserver(*this); }
  void OnChange(const ui::Change& c) override {
    if (c.control != nullptr && c.control->name() == "InformationST" &&
        c.property == ui::Property::Text)
      texts.push_back(c.text);
  }
  std::vector<std::string> texts;

 private:
  ui::Application& app_;
};

TEST(LibOpc, HvLibraryInhibitedRunChecksItsVxoDriveAndGivesTheDiscsBack) {
  LibOpcLab t;
  ASSERT_TRUE(t.lab) << t.error;
  t.Remember(3);
  ui::FormPtrOf<TLibGetOPCForm> form;
  {
    InformationTexts info(t.f.application);
    form = t.Open<TLibGetOPCForm>({3, 6, 0});
    EXPECT_EQ(info.texts, (std::vector<std::string>{"Initializing the Library",
                                                    "Reading Element Status", "Disc Drive Setup"}));
  }
  EXPECT_EQ(form->StatusST.Text(), "Idle");
  EXPECT_EQ(form->NumDrivesST.Text(), "1");
  EXPECT_EQ(form->StatGrid.Cell(0, library::kOpcRowSerial), "VX00000031");
  EXPECT_EQ(form->StatGrid.Cell(1, library::kOpcRowStatus), "  MO DRIVE");
  EXPECT_TRUE(form->UseDriveCB[0]->Checked());
  EXPECT_FALSE(form->UseDriveCB[1]->Enabled());
  form->InhBPCB.SetChecked(true);
  t.RunToEnd(*form, form->StartButton);

  EXPECT_EQ(form->StatusST.Text(), "1 Drives Passed");
  EXPECT_EQ(form->StatGrid.BackColor(), ui::kGreen);
  EXPECT_EQ(form->StatGrid.Cell(0, library::kOpcRowState), " Passed");
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0}));
  std::vector<std::string> kinds;
  for (const auto& q : t.Questions()) kinds.push_back(q.kind);
  // An Hv-series library has no door: nothing but the two discs is asked.
  EXPECT_EQ(kinds, (std::vector<std::string>{"load-ie-port-vxo", "load-ie-port-cleaning"}));

  const std::string opc = t.State().FolderPath(app::Folder::Opc);
  const std::string before = t.Result(*form, "drive1.opcBefore");
  const std::string after = t.Result(*form, "drive1.opcAfter");
  const std::string record = apptest::ReadFile(opc + "/LOPC_Clean.Txt");
  EXPECT_EQ(record, "DateTime,DriveSN,DriveFW,DiscSN,BP,OPC1,Clean,OPC2\r\n"
                    "Jan  5 09:00,VX00000031,UC03,0000000102,0," +
                        before + ",1," + after + ",");
  EXPECT_EQ(t.Result(*form, "drive1.record"), record.substr(record.find("\r\n")));
  EXPECT_EQ(form->StatGrid.Cell(0, library::kOpcRowOpc),
            platform::Format("%02u   /   %02u", std::stoi(before), std::stoi(after)));
  const std::string log = apptest::ReadFile(opc + "/LBPC_HV00000036.log");
  EXPECT_NE(log.find("\r\n*** Library BP/Clean/OPC Test ***\r\nLibrary SN: HV00000036, FW Rev: "
                     "V310, Vendor: VARNHOLT, Prod ID: HV-LIBRARY\r\nProgram Rev: UC03"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\n1 Drives Passed"), std::string::npos) << log;
  const std::string driveLog = apptest::ReadFile(opc + "/VX00000031/VX00000031.Log");
  for (const char* line : {"*** Start Library BP/OPC Test ***", "\r\nDrive SN: VX00000031, FW Rev=UC03 Disc SN: 0000000102",
                           "\r\nInitial Write Passed", "\r\nDrive Cleaned", "Drive 1 OPC:  Test Complete\r\n"})
    EXPECT_NE(driveLog.find(line), std::string::npos) << line << "\n" << driveLog;
  EXPECT_FALSE(apptest::ReadFile(opc + "/P38_OPC.log").empty());
  t.ExpectDiscsBack();
  EXPECT_EQ(t.State().RunLogPath().find("LBPC"), std::string::npos);
}

TEST(LibOpc, HSeriesRunWithBasicPerformanceChecksEachVxoDrive) {
  LibOpcLab t(HLab({"vxo", "mo", "vxo"}));
  ASSERT_TRUE(t.lab) << t.error;
  t.Remember(0);
  auto form = t.Open<TLibGetOPCForm>({0, 6, 0});
  EXPECT_EQ(form->NumDrivesST.Text(), "2");
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->StatusST.Text(), "2 Drives Passed");
  EXPECT_EQ(form->NumTestedST.Text(), "2");
  EXPECT_EQ(form->NumFailedST.Text(), "0");
  const std::string record =
      apptest::ReadFile(t.State().FolderPath(app::Folder::Opc) + "/LOPC_Clean.Txt");
  for (const char* drive : {"VX00000001", "VX00000003"})
    EXPECT_NE(record.find(platform::Format("%s,UC03,0000000102,2,", drive)), std::string::npos)
        << record;
  EXPECT_EQ(t.Result(*form, "drive3.state"), "passed");
  t.ExpectDiscsBack();
}

// The built-in H-series library: a door around the operator's discs, two
// VXO drives checked, its MO drive (on another bus) left alone.
TEST(LibOpc, BuiltInHSeriesLibraryChecksBothVxoDrives) {
  LibOpcLab t;
  ASSERT_TRUE(t.lab) << t.error;
  t.Remember(2);
  auto form = t.Open<TLibGetOPCForm>({2, 6, 0});
  EXPECT_EQ(form->StatGrid.Cell(2, library::kOpcRowStatus), "  MO DRIVE");
  form->InhBPCB.SetChecked(true);
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->StatusST.Text(), "2 Drives Passed");
  EXPECT_EQ(t.Result(*form, "drive2.serial"), "VX00000022");
  t.ExpectDiscsBack();
}

TEST(LibOpc, LibraryWithOnlyMoDrivesHasNothingToTest) {
  LibOpcLab t(HLab({"mo", "mo"}));
  ASSERT_TRUE(t.lab) << t.error;
  auto form = t.Open<TLibGetOPCForm>({0, 6, 0});
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(form->StatGrid.Cell(c, library::kOpcRowStatus), "  MO DRIVE");
    EXPECT_FALSE(form->UseDriveCB[static_cast<size_t>(c)]->Enabled());
  }
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->StatusST.Text(), "Aborted: No Drives to Test");
  EXPECT_EQ(form->StatGrid.BackColor(), ui::kGray);
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{app::kTestAborted}));
}

TEST(LibOpc, LibraryWithOnePickerCannotKeepTheBpDisc) {
  LibOpcLab t(HLab({"vxo"}, 1));
  ASSERT_TRUE(t.lab) << t.error;
  auto form = t.Open<TLibGetOPCForm>({0, 6, 0});
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->StatusST.Text(), "Library BP/OPC Test Failed");
  EXPECT_EQ(form->StatGrid.BackColor(), ui::kRed);
  const std::string log = apptest::ReadFile(t.State().FolderPath(app::Folder::Opc) +
                                            "/LBPC_HL00000099.log");
  EXPECT_NE(log.find("\r\nLibrary has only one Picker\r\n"), std::string::npos) << log;
  EXPECT_TRUE(t.Questions().empty());
}

// An abort while the cleaning disc is brought: the drive is " Aborted", the
// operator is asked before the discs go back, and they do.
TEST(LibOpc, AbortAsksBeforeTheTestDiscsGoBack) {
  LibOpcLab t(HLab({"vxo", "vxo"}));
  ASSERT_TRUE(t.lab) << t.error;
  t.Remember(0);
  auto form = t.Open<TLibGetOPCForm>({0, 6, 0});
  form->InhBPCB.SetChecked(true);
  t.f.application.AddAnswerHook([&](const ui::MessageRecord& r) {
    if (r.kind == "load-ie-port-cleaning") form->AbortButtonClick();
  });
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->StatusST.Text(), "Aborted: No Drives to Test");
  EXPECT_EQ(form->StatGrid.Cell(0, library::kOpcRowState), " Aborted");
  EXPECT_EQ(form->StatGrid.Cell(1, library::kOpcRowState), "Active");
  bool asked = false;
  for (const auto& q : t.Questions())
    asked = asked || (q.text == " Unload Test Discs ? " && q.caption == " TEST WAS ABBORTED");
  EXPECT_TRUE(asked);
  t.ExpectDiscsBack();
}

std::string Log(DriveTestLab& t, const std::string& name) {
  return apptest::ReadFile(t.State().FolderPath(app::Folder::Opc) + "/" + name);
}

// Drives that cannot be tested stay out of the run and the others are
// checked: one whose INQUIRY fails from the run on (the discovery saw it),
// one the library has no SCSI id for (ticked by hand, the discovery leaves
// it out), and one whose serial the discovery cannot read (never ticked).
TEST(LibOpc, DrivesThatCannotBeIdentifiedAreLeftOut) {
  nlohmann::json lab = HLabJson({"vxo", "vxo", "vxo", "vxo"});
  // The discovery sends two INQUIRYs (standard and page 80h); the run's is the third.
  DriveOf(lab, 1)["faults"] = {{"commands",
                                {{{"opcode", 18},
                                  {"occurrence", 3},
                                  {"times", -1},
                                  {"reply", "check"},
                                  {"key", 4},
                                  {"asc", 0x44}}}}};
  LibraryOf(lab)["drives"][1]["idValid"] = false;
  // Drive 4's serial cannot be read from the discovery on.
  DriveOf(lab, 4)["faults"] = {
      {"commands", {{{"opcode", 18}, {"occurrence", 2}, {"times", -1}, {"reply", "check"},
                     {"key", 4}, {"asc", 0x44}}}}};
  LibOpcLab t(lab.dump());
  ASSERT_TRUE(t.lab) << t.error;
  t.Remember(0);
  auto form = t.Open<TLibGetOPCForm>({0, 6, 0});
  EXPECT_EQ(form->NumDrivesST.Text(), "2");
  EXPECT_FALSE(form->UseDriveCB[1]->Checked());
  EXPECT_EQ(form->StatGrid.Cell(3, library::kOpcRowStatus), "Inq P80 Failed");
  EXPECT_FALSE(form->UseDriveCB[3]->Checked());
  form->UseDriveCB[1]->SetChecked(true);
  form->InhBPCB.SetChecked(true);
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->NumDrivesST.Text(), "1");
  EXPECT_EQ(form->StatGrid.Cell(0, library::kOpcRowStatus), "Inquiry Cmd");
  EXPECT_EQ(form->StatGrid.Cell(0, library::kOpcRowState), "Failed");
  EXPECT_EQ(form->StatGrid.Cell(1, library::kOpcRowStatus), "NO SCSI ID");
  EXPECT_EQ(form->StatGrid.Cell(1, library::kOpcRowState), "Failed RES");
  EXPECT_EQ(form->StatGrid.Cell(2, library::kOpcRowState), " Passed");
  EXPECT_EQ(form->StatGrid.Cell(3, library::kOpcRowState), "OffLine");
  EXPECT_EQ(form->StatusST.Text(), "1 Drives Passed");
  const std::string log = Log(t, "LBPC_HL00000099.log");
  EXPECT_NE(log.find("\r\nDrive 1 Inquiry Failed, 0x0107\r\nSNS= 04, 4400, 00000000\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(t.Result(*form, "drive1.state"), "<none>");
  EXPECT_EQ(t.Result(*form, "drive3.state"), "passed");
  t.ExpectDiscsBack();
}

// Discs left in a picker or a drive before the run, and the operator's
// answers: back to the slot they came from, out through the IE port, kept
// in the drive (the drive is left out), or the run stops.
TEST(LibOpc, DiscsLeftInPickersAndDrives) {
  const nlohmann::json wo = {{"kind", "WO"}, {"serial", "0000000915"}, {"barcode", "U5"}};
  const nlohmann::json mo = {{"kind", "MO"}, {"serial", "0000000916"}, {"barcode", "U6"}};
  const nlohmann::json clean = {{"kind", "CLEAN"}, {"barcode", "CLN00010"}};
  struct Case {
    const char* name;
    nlohmann::json disc;  // the staged entry of the library's `discs`
    std::vector<std::pair<const char*, std::vector<bool>>> answers;
    std::vector<const char*> asked;  // the questions' texts before the test discs
    const char* result;
    uint16_t code;
    int slot5;              // 1: the disc is back in slot 5 (source) at the end
    size_t benchAdded;      // discs the operator took out besides the two test discs
    const char* drive1Row;  // row 2 of drive 1 at the end
  };
  const Case cases[] = {
      {"picker disc back to its slot",
       {{"picker", 1}, {"source", 5}, {"disc", wo}},
       {},
       {"Move Disc in Picker to source Slot 5"},
       "2 Drives Passed",
       0,
       1,
       0,
       "Tested"},
      {"MO picker disc to its slot stops",
       {{"picker", 2}, {"source", 5}, {"disc", mo}},
       {},
       {"Move Disc in Picker to source Slot 5"},
       "Library BP/OPC Test Failed",
       0x8018,
       0,
       0,
       "  "},
      {"picker disc out through the IE port",
       {{"picker", 1}, {"source", 5}, {"disc", mo}},
       {{"confirm", {false}}},
       {"Move Disc in Picker to source Slot 5", "Move Disc in Picker to IE port"},
       "2 Drives Passed",
       0,
       0,
       1,
       "Tested"},
      {"WO picker disc out through the IE port is no BP disc",
       {{"picker", 1}, {"disc", wo}},
       {},
       {"Move Disc in Picker to IE port"},
       "2 Drives Passed",
       0,
       0,
       1,
       "Tested"},
      {"picker disc without a source, IE refused",
       {{"picker", 1}, {"disc", mo}},
       {{"empty-ie-port", {false}}},
       {"Move Disc in Picker to IE port"},
       "Aborted: No Drives to Test",
       app::kTestAborted,
       0,
       0,
       "  "},
      {"drive disc back to its slot",
       {{"drive", 1}, {"source", 5}, {"disc", wo}},
       {},
       {"Move Disc in Drive 1 to Slot 5"},
       "2 Drives Passed",
       0,
       1,
       0,
       "Tested"},
      {"drive disc without a source out through the IE port",
       {{"drive", 1}, {"disc", clean}},
       {},
       {"Move Disc in Drive 1 to IE port"},
       "2 Drives Passed",
       0,
       0,
       1,
       "Tested"},
      {"drive disc kept",
       {{"drive", 1}, {"source", 5}, {"disc", wo}},
       {{"confirm", {false}}, {"empty-ie-port", {false}}},
       {"Move Disc in Drive 1 to Slot 5", "Move Disc in Drive 1 to IE port"},
       "1 Drives Passed",
       0,
       0,
       0,
       "Pre-Loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json lab = HLabJson({"vxo", "vxo"});
    LibraryOf(lab)["discs"].push_back(c.disc);
    LibOpcLab t(lab.dump());
    ASSERT_TRUE(t.lab) << t.error;
    const std::vector<std::string> before = t.Slots(0);
    for (const auto& [kind, yes] : c.answers) t.Answer(kind, yes);
    auto form = t.Open<TLibGetOPCForm>({0, 6, 0});
    form->InhBPCB.SetChecked(true);
    t.RunToEnd(*form, form->StartButton);
    EXPECT_EQ(form->StatusST.Text(), c.result);
    EXPECT_EQ(t.Codes().front(), c.code);
    std::vector<std::string> asked;
    for (const auto& q : t.Questions())
      if (q.kind == "confirm" || q.kind == "empty-ie-port") asked.push_back(q.text);
    EXPECT_EQ(asked, std::vector<std::string>(c.asked.begin(), c.asked.end()));
    EXPECT_EQ(form->StatGrid.Cell(0, library::kOpcRowStatus), c.drive1Row);
    // The user discs stay where they were; the test discs are on the bench.
    std::vector<std::string> slots = t.Slots(0);
    EXPECT_EQ(slots[4], c.slot5 == 1 ? "2325U5" : "");  // serial 915h
    slots[4].clear();
    EXPECT_EQ(slots, before);
    EXPECT_EQ(t.BenchSize(), 2 + c.benchAdded);
    // A user disc the run put out through the IE port is taken away by the
    // operator, never written as the BP disc.
    for (const sim::BenchDisc& d : t.lab->Bench()) {
      if (d.info.serial.rfind("000000091", 0) == 0) {
        EXPECT_EQ(d.description.dump().find("\"blocks\""), std::string::npos) << d.description;
      }
    }
    const std::string record = apptest::ReadFile(t.State().FolderPath(app::Folder::Opc) +
                                                 "/LOPC_Clean.Txt");
    EXPECT_EQ(record.find(",0000000915,"), std::string::npos) << record;
  }
}

// A basic performance run that fails (every seek retried) on drive 1 of
// two: Yes to the question cleans the drive and reads both values, and the
// drive fails with the run's message; No leaves drive 1 there and the BP
// disc goes on from it to drive 2.
TEST(LibOpc, BpFailureAnsweredYesAndNo) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    nlohmann::json lab = HLabJson({"vxo", "vxo"});
    DriveOf(lab, 1)["faults"] = {{"rates", {{"seekRetry", 1}}}};
    LibOpcLab t(lab.dump());
    ASSERT_TRUE(t.lab) << t.error;
    t.Remember(0);
    t.Answer("continue-after-bp-failed", {yes});
    auto form = t.Open<TLibGetOPCForm>({0, 6, 0});
    t.RunToEnd(*form, form->StartButton);
    EXPECT_EQ(form->StatusST.Text(), "1 Drives Failed, 1 Passed");
    EXPECT_EQ(form->StatGrid.BackColor(), ui::kFuchsia);
    EXPECT_EQ(form->StatGrid.Cell(0, library::kOpcRowState), " Failed");
    EXPECT_EQ(form->StatGrid.Cell(1, library::kOpcRowState), " Passed");
    EXPECT_EQ(t.Result(*form, "drive1.code"), platform::Format("%d", app::kTestLimitExceeded));
    EXPECT_EQ(t.Result(*form, "code"), platform::Format("%d", app::kTestEndedWithFailure));
    size_t asked = 0;
    for (const auto& q : t.Questions())
      if (q.kind == "continue-after-bp-failed") {
        ++asked;
        EXPECT_EQ(q.text, "Continue to clean this drive after BP error ?");
        EXPECT_EQ(q.caption, " CONTINUE AFTER BP FAILED");
      }
    EXPECT_EQ(asked, 1u);
    const std::string record = t.Result(*form, "drive1.record");
    const std::string before = t.Result(*form, "drive1.opcBefore");
    if (yes)
      EXPECT_EQ(record, "\r\nJan  5 09:00,VX00000001,UC03,0000000102,1," + before + ",1," +
                            t.Result(*form, "drive1.opcAfter") + ",");
    else
      EXPECT_EQ(before, "<none>");
    const std::string driveLog = Log(t, "VX00000001/VX00000001.Log");
    EXPECT_NE(driveLog.find("\r\nBasic Perf Test Failed"), std::string::npos) << driveLog;
    EXPECT_EQ(driveLog.find("\r\nDrive Cleaned") != std::string::npos, yes) << driveLog;
    EXPECT_NE(driveLog.find(yes ? "Drive 1 OPC: " : "Drive 1 Initial: "), std::string::npos);
    EXPECT_NE(Log(t, "LOPC_Clean.Txt").find("VX00000002,UC03,0000000102,2,"), std::string::npos);
    t.ExpectDiscsBack();
  }
}

// A drive that never says it was cleaned within the 60 polls records 0 and
// the run goes on to the final reading.
TEST(LibOpc, CleaningThatNeverEndsRecordsNotCleaned) {
  nlohmann::json lab = HLabJson({"vxo"});
  DriveOf(lab, 1)["timing"] = {{"cleanMs", 40000}};
  LibOpcLab t(lab.dump());
  ASSERT_TRUE(t.lab) << t.error;
  t.Remember(0);
  auto form = t.Open<TLibGetOPCForm>({0, 6, 0});
  form->InhBPCB.SetChecked(true);
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->StatusST.Text(), "1 Drives Passed");
  EXPECT_EQ(t.Result(*form, "drive1.record"), "\r\nJan  5 09:00,VX00000001,UC03,0000000102,0," +
                                                  t.Result(*form, "drive1.opcBefore") + ",0," +
                                                  t.Result(*form, "drive1.opcAfter") + ",");
  const std::string driveLog = Log(t, "VX00000001/VX00000001.Log");
  EXPECT_NE(driveLog.find("\r\nDrive Not Cleaned"), std::string::npos) << driveLog;
  t.ExpectDiscsBack();
}

// An abort once two drives are done (one failed, one passed): the third is
// not started, the operator is asked before the discs go back, and they do.
TEST(LibOpc, AbortBetweenDrivesCountsWhatWasDone) {
  nlohmann::json lab = HLabJson({"vxo", "vxo", "vxo"});
  DriveOf(lab, 1)["faults"] = {{"rates", {{"seekRetry", 1}}}};
  LibOpcLab t(lab.dump());
  ASSERT_TRUE(t.lab) << t.error;
  t.Remember(0);
  auto form = t.Open<TLibGetOPCForm>({0, 6, 0});
  struct AbortAfterTwo final : ui::ChangeObserver {
    TLibGetOPCForm* form = nullptr;
    void OnChange(const ui::Change& c) override {
      if (c.control == &form->NumTestedST && c.text == "2") form->AbortButtonClick();
    }
  } abort;
  abort.form = form.get();
  t.f.application.AddObserver(abort);
  t.RunToEnd(*form, form->StartButton);
  t.f.application.RemoveObserver(abort);
  EXPECT_EQ(form->StatusST.Text(), "Aborted: 1 Failed, 1 Passed");
  EXPECT_EQ(form->StatGrid.BackColor(), ui::kGray);
  EXPECT_EQ(form->StatGrid.Cell(2, library::kOpcRowState), "Active");
  const std::vector<drivetest::Question> questions = t.Questions();
  ASSERT_FALSE(questions.empty());
  EXPECT_EQ(questions.back().text, " Unload Test Discs ? ");
  EXPECT_EQ(questions.back().caption, " TEST WAS ABBORTED");
  EXPECT_NE(Log(t, "LBPC_HL00000099.log").find("\r\nAborted: 1 Failed, 1 Passed"),
            std::string::npos);
  t.ExpectDiscsBack();
}

// An abort while a disc waits in a drive (the cleaning disc cleaning, the
// BP disc coming ready on its second load): the run knows where both discs
// are and brings them back.
TEST(LibOpc, AbortWhileADiscWaitsInTheDriveStillReturnsIt) {
  struct Point {
    const char* status;
    int occurrence;
  };
  for (const Point& p :
       {Point{"Waiting for Drive to Clean", 1}, Point{"Waiting for Drive to come Ready", 2}}) {
    SCOPED_TRACE(p.status);
    LibOpcLab t(HLab({"vxo"}));
    ASSERT_TRUE(t.lab) << t.error;
    t.Remember(0);
    auto form = t.Open<TLibGetOPCForm>({0, 6, 0});
    form->InhBPCB.SetChecked(true);
    struct AbortAt final : ui::ChangeObserver {
      TLibGetOPCForm* form = nullptr;
      Point at{};
      std::atomic<int> seen{0};
      void OnChange(const ui::Change& c) override {
        if (c.control == &form->StatusST && c.text == at.status && ++seen == at.occurrence)
          form->AbortButtonClick();
      }
    } abort;
    abort.form = form.get();
    abort.at = p;
    t.f.application.AddObserver(abort);
    t.RunToEnd(*form, form->StartButton);
    t.f.application.RemoveObserver(abort);
    EXPECT_EQ(form->StatusST.Text(), "Aborted: No Drives to Test");
    EXPECT_EQ(form->StatGrid.Cell(0, library::kOpcRowState), " Aborted");
    EXPECT_EQ(t.Result(*form, "returnFailure"), "<none>");
    t.ExpectDiscsBack();
  }
}

}  // namespace

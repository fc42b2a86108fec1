// "Clean & Get drive OPC" on simulated libraries: the whole run on the
// built-in Hv-series library and on an H-series library with two pickers,
// a library with MO drives only, one with a single picker, and an abort.
// After each run the library holds the discs it held before and the test
// discs are back on the operator's bench.

#include <gtest/gtest.h>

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
// user discs, and the BP and cleaning discs on the bench.
std::string HLab(const std::vector<const char*>& drives, int pickers = 2) {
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
  nlohmann::json lab = {
      {"ports", {{{"devices", devices}}}},
      {"bench",
       {{{"kind", "CLEAN"}, {"barcode", "CLN00009"}},
        {{"kind", "WO"}, {"serial", "0000000102"}, {"signatureBlock", 0}}}}};
  return lab.dump();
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

TEST(LibOpc, HvLibraryInhibitedRunChecksItsVxoDriveAndGivesTheDiscsBack) {
  LibOpcLab t;
  ASSERT_TRUE(t.lab) << t.error;
  t.Remember(3);
  auto form = t.Open<TLibGetOPCForm>({3, 6, 0});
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

}  // namespace

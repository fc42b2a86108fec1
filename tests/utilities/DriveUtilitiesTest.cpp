// The drive cache and bus transfer rate dialogs on simulated labs, through
// their menu items and their vxo commands.

#include <gtest/gtest.h>

#include "UtilityLab.h"
#include "utilities/Setcache.h"
#include "utilities/Xfrrate.h"

namespace {

using utiltest::LabText;
using utiltest::Mo;
using utiltest::UtilityLab;
using utiltest::Vxo;

// Host adapter 0, target 0, LUN 0, where the dialogs and commands are opened.
constexpr device::DeviceAddress kFirst{0, 0, 0};

// MODE SELECT (15h) refused by the drive: invalid field in parameter list.
const std::string kRefusesModeSelect =
    R"(, "faults": {"commands": [{"opcode": 21, "times": -1, "reply": "check", "key": 5, "asc": 38, "ascq": 0}]})";

// Thirteen optical drives on two host adapters: ten on the first (an MO
// drive on target 2, a VXO drive that refuses MODE SELECT on 3, one with its
// write cache on at 0), three on the second.
std::string ThirteenDrives() {
  // The first list is host adapter 0 and the second is host adapter 1. The list holds thirteen
  // drives in total.
  return LabText({{Vxo(0, R"(, "writeCache": true)"), Vxo(1), Mo(2), Vxo(3, kRefusesModeSelect),
                   Vxo(4), Vxo(5), Vxo(6), Vxo(8), Vxo(9), Vxo(10)},
                  {Vxo(0), Vxo(1), Vxo(2)}});
}

// Returns every cell of one column from top to bottom.
std::vector<std::string> Column(const ui::Control& grid, int col) {
  std::vector<std::string> cells;
  for (int row = 0; row < grid.RowCount(); ++row) cells.push_back(grid.Cell(col, row));
  return cells;
}

// The grid has thirteen rows but lists only twelve drives. The last row stays blank and is the
// selected row. Drives that answer MODE SELECT are set even after one refuses it.
TEST(SetCache, ListsTheFirstTwelveDrivesAndSetsEveryOneThatTakesIt) {
  UtilityLab lab(ThirteenDrives());
  ASSERT_TRUE(lab.lab) << lab.error;
  auto form = lab.Open<utilities::TSetCacheForm>(kFirst);
  const ui::Control& grid = form->StatGrid;
  EXPECT_EQ(form->StatusST.Text(), "Click Buttons to Enable or Disable Cache");
  EXPECT_EQ(grid.SelectedRow(), 12);
  const std::vector<std::string> serials = {
      "VX00000000", "VX00000001", "     N/A",   "VX00000003", "VX00000004", "VX00000005",
      "VX00000006", "VX00000008", "VX00000009", "VX00000010", "VX00000000", "VX00000001", "  "};
  EXPECT_EQ(Column(grid, 0), serials) << "the second adapter's third drive is the thirteenth";
  EXPECT_EQ(grid.Cell(1, 0), "VXO-150") << "seven characters of the product";
  EXPECT_EQ(grid.Cell(1, 2), "MO-2600");
  EXPECT_EQ(grid.Cell(2, 0), "  Enabled");
  EXPECT_EQ(grid.Cell(2, 1), "  Disabled");
  // The MO drive's MODE SENSE failure is shown in its row as the sense key and code.
  EXPECT_EQ(grid.Cell(2, 2), "Error 05,2000") << "the MO drive has no MODE SENSE";
  EXPECT_EQ(form->Drives()[10].hostAdapter, 1);

  lab.commands.Reset();
  form->SetButton.Click();
  EXPECT_EQ(form->StatusST.Text(), "Cache setting Complete");
  EXPECT_EQ(grid.BackColor(), ui::kCream);
  EXPECT_EQ(grid.Cell(2, 1), "  Enabled");
  // The fault's key 5, asc 38 (26h) and ascq 0 are printed as "05,2600".
  EXPECT_EQ(grid.Cell(2, 3), "Fail 05,2600") << "the refusal in its own row";
  EXPECT_EQ(grid.Cell(2, 4), "  Enabled") << "and the drives after it are still set";
  EXPECT_EQ(grid.Cell(2, 11), "  Enabled");
  // Twelve rows minus the MO drive gives eleven MODE SELECT commands, including the refused one.
  EXPECT_EQ(lab.commands.Count(0x15), 11) << "twelve rows, the MO drive has no page to send";

  // Switching off sets read cache disable as well: read the drive's page.
  form->ClearButton.Click();
  uint8_t page[16] = {};
  ASSERT_EQ(lab.State().DriveSet().ModeSense(0, 1, 0, true, 0, 0x08, 16, page, lab.State().Sense()),
            0);
  // Byte 6 is tested against the caching page's write cache enable bit (04h) and read cache
  // disable bit (01h). After Clear only read cache disable is set, and after Set only write cache
  // enable.
  EXPECT_EQ(page[6] & 0x05, 0x01);
  EXPECT_EQ(grid.Cell(2, 1), "  Disabled");
  form->SetButton.Click();
  ASSERT_EQ(lab.State().DriveSet().ModeSense(0, 1, 0, true, 0, 0x08, 16, page, lab.State().Sense()),
            0);
  EXPECT_EQ(page[6] & 0x05, 0x04) << "switching on clears read cache disable";
  EXPECT_FALSE(form->Close()) << "only Exit closes the dialog";
  form->ExitButton.Click();
}

// With drives 1, 2 (MO) and 3 (refuses), "enable" sends MODE SELECT to drives 1 and 3 only. The
// refusal gives the failed exit code. "show" sends none, and "on" is not an accepted action.
TEST(SetCache, VxoCommandListsSetsAndFailsOnARefusal) {
  UtilityLab lab(LabText({{Vxo(1), Mo(2), Vxo(3, kRefusesModeSelect)}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  EXPECT_EQ(lab.Run(kFirst, {"cache", "show"}), cli::kExitOk);
  EXPECT_EQ(lab.commands.Count(0x15), 0) << "show sends no MODE SELECT";
  EXPECT_EQ(lab.Run(kFirst, {"cache", "enable"}), cli::kExitFailed);
  EXPECT_EQ(lab.commands.Count(0x15), 2);
  const std::string printed = lab.Printed();
  EXPECT_NE(printed.find("01     0:1      VX00000001  VXO-150  Disabled"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("03     0:3      VX00000003  VXO-150  Fail 05,2600"), std::string::npos)
      << printed;
  EXPECT_EQ(lab.Run(kFirst, {"cache", "on"}), cli::kExitUsage);
}

// ---- transfer rate ---------------------------------------------------------------------

TEST(TransferRate, RateTexts) {
  // The rate is megabytes × 1000 / milliseconds: 20 MB in 4000 ms gives 5.000, and 64 in 1600
  // gives 40.000.
  EXPECT_EQ(utilities::RateText(20, 4000), "5.000 MBpS");
  EXPECT_EQ(utilities::RateText(64, 1600), "40.000 MBpS");
  EXPECT_EQ(utilities::RateText(1, 3), "333.333 MBpS");
  // Zero elapsed milliseconds is shown as a lower bound computed as if 1 ms had passed: 20 × 1000
  // gives ">20000.000".
  EXPECT_EQ(utilities::RateText(20, 0), ">20000.000 MBpS") << "below the clock's millisecond";
}

// A slow bus (5 MB/s), a drive whose third READ BUFFER fails, an MO drive.
std::string RateLab() {
  // Drive 2's fault answers its third READ BUFFER (60 = 3Ch) once, with key 4 and asc 68 (44h).
  return LabText(
      {{Vxo(1, R"(, "timing": {"busMBps": 5}, "product": "VXO-1500 EXTEND")"),
        Vxo(2, R"(, "faults": {"commands": [{"opcode": 60, "occurrence": 3, "times": 1, "reply": "check", "key": 4, "asc": 68, "ascq": 0}]})"),
        Mo(3), Vxo(4, R"(, "timing": {"busMBps": 5})")}});
}

TEST(TransferRate, MeasuresEveryDriveAndShowsAFailureInItsRow) {
  UtilityLab lab(RateLab());
  ASSERT_TRUE(lab.lab) << lab.error;
  auto form = lab.Open<utilities::TXfrRateForm>(kFirst);
  const ui::Control& grid = form->StatGrid;
  EXPECT_EQ(form->StatusST.Text(), "Click Start Button for Xfr Rate");
  EXPECT_EQ(grid.Cell(1, 0), "VXO-1500 EX") << "eleven characters of the product";
  lab.commands.Reset();
  lab.RunToEnd(*form, form->StartButton);
  // Each healthy drive gets 40 READ BUFFER commands. The faulty drive stops after its failing
  // third, and the MO drive gets a single command.
  EXPECT_EQ(lab.commands.Count(0x3C), 40 + 3 + 1 + 40);
  EXPECT_EQ(grid.Cell(2, 0), "5.000 MBpS") << "20 MB in 4 s";
  EXPECT_EQ(grid.Cell(2, 1), "RdBuf 2 Error");
  // The failing drive's sense is written into its product cell: key 4, asc 44h, ascq 0.
  EXPECT_EQ(grid.Cell(1, 1), "Sense=04,4400");
  EXPECT_EQ(grid.Cell(2, 2), "     N/A") << "the MO drive has no READ BUFFER";
  EXPECT_EQ(grid.Cell(2, 3), "5.000 MBpS") << "the drive after the failure is measured";
  EXPECT_EQ(form->StatusST.Text(), "Speed Check had failures");
  EXPECT_EQ(grid.BackColor(), ui::kAqua);
  EXPECT_TRUE(form->StartButton.Enabled());
  EXPECT_TRUE(lab.Codes().empty()) << "a failed row is shown, not reported";
  form->ExitButton.Click();
}

TEST(TransferRate, BadMegabytesAreRefusedBeforeAnyRead) {
  UtilityLab lab(LabText({{Vxo(1)}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  auto form = lab.Open<utilities::TXfrRateForm>(kFirst);
  // Zero, negatives, non-numbers, empty text, fractions and 1001 are each refused before any read,
  // and each is reported with kBadInput.
  for (const char* text : {"0", "abc", "", "-3", "1001", "2.5"}) {
    lab.commands.Reset();
    form->MBytesEdit.UserSetText(text);
    lab.RunToEnd(*form, form->StartButton);
    EXPECT_EQ(lab.commands.Count(0x3C), 0) << text;
  }
  EXPECT_EQ(lab.Codes(), std::vector<uint16_t>(6, app::kBadInput));
  form->MBytesEdit.UserSetText("1");
  lab.RunToEnd(*form, form->StartButton);
  // One megabyte takes two READ BUFFER commands.
  EXPECT_EQ(lab.commands.Count(0x3C), 2);
  EXPECT_EQ(form->StatusST.Text(), "Speed Check Complete");
  form->ExitButton.Click();
}

TEST(TransferRate, VxoCommandPrintsTheTableAndFailsWithAFailedDrive) {
  UtilityLab lab(RateLab());
  ASSERT_TRUE(lab.lab) << lab.error;
  // The failing drive makes the whole command exit as failed, yet the other rows are still
  // printed.
  EXPECT_EQ(lab.Run(kFirst, {"xfer-rate", "--mbytes", "5"}), cli::kExitFailed);
  const std::string printed = lab.Printed();
  EXPECT_NE(printed.find("01     0:1      VX00000001  VXO-1500 EX    5.000 MBpS"), std::string::npos)
      << printed;
  EXPECT_EQ(lab.Run(kFirst, {"xfer-rate", "--mbytes", "0"}), cli::kExitUsage);
  EXPECT_EQ(lab.Run(kFirst, {"xfer-rate", "--mbytes", "x"}), cli::kExitUsage);
}

}  // namespace

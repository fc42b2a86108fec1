#include <gtest/gtest.h>

#include "app/DialogTestSupport.h"
#include "app/Scsibusdevices.h"
#include "TestPaths.h"

namespace app {
namespace {

using apptest::AppFixture;
using apptest::TextsTitled;
using apptest::TwoPortLab;

struct BusDialog {
  explicit BusDialog(const std::string& aspi = apptest::kNoAspi,
                     const std::string& config = std::string()) {
    if (!config.empty()) apptest::WriteFile(f.dir.file("VXOapp.ini"), config);
    state = &f.Start(aspi);
    RegisterDeviceInfoDialogs(*state);
    form = std::make_unique<TSCSIBusDevicesForm>(*state);
  }
  void Show() { f.application.ShowModeless(*form); }
  ui::Control& Grid() { return form->SCSIBusDevicesGrid; }

  AppFixture f;
  TwoPortLab lab{f};
  AppState* state = nullptr;
  std::unique_ptr<TSCSIBusDevicesForm> form;
};

TEST(SCSIBusDevices, SptiGridHasABlockPerAdapter) {
  BusDialog d;
  d.Show();
  ui::Control& g = d.Grid();
  ASSERT_EQ(g.ColCount(), 10);
  EXPECT_EQ(g.RowCount(), 17);
  EXPECT_EQ(g.FixedCols(), 0);
  EXPECT_EQ(g.FixedRows(), 1);
  EXPECT_EQ(g.RowHeight(), 18);
  const char* headers[] = {"Id (HA0)", "Vendor", "Product", "Rev", "",
                           "Id (HA1)", "Vendor", "Product", "Rev", ""};
  const int widths[] = {48, 64, 126, 36, 2, 48, 64, 126, 36, 2};
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(g.Cell(c, 0), headers[c]) << c;
    EXPECT_EQ(g.ColWidth(c), widths[c]) << c;
  }
  // Rows are target ids 0..15 with the port's inquiry strings.
  EXPECT_EQ(g.Cell(0, 1), "0");
  EXPECT_EQ(g.Cell(0, 16), "15");
  EXPECT_EQ(g.Cell(1, 2), "VXO");
  EXPECT_EQ(g.Cell(2, 2), "VXO-8000");
  EXPECT_EQ(g.Cell(3, 2), "2.10");
  // The adapter's own id shows its driver as product.
  EXPECT_EQ(g.Cell(1, 8), "");
  EXPECT_EQ(g.Cell(2, 8), "SIMPORT");
  EXPECT_EQ(g.Cell(7, 8), "SECONDHBA");
  EXPECT_EQ(g.Cell(6, 4), "VARNHOLT");
  EXPECT_EQ(d.form->Status_ST.Text(),
            "Host Adapter: 0   SCSI ID: 0   LUN 0   SCSI Interface: SPTI.");
  EXPECT_EQ(d.form->ActiveControl(), &d.form->CancelButton);
  EXPECT_TRUE(d.form->SPTI_RB.Checked());
}

TEST(SCSIBusDevices, TheHighlightedCellIsTheSelectedDevice) {
  BusDialog d;
  d.state->SetSelectedDevice({1, 3, 0});
  d.Show();
  EXPECT_EQ(d.Grid().SelectedCol(), 5);  // the id cell of host adapter 1
  EXPECT_EQ(d.Grid().SelectedRow(), 4);  // target 3
}

TEST(SCSIBusDevices, ClickingADeviceSelectsItAtOnce) {
  BusDialog d;
  d.state->SetSelectedDevice({0, 0, 2});
  d.Show();
  // The library on the second adapter's block: host adapter 1, target 3.
  EXPECT_TRUE(d.Grid().UserSelectCell(7, 4));
  EXPECT_EQ(d.state->SelectedDevice(), (device::DeviceAddress{1, 3, 2}));
  EXPECT_EQ(d.form->HAEdit.Text(), "1");
  EXPECT_EQ(d.form->SCSIEdit.Text(), "3");
  EXPECT_EQ(d.form->Status_ST.Text(),
            "Host Adapter: 1   SCSI ID: 3   LUN 2   SCSI Interface: SPTI.");

  // Ignored: the adapter's own row, a target listed without a vendor, an
  // empty row, the spacer column of an empty row.
  const std::pair<int, int> ignored[] = {{7, 8}, {2, 8}, {1, 5}, {2, 3}, {4, 3}};
  for (const auto& [col, row] : ignored) {
    EXPECT_FALSE(d.Grid().UserSelectCell(col, row)) << col << "," << row;
    EXPECT_EQ(d.state->SelectedDevice(), (device::DeviceAddress{1, 3, 2}));
  }
  // Any column of a device's row selects it (here the spacer of HA0 target 1).
  EXPECT_TRUE(d.Grid().UserSelectCell(4, 2));
  EXPECT_EQ(d.state->SelectedDevice(), (device::DeviceAddress{0, 1, 2}));
}

TEST(SCSIBusDevices, CancelRestoresInterfaceAndSelection) {
  BusDialog d;
  d.state->SetSelectedDevice({0, 1, 0});
  d.Show();
  ASSERT_TRUE(d.form->ASPI_RB.UserSetChecked(true));
  // No ASPI manager: nothing to list, and nothing is called.
  EXPECT_FALSE(d.state->useSpti.load());
  EXPECT_EQ(d.Grid().ColCount(), 0);
  EXPECT_EQ(d.form->Status_ST.Text(),
            "Host Adapter: 0   SCSI ID: 1   LUN 0   SCSI Interface: ASPI.");
  EXPECT_TRUE(d.f.Boxes().empty());
  ASSERT_TRUE(d.form->SPTI_RB.UserSetChecked(true));
  EXPECT_EQ(d.Grid().ColCount(), 10);
  ASSERT_TRUE(d.Grid().UserSelectCell(6, 6));
  ASSERT_TRUE(d.form->ASPI_RB.UserSetChecked(true));

  EXPECT_TRUE(d.form->CancelButton.Click());
  EXPECT_FALSE(d.form->Showing());
  EXPECT_TRUE(d.state->useSpti.load());
  EXPECT_EQ(d.state->SelectedDevice(), (device::DeviceAddress{0, 1, 0}));
}

TEST(SCSIBusDevices, UpDownsWrapAndUpdateTheStatusLine) {
  BusDialog d;
  d.Show();
  ASSERT_TRUE(d.form->SCSIEdit.UserSetText("15"));
  EXPECT_EQ(d.form->Status_ST.Text(),
            "Host Adapter: 0   SCSI ID: 15   LUN 0   SCSI Interface: SPTI.");
  ASSERT_TRUE(d.form->SCSIUD.UserStep(1));
  EXPECT_EQ(d.form->SCSIEdit.Text(), "0");
  EXPECT_EQ(d.form->Status_ST.Text(),
            "Host Adapter: 0   SCSI ID: 0   LUN 0   SCSI Interface: SPTI.");
  ASSERT_TRUE(d.form->HAUD.UserStep(-1));
  EXPECT_EQ(d.form->HAEdit.Text(), "7");
  ASSERT_TRUE(d.form->LUNUD.UserStep(1));
  EXPECT_EQ(d.form->Status_ST.Text(),
            "Host Adapter: 7   SCSI ID: 0   LUN 1   SCSI Interface: SPTI.");
  // Typing and stepping change only the fields until Save & Exit.
  EXPECT_EQ(d.state->SelectedDevice(), (device::DeviceAddress{0, 0, 0}));
}

TEST(SCSIBusDevices, SaveAndExitTakesTheFields) {
  BusDialog d;
  d.Show();
  ASSERT_TRUE(d.form->HAEdit.UserSetText("1"));
  ASSERT_TRUE(d.form->SCSIEdit.UserSetText("0x5"));
  ASSERT_TRUE(d.form->LUNEdit.UserSetText("x"));
  // A field that is not a number: the conversion error, nothing saved.
  EXPECT_TRUE(d.form->ExitButton.Click());
  EXPECT_TRUE(d.form->Showing());
  ASSERT_EQ(d.f.Boxes().size(), 1u);
  EXPECT_EQ(d.f.Boxes()[0].text, "'x' is not a valid integer value.");
  EXPECT_EQ(d.state->SelectedDevice(), (device::DeviceAddress{0, 0, 0}));

  ASSERT_TRUE(d.form->LUNEdit.UserSetText("0"));
  EXPECT_TRUE(d.form->ExitButton.Click());
  EXPECT_FALSE(d.form->Showing());
  EXPECT_EQ(d.state->SelectedDevice(), (device::DeviceAddress{1, 5, 0}));
  EXPECT_TRUE(d.state->useSpti.load());
}

TEST(SCSIBusDevices, RescansReportWhenDone) {
  BusDialog d;
  d.Show();
  ASSERT_TRUE(d.form->HAEdit.UserSetText("1"));
  // A device that appears is listed after the rescan.
  d.f.host.Attach(1, 9, apptest::MakeVxoDrive(false));
  EXPECT_TRUE(d.form->ScanCurButton.Click());
  EXPECT_EQ(d.f.host.Rescans(1), 1);
  EXPECT_EQ(d.f.host.Rescans(0), 0);
  EXPECT_TRUE(d.form->ScanCurButton.Enabled());
  EXPECT_EQ(d.Grid().Cell(7, 10), "VXO-8000");
  EXPECT_EQ(TextsTitled(d.f.Boxes(), "Bus Rescan Status"),
            std::vector<std::string>{"Bus 1 Rescan Complete"});

  EXPECT_TRUE(d.form->RescanButton.Click());
  EXPECT_EQ(d.f.host.Rescans(0), 1);
  EXPECT_EQ(d.f.host.Rescans(1), 2);
  EXPECT_TRUE(d.form->RescanButton.Enabled());
  EXPECT_EQ(TextsTitled(d.f.Boxes(), "Bus Rescan Status").back(), "Bus Rescans Complete.");
}

#ifdef VXO_ASPI_LIBRARY
TEST(SCSIBusDevices, AspiGridAsksEveryTarget) {
  // SPTI in force, the ASPI manager loaded.
  BusDialog d(VXO_ASPI_LIBRARY, "0\r\n0\r\n0\r\n/fw\r\n1\r\n1\r\n0\r\n");
  ASSERT_EQ(d.state->DriveSet().InitStatus(), 0);
  d.Show();
  ASSERT_TRUE(d.form->ASPI_RB.UserSetChecked(true));
  ui::Control& g = d.Grid();
  ASSERT_EQ(g.ColCount(), 8);
  const char* headers[] = {"Id (HA0)", "Vendor", "Product", "Rev",
                           "Id (HA1)", "Vendor", "Product", "Rev"};
  const int widths[] = {48, 64, 128, 36, 48, 64, 128, 36};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(g.Cell(c, 0), headers[c]) << c;
    EXPECT_EQ(g.ColWidth(c), widths[c]) << c;
  }
  // Sixteen targets per adapter (unique byte 3): the inquiry data as sent,
  // the adapter's identifier on its own id, dashes where nothing answers.
  EXPECT_EQ(g.Cell(0, 16), "15");
  EXPECT_EQ(g.Cell(1, 2), "VXO     ");
  EXPECT_EQ(g.Cell(2, 2), "VXO-8000        ");
  EXPECT_EQ(g.Cell(3, 2), "2.10");
  EXPECT_EQ(g.Cell(1, 8), "");
  EXPECT_EQ(g.Cell(2, 8), "SIMPORT");
  EXPECT_EQ(g.Cell(3, 8), "");
  EXPECT_EQ(g.Cell(1, 1), "--------");
  EXPECT_EQ(g.Cell(2, 1), "----------------");
  EXPECT_EQ(g.Cell(3, 1), "----");
  EXPECT_EQ(g.Cell(2, 5), "----------------");  // listed by the port, no inquiry data
  EXPECT_EQ(g.Cell(5, 4), "VARNHOLT");

  EXPECT_FALSE(g.UserSelectCell(1, 1));  // dashes
  EXPECT_FALSE(g.UserSelectCell(6, 8));  // the adapter itself
  EXPECT_TRUE(g.UserSelectCell(6, 4));
  EXPECT_EQ(d.state->SelectedDevice(), (device::DeviceAddress{1, 3, 0}));

  // All busses: two seconds after each adapter.
  const uint64_t before = d.f.clock.monotonicMs();
  EXPECT_TRUE(d.form->RescanButton.Click());
  EXPECT_GE(d.f.clock.monotonicMs() - before, 4000u);
  EXPECT_EQ(d.f.host.Rescans(0), 1);
  EXPECT_EQ(d.f.host.Rescans(1), 1);

  EXPECT_TRUE(d.form->ExitButton.Click());
  EXPECT_FALSE(d.state->useSpti.load());
}
#endif

}  // namespace
}  // namespace app

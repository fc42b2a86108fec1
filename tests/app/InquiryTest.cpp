/*
 * Tests for the inquiry and host adapter inquiry dialogs against TwoPortLab and the built-in lab.
 * InquiryRun registers the dialogs and records every form shown over the inquiry dialog. Open
 * selects an address and shows a new TInquiryForm, which has filled its fields from the device's
 * replies by the time it shows. The tests read field text and visibility, count the commands each
 * simulated device received by opcode, and check the message boxes logged. LibraryUnitSerial,
 * DiscSerialText and DecodeHostAdapter are checked on raw bytes.
 */
#include <gtest/gtest.h>

#include "app/DialogTestSupport.h"
#include "app/Hainquiry.h"
#include "app/Inquiry.h"
#include "sim/BuiltinLab.h"
#include "TestPaths.h"

namespace app {
namespace {

using apptest::AppFixture;
using apptest::TwoPortLab;

struct InquiryRun {
  InquiryRun() {
    state = &f.Start();
    RegisterDeviceInfoDialogs(*state);
    // Forms shown over the inquiry dialog.
    f.application.SetShownHook([this](ui::Form& form) {
      // The inquiry form itself is left out, so shown lists only the dialogs it opens, such as the
      // sense dialog.
      if (form.className() != "TInquiryForm") shown.push_back(form.className());
    });
  }
  // Opens the dialog on a device the way the menu does.
  std::unique_ptr<TInquiryForm> Open(device::DeviceAddress a) {
    // The address is selected before the form is built because the form works on the current
    // selection.
    state->SetSelectedDevice(a);
    auto form = std::make_unique<TInquiryForm>(*state);
    f.application.ShowModeless(*form);
    return form;
  }

  AppFixture f;
  TwoPortLab lab{f};
  AppState* state = nullptr;
  std::vector<std::string> shown;
};

TEST(InquiryForm, VxoDriveWithDiscShowsEveryField) {
  InquiryRun r;
  auto form = r.Open({0, 1, 0});
  // From MakeVxoDrive's bytes: byte 1 80h gives RMB 1, byte 4 is 51 = 0x33, and byte 7 32h sets
  // the 16-bit wide (20h), sync (10h) and command queuing (02h) flags. The vendor area
  // 0423/SN12345678/ID0042 splits into fields of 4, 10 and 6 bytes. Page C1h bytes 7-10 and 11
  // give "1A2B3C4D 5".
  const std::pair<ui::Control*, const char*> expected[] = {
      {&form->PeriphDevType, "0x07"},
      {&form->RMB, "1"},
      {&form->ISOVer, "0"},
      {&form->ECMAVer, "0"},
      {&form->ANSIVer, "2"},
      {&form->RDF, "0x02"},
      {&form->AddlSense, "0x33"},
      {&form->InqRAST, "0"},
      {&form->InqWB32ST, "0"},
      {&form->InqWB16ST, "1"},
      {&form->InqSyncST, "1"},
      {&form->InqLinkST, "0"},
      {&form->InqCQST, "1"},
      {&form->InqSRST, "0"},
      {&form->VendorId, "VXO     "},
      {&form->ProductId, "VXO-8000        "},
      {&form->Revision, "2.10"},
      {&form->DateCodeST, "0423"},
      {&form->IdentifierST, "ID0042"},
      {&form->InqSernST, "SN12345678"},
      {&form->DiscSNST, "1A2B3C4D 5"},
  };
  for (const auto& [control, text] : expected) EXPECT_EQ(control->Text(), text) << control->name();
  for (ui::Control* c :
       {&form->SernLabel, &form->InqSernST, &form->DateCodeLabel, &form->DateCodeST,
        &form->IdentifierLabel, &form->IdentifierST, &form->DiscLabel})
    EXPECT_TRUE(c->Visible()) << c->name();
  EXPECT_EQ(r.lab.drive->Count(0x00), 3);  // three TEST UNIT READY before the disc serial
  EXPECT_TRUE(r.f.Boxes().empty());
}

TEST(InquiryForm, DriveWithoutDiscHasNoDiscSerialAndNoError) {
  InquiryRun r;
  // HA 1 target 5 is the VXO drive without a disc.
  auto form = r.Open({1, 5, 0});
  EXPECT_EQ(form->InqSernST.Text(), "SN12345678");
  EXPECT_FALSE(form->DiscLabel.Visible());
  EXPECT_FALSE(form->DiscSNST.Visible()) << "the empty box stays hidden with its label";
  // With no disc the serial box keeps three spaces and stays hidden.
  EXPECT_EQ(form->DiscSNST.Text(), "   ");
  EXPECT_EQ(r.lab.empty->Count(0x00), 3);
  // Only the standard inquiry is sent, and the not-ready replies raise neither a box nor a sense
  // dialog.
  EXPECT_EQ(r.lab.empty->Count(0x12), 1);  // no medium serial page asked
  EXPECT_TRUE(r.f.Boxes().empty());
  EXPECT_TRUE(r.shown.empty());
}

TEST(InquiryForm, LibraryShowsItsUnitSerialOnly) {
  InquiryRun r;
  auto form = r.Open({1, 3, 0});
  EXPECT_EQ(form->PeriphDevType.Text(), "0x08");
  // The vendor VARNHOLT fills its 8 bytes exactly, so no padding shows.
  EXPECT_EQ(form->VendorId.Text(), "VARNHOLT");
  EXPECT_TRUE(form->SernLabel.Visible());
  // Page 80h holds "  HL-0042A7    "; the spaces around it are trimmed.
  EXPECT_EQ(form->InqSernST.Text(), "HL-0042A7");
  for (ui::Control* c : {&form->DateCodeLabel, &form->DateCodeST, &form->IdentifierLabel,
                         &form->IdentifierST, &form->DiscLabel})
    EXPECT_FALSE(c->Visible()) << c->name();
  // No TEST UNIT READY is sent to a medium changer.
  EXPECT_EQ(r.lab.library->Count(0x00), 0);
  EXPECT_TRUE(r.f.Boxes().empty());
}

TEST(InquiryForm, FailuresShowTheStatusTextAndSenseOnce) {
  InquiryRun r;
  // Nothing answers on HA 0 target 2: the selection times out.
  auto none = r.Open({0, 2, 0});
  ASSERT_EQ(r.f.Boxes().size(), 1u);
  EXPECT_TRUE(r.f.Boxes()[0].topmost);
  // HA 0 has nothing on target 2. The one box, shown topmost, carries status 17's text, and no
  // field is filled.
  EXPECT_EQ(r.f.Boxes()[0].text, StatusTextOf(*r.state, 17));
  EXPECT_EQ(none->PeriphDevType.Text(), "");
  EXPECT_TRUE(r.shown.empty());

  // A library that refuses its serial number page: CHECK CONDITION, the
  // short sense dialog, and no second attempt when the dialog comes back.
  r.lab.library->pages.erase(0x80);
  r.f.application.ClearLogs();
  auto lib = r.Open({1, 3, 0});
  ASSERT_EQ(r.f.Boxes().size(), 1u);
  EXPECT_EQ(r.f.Boxes()[0].text, "SPTI:  Check Condition.");
  EXPECT_EQ(r.shown, std::vector<std::string>{"TSCSISenseDataShortForm"});
  // Two inquiries are sent, the standard one and one for page 80h, so the page is not asked for
  // again after the sense dialog closes.
  EXPECT_EQ(r.lab.library->Count(0x12), 2);
  EXPECT_FALSE(lib->SernLabel.Visible());
  EXPECT_EQ(r.state->senseBuffer[2], 0x05);
}

// Every VXO drive of the built-in lab: a drive with a disc shows the disc's
// serial number, one without a disc shows none, and neither shows an error.
TEST(InquiryForm, BuiltinLabDrives) {
  AppFixture f;
  std::unique_ptr<sim::Lab> lab = sim::OpenBuiltinLab(f.clock);
  ASSERT_NE(lab, nullptr);
  // kNoAspi with the lab's host makes the state run on the built-in lab.
  AppState& s = f.Start(apptest::kNoAspi, &lab->Host());
  RegisterDeviceInfoDialogs(s);
  int withDisc = 0;
  int withoutDisc = 0;
  for (const auto& [address, device] : lab->Devices()) {
    if (device->Kind() != "vxo") continue;
    SCOPED_TRACE(sim::AddressText(address.first, address.second));
    s.SetSelectedDevice({address.first, address.second, 0});
    TInquiryForm form(s);
    f.application.ShowModeless(form);
    EXPECT_EQ(form.PeriphDevType.Text(), "0x07");
    EXPECT_TRUE(form.InqSernST.Visible());
    EXPECT_FALSE(form.InqSernST.Text().empty());
    sim::DiscInfo disc;
    // DiscIn reports whether the lab holds a disc at that address, which decides the branch that
    // is checked.
    if (lab->DiscIn(address.first, address.second, disc)) {
      ++withDisc;
      EXPECT_TRUE(form.DiscLabel.Visible());
      EXPECT_TRUE(form.DiscSNST.Visible());
      EXPECT_GE(form.DiscSNST.Text().size(), 10u);  // "%02X%02X%02X%02X %x"
    } else {
      ++withoutDisc;
      EXPECT_FALSE(form.DiscLabel.Visible());
      EXPECT_EQ(form.DiscSNST.Text(), "   ");
    }
    // Each form is closed before the next device's form is opened.
    form.Close();
  }
  EXPECT_TRUE(f.Boxes().empty());
  // The lab has both kinds; without them this test would prove nothing.
  EXPECT_GT(withDisc, 0);
  EXPECT_GT(withoutDisc, 0);
}

TEST(LibraryUnitSerial, StopsAtTheReceivedBytes) {
  const uint8_t page[] = {0x08, 0x80, 0x00, 0x14, ' ', ' ', 'A', 'B', '-', '1'};
  // The text runs from byte 4 up to the length given, with spaces trimmed. With 7 bytes only bytes
  // 4-6, "  A", are used, so the result is "A"; with 3 bytes there is no text.
  EXPECT_EQ(LibraryUnitSerial(page, sizeof page), "AB-1");
  EXPECT_EQ(LibraryUnitSerial(page, 7), "A");
  EXPECT_EQ(LibraryUnitSerial(page, 3), "");
  // A page of 12 bytes read as 9: the missing bytes are 0.
  const uint8_t disc[] = {0x07, 0xC1, 0, 8, 0, 0, 0, 0xAB, 0x01, 0x02, 0x03, 0xFF};
  // Bytes 7-10 print as uppercase hex, then a space, then byte 11 in lowercase hex without
  // padding. With only 9 bytes, bytes 9-11 read as 0, giving "AB010000 0".
  EXPECT_EQ(DiscSerialText(disc, sizeof disc), "AB010203 ff");
  EXPECT_EQ(DiscSerialText(disc, 9), "AB010000 0");
}

// ---- Host adapter inquiry ----------------------------------------------------------

TEST(HAInqForm, SptiShowsTheDriverAndZeros) {
  AppFixture f;
  TwoPortLab lab(f);
  AppState& s = f.Start();
  // HA 1 is the second port, whose driver name SECONDHBA is shown as the adapter.
  s.SetSelectedDevice({1, 0, 0});
  THAInqForm form(s);
  f.application.ShowModeless(form);
  // Under SPTI the count is the two ports, the ID is the initiators' 7, the manager is "SPTI", and
  // the unique fields stay zero.
  EXPECT_EQ(form.NumHA.Text(), "0x02");
  EXPECT_EQ(form.HASCSIId.Text(), "0x07");
  EXPECT_EQ(form.ASPIManager.Text(), "SPTI");
  EXPECT_EQ(form.HostAdapter.Text(), "SECONDHBA");
  EXPECT_EQ(form.BAM.Text(), "0x0000");
  EXPECT_EQ(form.Residual.Text(), "0x00");
  EXPECT_EQ(form.MaxTargets.Text(), "0x00");
  EXPECT_EQ(form.MaxLength.Text(), "0x00000000");
  EXPECT_TRUE(f.Boxes().empty());
}

TEST(HAInqForm, UniqueBytesDecode) {
  device::HostAdapterInfo info;
  info.adapterCount = 3;
  info.adapterScsiId = 15;
  // All 16 bytes are filled with no terminator, and the manager text is still read as exactly 16
  // characters.
  std::memcpy(info.managerId.data(), "VXO ASPI MANAGER", 16);  // all 16, no terminator
  std::memcpy(info.identifier.data(), "AHA", 3);
  // Read high byte first: bytes 0-1 give the alignment mask 0x01ff, byte 2 the residual, byte 3
  // the max targets, and bytes 4-7 (00 10 00 00) the max transfer 0x00100000.
  info.unique = {0x01, 0xFF, 0x01, 0x10, 0x00, 0x10, 0x00, 0x00};
  const HostAdapterFields h = DecodeHostAdapter(info);
  EXPECT_EQ(h.adapterCount, "0x03");
  EXPECT_EQ(h.adapterScsiId, "0x0f");
  EXPECT_EQ(h.manager, "VXO ASPI MANAGER");
  EXPECT_EQ(h.adapter, "AHA");
  EXPECT_EQ(h.alignmentMask, "0x01ff");
  EXPECT_EQ(h.residual, "0x01");
  EXPECT_EQ(h.maxTargets, "0x10");
  EXPECT_EQ(h.maxTransfer, "0x00100000");
}

#ifdef VXO_ASPI_LIBRARY
TEST(HAInqForm, AspiManagerAndItsFailure) {
  AppFixture f;
  TwoPortLab lab(f);
  apptest::WriteFile(f.dir.file("VXOapp.ini"), "0\r\n0\r\n0\r\n/fw\r\n0\r\n1\r\n0\r\n");
  AppState& s = f.Start(VXO_ASPI_LIBRARY);
  // This confirms the state is on the ASPI path rather than SPTI before the dialog is checked.
  ASSERT_FALSE(s.useSpti.load());
  {
    THAInqForm form(s);
    f.application.ShowModeless(form);
    EXPECT_EQ(form.ASPIManager.Text(), "VXO ASPI MANAGER");
    EXPECT_EQ(form.HostAdapter.Text(), "SIMPORT");
    EXPECT_EQ(form.MaxTargets.Text(), "0x10");
    EXPECT_EQ(form.MaxLength.Text(), "0x00100000");
  }
  // Selecting HA 6 makes the inquiry fail: one box with the status text for 0x81 and an empty
  // manager field.
  s.SetSelectedDevice({6, 0, 0});
  THAInqForm form(s);
  f.application.ShowModeless(form);
  ASSERT_EQ(f.Boxes().size(), 1u);
  EXPECT_EQ(f.Boxes()[0].text, DriveStatusTextOf(s, 0x81));
  EXPECT_EQ(form.ASPIManager.Text(), "");
}
#endif

}  // namespace
}  // namespace app

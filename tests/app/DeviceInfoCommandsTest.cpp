/*
 * Tests for the main window's Device Info commands and for the sense and information dialogs, run
 * against TwoPortLab's simulated devices. MenuRun starts the state, registers the dialogs, builds
 * the main window and selects the drive with a disc. Its shown hook records every form class
 * shown; for the short sense form it copies four fields and then presses OK, so a command's sense
 * dialog returns at once. Sense decoding and the long sense grid are also checked directly on
 * bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/DeviceInfoCommands.h"
#include "app/DialogTestSupport.h"
#include "app/Informationdialog.h"
#include "app/Optreadwrite.h"
#include "app/Scsisenselong.h"
#include "app/Scsisenseshort.h"

namespace app {
namespace {

using apptest::AppFixture;
using apptest::TextsTitled;
using apptest::TwoPortLab;

// The main window's Device Info commands with the dialogs registered; the
// short sense dialog's fields are read when it shows.
struct MenuRun {
  MenuRun() {
    state = &f.Start();
    RegisterDeviceInfoDialogs(*state);
    // The window is built after registration, so its commands can create the dialogs by class
    // name.
    window = std::make_unique<TOptReadWriteForm1>(*state);
    f.application.SetShownHook([this](ui::Form& form) {
      shown.push_back(form.className());
      // Only the short sense form is read and closed here; other forms are only recorded.
      if (auto* s = dynamic_cast<TSCSISenseDataShortForm*>(&form)) {
        senseKey = s->SenseKeyST.Text();
        asc = s->ASCST.Text();
        ascq = s->ASCQST.Text();
        errorCode = s->ErrorCodeST.Text();
        s->OkButton.Click();
      }
    });
    // The fields are host adapter, target and LUN: HA 0 target 1 is the VXO drive with a disc.
    state->SetSelectedDevice({0, 1, 0});
  }

  AppFixture f;
  // Declared after f, lab is constructed before the constructor body runs, so its ports and
  // devices are attached before Start.
  TwoPortLab lab{f};
  AppState* state = nullptr;
  std::unique_ptr<TOptReadWriteForm1> window;
  std::vector<std::string> shown;
  std::string senseKey, asc, ascq, errorCode;
};

TEST(DeviceInfoMenu, RegistersTheDialogsByClassName) {
  MenuRun r;
  for (const char* name : {"TSCSIBusDevicesForm", "TInquiryForm", "THAInqForm",
                           "TSCSISenseDataShortForm", "TSCSISenseDataLongForm", "TInformationDLG",
                           "TDataBufferForm", "TSaveBufferDlg", "TSetBufferOffsetDlg"}) {
    ui::FormPtr form = r.state->CreateDialog(name);
    ASSERT_NE(form, nullptr) << name;
    // Each registered name yields a form that reports that same class name.
    EXPECT_EQ(form->className(), name);
  }
  r.window->RefreshMenu();
  for (const char* item : {"Inquiry1", "HAInquiry1", "Setup1"})
    EXPECT_TRUE(r.window->FindMenuItem(item)->Enabled()) << item;
}

TEST(DeviceInfoMenu, ReadCapacityShowsTheCapacityOrTheError) {
  MenuRun r;
  r.window->ReadCapacity1Click();
  // Capacity bytes 00 1F FF FF give the max LBA 0x1fffff, and bytes 00 00 20 00 give the block
  // length 0x2000.
  EXPECT_EQ(TextsTitled(r.f.Boxes(), "Read Capacity Info"),
            std::vector<std::string>{"Max LBA: 0x1fffff   Block Length: 0x2000"});

  // A short transfer (6 of 8 bytes) is an error here.
  r.lab.drive->capacity.resize(6);
  r.f.application.ClearLogs();
  r.window->ReadCapacity1Click();
  EXPECT_TRUE(TextsTitled(r.f.Boxes(), "Read Capacity Info").empty());
  EXPECT_EQ(TextsTitled(r.f.Boxes(), "Error"),
            std::vector<std::string>{"SPTI:  Data Over/Under Run.  Residue: 0x2"});
}

TEST(DeviceInfoMenu, TestUnitReadyAndItsSense) {
  MenuRun r;
  r.window->TestUnitReady1Click();
  EXPECT_EQ(TextsTitled(r.f.Boxes(), "Drive Status"), std::vector<std::string>{"Device is ready."});

  // Not ready: the reporter's box, then the registered short sense dialog.
  r.lab.drive->ready = false;
  r.window->TestUnitReady1Click();
  EXPECT_EQ(TextsTitled(r.f.Boxes(), "Error"), std::vector<std::string>{"SPTI:  Check Condition."});
  EXPECT_EQ(r.shown, std::vector<std::string>{"TSCSISenseDataShortForm"});
  EXPECT_EQ(r.senseKey, "0x02");
  EXPECT_EQ(r.asc, "0x3a");
}

TEST(DeviceInfoMenu, RequestSenseWithoutPendingSense) {
  MenuRun r;
  // The REQUEST SENSE reply from MakeVxoDrive is 70h followed by zeros, so every shown field comes
  // from the reply and not from the 0xEE filler.
  r.state->senseBuffer.fill(0xEE);  // stale bytes are replaced by the reply
  r.window->RequestSense1Click();
  // A successful REQUEST SENSE shows no box, only the sense dialog.
  EXPECT_TRUE(r.f.Boxes().empty());
  EXPECT_EQ(r.shown, std::vector<std::string>{"TSCSISenseDataShortForm"});
  EXPECT_EQ(r.errorCode, "0x70");
  EXPECT_EQ(r.senseKey, "0x00");
  EXPECT_EQ(r.asc, "0x00");
  EXPECT_EQ(r.ascq, "0x00");
}

// ---- The sense dialogs --------------------------------------------------------------

TEST(ShortSense, DecodesEveryField) {
  device::SenseBuffer sense{};
  // Valid, error code 70h; ILI, key 5; information; 10 more bytes; command
  // specific; ASC/ASCQ 3A/01; FRU; SKSV with 401234h; internal error code.
  const uint8_t bytes[] = {0xF0, 0x00, 0x25, 0x12, 0x34, 0x56, 0x78, 0x0A, 0x9A, 0xBC, 0xDE,
                           0xF0, 0x3A, 0x01, 0x00, 0xC0, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF};
  std::memcpy(sense.data(), bytes, sizeof bytes);
  // Traced: byte 0 F0h gives valid 1 and code 70h; byte 2 25h gives ILI (bit 20h) and key 5; bytes
  // 3-6 are the information; byte 7 is the length; bytes 8-11 are command specific; bytes 12-13
  // are ASC/ASCQ. Byte 15 C0h sets SKSV (bit 80h), and the remaining bits with bytes 16-17 give
  // 0x401234. Bytes 18-21 are the internal error.
  const ShortSenseFields s = DecodeShortSense(sense);
  EXPECT_EQ(s.valid, "1");
  EXPECT_EQ(s.errorCode, "0x70");
  EXPECT_EQ(s.ili, "1");
  EXPECT_EQ(s.senseKey, "0x05");
  EXPECT_EQ(s.information, "0x12345678");
  EXPECT_EQ(s.additionalLength, "0x0a");
  EXPECT_EQ(s.commandSpecific, "0x9abcdef0");
  EXPECT_EQ(s.asc, "0x3a");
  EXPECT_EQ(s.ascq, "0x01");
  EXPECT_EQ(s.senseKeySpecificValid, "1");
  EXPECT_EQ(s.senseKeySpecific, "0x401234");
  EXPECT_EQ(s.internalError, "0xdeadbeef");
}

TEST(ShortSense, ExtendedSenseShowsTheFirst256Bytes) {
  AppFixture f;
  AppState& s = f.Start();
  // Each sense byte holds its own index: byte 0 gives error code 00, byte 2 gives key 2, and bytes
  // 3-6 give the information 0x03040506.
  for (size_t i = 0; i < s.senseBuffer.size(); ++i) s.senseBuffer[i] = static_cast<uint8_t>(i);
  TSCSISenseDataShortForm shortForm(s);
  f.application.ShowModeless(shortForm);
  EXPECT_EQ(shortForm.ErrorCodeST.Text(), "0x00");
  EXPECT_EQ(shortForm.SenseKeyST.Text(), "0x02");
  EXPECT_EQ(shortForm.InformationST.Text(), "0x03040506");

  std::vector<std::string> cells;
  f.application.SetShownHook([&](ui::Form& form) {
    auto& l = dynamic_cast<TSCSISenseDataLongForm&>(form);
    ui::Control& g = l.SenseGrid;
    ASSERT_EQ(g.ColCount(), 17);
    ASSERT_EQ(g.RowCount(), 17);
    EXPECT_EQ(g.ColWidth(5), 18);
    // The long grid uses the viewer's layout: Cell(3, 2) is byte 16 + 2 = 0x12, Cell(16, 16) is
    // byte 255, and the corner cell is empty.
    cells = {g.Cell(0, 0),  g.Cell(1, 0), g.Cell(16, 0), g.Cell(0, 1),
             g.Cell(0, 16), g.Cell(1, 1), g.Cell(3, 2),  g.Cell(16, 16)};
    l.OkButton.Click();
  });
  // The button opens the long form, and the hook reads it and closes it with OK.
  EXPECT_TRUE(shortForm.ShowExtendedSenseButton.Click());
  EXPECT_EQ(cells, (std::vector<std::string>{"", "00", "0f", "00", "f0", "00", "12", "ff"}));
  EXPECT_TRUE(shortForm.OkButton.Click());
  EXPECT_FALSE(shortForm.Showing());
}

TEST(InformationDLG, ShowsModelessAndCloses) {
  AppFixture f;
  AppState& s = f.Start();
  // The information box is built from the Application alone, without the program state.
  TInformationDLG box(s.Application());
  // ShowText shows the box modelessly and sets its label; a second call only changes the text.
  box.ShowText("Initializing the Library");
  EXPECT_TRUE(box.Showing());
  EXPECT_FALSE(box.IsModal());
  EXPECT_EQ(box.InformationST.Text(), "Initializing the Library");
  box.ShowText("Moving");
  EXPECT_EQ(box.InformationST.Text(), "Moving");
  // After two ShowText calls the box has been repainted at least twice.
  EXPECT_GE(f.application.RepaintCount(box), 2);
  box.CloseBox();
  EXPECT_FALSE(box.Showing());
}

}  // namespace
}  // namespace app

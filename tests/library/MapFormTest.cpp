// The library map dialog on a small test changer: the map and its fields,
// the picker unload, moves and their refusals, the device's move errors,
// the sort, the door and the main window's library commands.

#include <gtest/gtest.h>

#include "TestChanger.h"
#include "app/StatusMessages.h"
#include "commands/ElementStatus.h"
#include "library/MapGrid.h"
#include "platform/Format.h"

namespace {

using libtest::LibraryLab;
using libtest::Sense;
using library::ElementKind;

// Tests the library map dialog TMapForm against LibraryLab's test changer. Opening the dialog
// reads the element map, fills the text lists, counters and grid, and empties the picker if it
// holds a disc. The tests then drive moves through the edit fields, spinners and buttons. Refusals
// show as message boxes, changer and drive errors become AppState reports with their sense data,
// and the sort, door, magazine and menu commands each report through the status text or message
// boxes. These constants are the element type indices used with At, elements, readSenseType and
// Fill's arguments, together with the two media codes.
constexpr uint8_t kSlot = 2, kPicker = 1, kIe = 3, kDrive = 4;
// Media code 1 shows as V in slots; 0 and other codes, such as 3, show as M, but a drive shows
// code 3 as V.
constexpr uint8_t kVxo = 1, kMo = 0;

// Collects the status codes of the reports, in the order they were reported, so a test can compare
// the whole sequence.
std::vector<device::StatusCode> Codes(const app::AppState& s) {
  std::vector<device::StatusCode> out;
  for (const app::ReportRecord& r : s.Reports()) out.push_back(r.code);
  return out;
}

TEST(MapForm, OpeningShowsTheMapWithItsLettersAndCounts) {
  LibraryLab lab(3);
  // Fill takes the slot count, the drive count and the mailbox count, then the full slots with
  // their media codes.
  libtest::Fill(*lab.changer, 20, 3, 2, {{2, kVxo}, {5, kMo}, {7, 3}});
  lab.changer->At(kDrive, 1).full = true;  // drive 2: MO
  lab.changer->At(kDrive, 1).media = kMo;
  lab.changer->At(kDrive, 2).full = true;  // drive 3: code 3 counts as VXO for drives
  lab.changer->At(kDrive, 2).media = 3;
  lab.changer->At(kDrive, 0).except = true;  // drive 1: in trouble, empty
  lab.changer->At(kIe, 1).full = true;
  lab.changer->At(kIe, 1).media = kVxo;
  auto form = lab.Open();

  EXPECT_EQ(form->StatusST.Text(), "Idle");
  EXPECT_EQ(form->SlotsLine1ST.Text(), "002V,005M,007M,");  // slots: only code 1 is "V"
  // A slot line with no entries reads two spaces, not an empty string.
  EXPECT_EQ(form->SlotsLine2ST.Text(), "  ");
  EXPECT_EQ(form->DriveListST.Text(), "02M,03V,");
  EXPECT_EQ(form->FullDrivesST.Text(), "2");
  EXPECT_EQ(form->MBoxListST.Text(), "02V,");
  EXPECT_EQ(form->FullMBoxsST.Text(), "1");
  // Six discs: three in slots, two in drives and one in a mailbox. MOSlots is 2 because slots 5
  // and 7 show M.
  EXPECT_EQ(form->NumDiscsST.Text(), "6");
  EXPECT_EQ(form->FullSlotsST.Text(), "6");
  EXPECT_EQ(form->MOSlotsST.Text(), "2");
  EXPECT_EQ(form->NumSlotsST.Text(), "20");
  EXPECT_EQ(form->NumDrivesST.Text(), "3");
  EXPECT_EQ(form->NumMBoxsST.Text(), "2");
  EXPECT_TRUE(form->MoveSSButton.Enabled());
  EXPECT_EQ(lab.changer->Count(0x07), 0) << "initialisation was declined";
  EXPECT_EQ(lab.questions.front(), "Initialize Library");

  // The elements as the command line lists them.
  const std::vector<library::ListedElement> e = form->Elements();
  // Picker, then 20 slots, 2 mailboxes and 3 drives: e[21] is the first mailbox and e[25] is drive
  // 3 at 0x202.
  ASSERT_EQ(e.size(), 1u + 20 + 2 + 3);
  EXPECT_EQ(e[0].type, "picker");
  EXPECT_EQ(e[2].type, "slot");
  EXPECT_EQ(e[2].number, 2);
  EXPECT_EQ(e[2].address, 0x101);
  EXPECT_TRUE(e[2].full);
  EXPECT_EQ(e[2].mediaType, kVxo);
  EXPECT_FALSE(e[2].barcode.has_value()) << "the dialog reads without volume tags";
  EXPECT_EQ(e[21].type, "ie");
  EXPECT_EQ(e[25].type, "drive");
  EXPECT_EQ(e[25].address, 0x202);

  // The grid: ten elements a row after the row's caption, letters by the
  // same rules, VXO discs aqua, MO discs yellow, empty elements plain.
  const ui::Control& g = form->MapGrid;
  // A header row, two slot rows of ten, one drive row and one mailbox row. Cell takes the column
  // first; column 0 holds the captions.
  ASSERT_EQ(g.RowCount(), 1 + 2 + 1 + 1);
  EXPECT_EQ(g.Cell(0, 1), "Slots 1-10");
  EXPECT_EQ(g.Cell(0, 2), "Slots 11-20");
  EXPECT_EQ(g.Cell(0, 3), "Drives 1-3");
  EXPECT_EQ(g.Cell(0, 4), "MBoxs 1-2");
  EXPECT_EQ(g.Cell(1, 1), "001");
  EXPECT_EQ(g.Cell(2, 1), "002V");
  EXPECT_EQ(g.Cell(7, 1), "007M");
  EXPECT_EQ(g.Cell(10, 2), "020");
  EXPECT_EQ(g.Cell(2, 3), "02M");
  EXPECT_EQ(g.Cell(3, 3), "03V");
  EXPECT_EQ(g.Cell(4, 3), "") << "a row ends with its elements";
  EXPECT_EQ(g.Cell(2, 4), "02V");
  EXPECT_EQ(g.CellBackColor(2, 1), library::kVxoCell.back);
  EXPECT_EQ(g.CellBackColor(5, 1), library::kMoCell.back);
  EXPECT_EQ(g.CellBackColor(7, 1), library::kMoCell.back);
  EXPECT_EQ(g.CellBackColor(1, 1), library::kEmptyCell.back);
  EXPECT_EQ(g.CellBackColor(3, 3), library::kVxoCell.back);
  // Drive 1 is empty but has its exception set, so it gets the trouble colour and its text has no
  // letter.
  EXPECT_EQ(g.CellBackColor(1, 3), library::kDriveTroubleCell.back);
  EXPECT_EQ(g.Cell(1, 3), "01");
}

// The codes probe the edges: 0, 10, 110 and 115 offer the button, while 11, 105 and 116 do not.
TEST(MapForm, ReleaseMagazineFollowsTheModelCode) {
  for (const auto& [code, offered] : std::vector<std::pair<uint8_t, bool>>{
           {0, true}, {10, true}, {11, false}, {105, false}, {110, true}, {115, true},
           {116, false}}) {
    LibraryLab lab;
    lab.changer->modelCode = code;
    auto form = lab.Open();
    EXPECT_EQ(form->RelMagButton.Enabled(), offered) << int{code};
  }
}

// Answering Yes initialises the library once, with mode 0xC0. A library that never comes ready is
// polled 180 times, gives one kLibraryNotReady report and its map is never read.
TEST(MapForm, SlowInitialisationOnYesAndLibraryNeverReady) {
  {
    LibraryLab lab;
    lab.initAnswers = true;
    auto form = lab.Open();
    EXPECT_EQ(lab.changer->initModes, std::vector<uint8_t>{0xC0});
    EXPECT_EQ(form->StatusST.Text(), "Idle");
  }
  {
    LibraryLab lab;
    lab.changer->notReadyPolls = 1000;
    const uint64_t start = lab.f.clock.monotonicMs();
    auto form = lab.Open();
    EXPECT_EQ(lab.changer->Count(0x00), 180);
    EXPECT_EQ(Codes(*lab.state), std::vector<device::StatusCode>{app::kLibraryNotReady});
    EXPECT_EQ(lab.changer->Count(0xB8), 0);
    // 180 polls leave 179 gaps, each at least 500 ms on the lab clock.
    EXPECT_GE(lab.f.clock.monotonicMs() - start, 179u * 500u);
    EXPECT_TRUE(form->MoveSSButton.Enabled()) << "the move buttons come back in every case";
  }
}

// Slots 1 and 2 are full, so the picker's disc goes to slot 3 at 0x102. The picker itself is
// source 0x10, moved with transport 0 and without inversion. Afterwards the map is read again and
// shows the picker empty (media 0xFF).
TEST(MapForm, DiscInThePickerGoesToTheLowestEmptySlot) {
  LibraryLab lab;
  libtest::Fill(*lab.changer, 6, 2, 2, {{1, kVxo}, {2, kVxo}, {4, kMo}});
  lab.changer->At(kPicker, 0).full = true;
  lab.changer->At(kPicker, 0).media = kMo;
  auto form = lab.Open();
  ASSERT_EQ(lab.changer->moves.size(), 1u);
  EXPECT_EQ(lab.changer->moves[0].transport, 0);
  EXPECT_EQ(lab.changer->moves[0].source, 0x10);
  EXPECT_EQ(lab.changer->moves[0].destination, 0x102);
  EXPECT_FALSE(lab.changer->moves[0].invert);
  EXPECT_EQ(form->SlotsLine1ST.Text(), "001V,002V,003M,004M,");
  EXPECT_EQ(form->NumDiscsST.Text(), "4");
  EXPECT_EQ(form->MOSlotsST.Text(), "2");
  EXPECT_EQ(form->Map().pickers[0].media, 0xFF);

  // Every slot full: the picker cannot be emptied.
  LibraryLab full;
  libtest::Fill(*full.changer, 2, 2, 2, {{1, kVxo}, {2, kVxo}});
  full.changer->At(kPicker, 0).full = true;
  auto f2 = full.Open();
  EXPECT_TRUE(full.changer->moves.empty());
  // With no empty slot, no move is made and a kInvalidNumberOfDiscs report is given.
  EXPECT_EQ(Codes(*full.state), std::vector<device::StatusCode>{app::kInvalidNumberOfDiscs});
  EXPECT_EQ(f2->NumSlotsST.Text(), "2") << "the counters are shown after a failure too";
}

TEST(MapForm, OnlyTheFirst64FullSlotsAreListedButAllAreCounted) {
  LibraryLab lab;
  std::vector<std::pair<size_t, uint8_t>> full;
  for (size_t i = 1; i <= 70; ++i) full.emplace_back(i, kVxo);
  libtest::Fill(*lab.changer, 80, 2, 2, full);
  auto form = lab.Open();
  std::string line1, line4;
  for (int i = 1; i <= 16; ++i) line1 += platform::Format("%03dV,", i);
  for (int i = 49; i <= 64; ++i) line4 += platform::Format("%03dV,", i);
  EXPECT_EQ(form->SlotsLine1ST.Text(), line1);
  EXPECT_EQ(form->SlotsLine4ST.Text(), line4);
  EXPECT_EQ(form->NumDiscsST.Text(), "70");
  EXPECT_EQ(form->FullSlotsST.Text(), "70");
}

// A list that gets shorter leaves no slot on a line it no longer reaches.
TEST(MapForm, SlotLinesFollowAShorterList) {
  LibraryLab lab;
  std::vector<std::pair<size_t, uint8_t>> full;
  for (size_t i = 1; i <= 17; ++i) full.emplace_back(i, kMo);
  libtest::Fill(*lab.changer, 20, 2, 2, full);
  auto form = lab.Open();
  EXPECT_EQ(form->SlotsLine2ST.Text(), "017M,");
  form->SrcSlotEdit.SetText("17");
  form->MoveSMButton.Click();
  EXPECT_EQ(form->SlotsLine2ST.Text(), "  ");
  EXPECT_EQ(form->MBoxListST.Text(), "01M,");
  EXPECT_EQ(form->NumDiscsST.Text(), "17");
}

TEST(MapForm, MoreSlotsThanTheMapHoldsAreLeftOutAndSaidSo) {
  LibraryLab lab;
  // 640 slots with a disc only in the last one; ignoreCount makes the changer send every
  // descriptor, including the extra one at 0x900, so 641 are answered.
  libtest::Fill(*lab.changer, 640, 2, 2, {{640, kVxo}});
  // The library answers more descriptors than asked for.
  lab.changer->elements[kSlot].push_back(libtest::MakeElement(0x900));
  lab.changer->ignoreCount = true;
  auto form = lab.Open();
  // The map keeps 638 slots, so slot 640 and its disc are not counted, and the status names both
  // numbers.
  EXPECT_EQ(form->NumSlotsST.Text(), "638");
  EXPECT_EQ(form->NumDiscsST.Text(), "0") << "slot 640 is beyond the map";
  EXPECT_EQ(form->StatusST.Text(), "Map shows 638 of 641 Slots");
}

// With four drives the units spinners stop at 4, and stepping up from 4 wraps to 0, which the edit
// shows as 00.
TEST(MapForm, FewerThanNineDrivesLimitTheUnitsSpinners) {
  LibraryLab lab(4);
  auto form = lab.Open();
  EXPECT_EQ(form->SrcDrive1UD.Max(), 4);
  EXPECT_EQ(form->DstDrive1UD.Max(), 4);
  form->SrcDrive1UD.SetPosition(4);
  EXPECT_TRUE(form->SrcDrive1UD.UserStep(1));
  EXPECT_EQ(form->SrcDrive1UD.Position(), 0) << "wraps within the drives";
  EXPECT_EQ(form->SrcDriveEdit.Text(), "00");
}

// Each spinner rewrites one digit of its edit. Setting the tens of 123 to 6 gives 163, the
// hundreds wrap from 9 to 0, the drive tens stop at 1, and two steps down on the mailbox end at 9.
TEST(MapForm, SpinnersReplaceOneDigit) {
  LibraryLab lab;
  auto form = lab.Open();
  form->SrcSlotEdit.SetText("123");
  form->SrcSlot10UD.SetPosition(6);
  form->SrcSlot10UD.OnClick();
  EXPECT_EQ(form->SrcSlotEdit.Text(), "163");
  form->DstSlot100UD.SetPosition(9);
  EXPECT_TRUE(form->DstSlot100UD.UserStep(1));
  EXPECT_EQ(form->DstSlotEdit.Text(), "001") << "9 wraps to 0";
  form->DstDriveEdit.SetText("1");
  EXPECT_TRUE(form->DstDrive10UD.UserStep(1));
  EXPECT_EQ(form->DstDriveEdit.Text(), "11");
  EXPECT_TRUE(form->DstDrive10UD.UserStep(1));
  EXPECT_EQ(form->DstDrive10UD.Position(), 1) << "the tens do not wrap";
  EXPECT_TRUE(form->SrcMBoxUD.UserStep(-2));
  EXPECT_EQ(form->SrcMBoxEdit.Text(), "9");
}

// Refusals name the typed number and move nothing.
TEST(MapForm, BadElementNumbersAreRefused) {
  // Two drives, 20 slots, slot 1 VXO and slot 20 MO, drive 1 full and mailbox 1 full; each case
  // breaks exactly one of these limits.
  LibraryLab lab(2);
  libtest::Fill(*lab.changer, 20, 2, 2, {{1, kVxo}, {20, kMo}});
  lab.changer->At(kDrive, 0).full = true;
  lab.changer->At(kDrive, 0).media = kVxo;
  lab.changer->At(kIe, 0).full = true;
  auto form = lab.Open();
  struct Case {
    ElementKind src, dst;
    std::string srcText, dstText, caption, text;
  };
  const std::vector<Case> cases = {
      {ElementKind::Slot, ElementKind::Slot, "21", "5", "Source Address Error = NO MOVE",
       "Slot Number to Great = 21"},
      {ElementKind::Slot, ElementKind::Slot, "3", "5", "Source Address Error = NO MOVE",
       "Slot Empty = 3"},
      {ElementKind::Slot, ElementKind::Slot, "0", "20", "Destination Address Error = NO MOVE",
       "Destination Slot Full = 20"},
      {ElementKind::Drive, ElementKind::Slot, "3", "5", "Source Address Error = NO MOVE",
       "Drive Number to Great = 3"},
      {ElementKind::Drive, ElementKind::Slot, "13", "5", "Source Address Error = NO MOVE",
       "Drive Number to Great = 13"},
      {ElementKind::Drive, ElementKind::Slot, "2", "5", "Source Address Error = NO MOVE",
       "Drive Empty = 2"},
      {ElementKind::Slot, ElementKind::Drive, "1", "01", "Destination Address Error = NO MOVE",
       "Drive Full = 1"},
      {ElementKind::IePort, ElementKind::Slot, "3", "5", "Source Address Error = NO MOVE",
       "MailBox Number to Great = 3"},
      {ElementKind::IePort, ElementKind::Slot, "2", "5", "Source Address Error = NO MOVE",
       "MailBox Slot Empty = 2"},
      {ElementKind::Slot, ElementKind::IePort, "1", "1", "Destination Address Error = NO MOVE",
       "MailBox Slot Full = 1"},
      {ElementKind::Slot, ElementKind::Slot, "x1", "5", app::kAppTitle,
       "'x1' is not a valid integer value"},
  };
  auto field = [&](ElementKind k, bool src) -> ui::Control& {
    if (k == ElementKind::Slot) return src ? form->SrcSlotEdit : form->DstSlotEdit;
    if (k == ElementKind::Drive) return src ? form->SrcDriveEdit : form->DstDriveEdit;
    return src ? form->SrcMBoxEdit : form->DstMBoxEdit;
  };
  for (const Case& c : cases) {
    // Captions repeat from case to case, so the boxes are counted before each move and exactly one
    // new box is expected.
    const size_t before = lab.Boxes(c.caption).size();
    field(c.src, true).SetText(c.srcText);
    field(c.dst, false).SetText(c.dstText);
    // MoveElement is called with both kinds, so every pairing can be tested without its own
    // button.
    form->MoveElement(c.src, c.dst);
    const std::vector<std::string> boxes = lab.Boxes(c.caption);
    ASSERT_EQ(boxes.size(), before + 1) << c.text;
    EXPECT_EQ(boxes.back(), c.text);
  }
  EXPECT_TRUE(lab.changer->moves.empty());
  // No refusal reaches the changer or the reports.
  EXPECT_TRUE(lab.state->Reports().empty());
}

TEST(MapForm, ZeroAddressesTheFirstElementAndFlipSetsInvert) {
  LibraryLab lab;
  libtest::Fill(*lab.changer, 20, 2, 2, {{1, kVxo}});
  auto form = lab.Open();
  // Leading spaces and zeros are accepted, and 0 means slot 1 (0x100); 010 is slot 10 at 0x109.
  form->SrcSlotEdit.SetText("  000");
  form->DstSlotEdit.SetText("010");
  form->FlipCB.SetChecked(true);
  form->MoveSSButton.Click();
  ASSERT_EQ(lab.changer->moves.size(), 1u);
  EXPECT_EQ(lab.changer->moves[0].source, 0x100);
  EXPECT_EQ(lab.changer->moves[0].destination, 0x109);
  EXPECT_TRUE(lab.changer->moves[0].invert);
  EXPECT_EQ(form->SlotsLine1ST.Text(), "010V,") << "the map is read again after the move";
  // Slot index 9 is slot 10, and after the read it carries the invert flag of the flipped move.
  EXPECT_TRUE(form->Map().slots[9].invert);
  EXPECT_EQ(form->StatusST.Text(), "Idle");
}

TEST(MapForm, MoveIntoADriveWaitsForItUnlessNoWait) {
  LibraryLab lab;
  libtest::Fill(*lab.changer, 20, 2, 2, {{1, kVxo}, {2, kVxo}});
  auto form = lab.Open();
  // No wait: the map is read at once, the drive is never asked.
  form->NoWaitCB.SetChecked(true);
  form->DstDriveEdit.SetText("1");
  form->MoveSDButton.Click();
  EXPECT_EQ(lab.drives[0]->turs, 0);
  EXPECT_EQ(form->DriveListST.Text(), "01V,");

  // Waiting: polled until ready.
  form->NoWaitCB.SetChecked(false);
  // Three not-ready answers and then ready add up to four polls.
  lab.drives[1]->notReadyPolls = 3;
  form->SrcSlotEdit.SetText("2");
  form->DstDriveEdit.SetText("2");
  form->MoveSDButton.Click();
  EXPECT_EQ(lab.drives[1]->turs, 4);
  EXPECT_EQ(form->DriveListST.Text(), "01V,02V,");
  EXPECT_TRUE(lab.state->Reports().empty());

  // Never ready within 180 polls.
  form->SrcDriveEdit.SetText("1");
  form->DstSlotEdit.SetText("5");
  form->MoveDSButton.Click();
  // Set after the move out of drive 1, so only the move into drive 1 meets the drive that never
  // comes ready.
  lab.drives[0]->notReadyPolls = 1000;
  form->SrcSlotEdit.SetText("5");
  form->DstDriveEdit.SetText("1");
  const uint64_t start = lab.f.clock.monotonicMs();
  form->MoveSDButton.Click();
  EXPECT_GE(lab.f.clock.monotonicMs() - start, 179u * 500u);
  EXPECT_EQ(Codes(*lab.state), std::vector<device::StatusCode>{app::kLibraryNotReady});
  EXPECT_EQ(form->StatusST.Text(), "Idle");
  // Even after the failed wait, the status is Idle and the button is enabled again.
  EXPECT_TRUE(form->MoveSDButton.Enabled());
}

// A cleaning disc never makes a drive ready: once the drive tells the
// cleaning is done, the wait ends and its answer is reported with its sense;
// a drive still cleaning after 180 polls is a library that did not come ready.
TEST(MapForm, ADriveThatFinishedACleaningIsReportedWithItsAnswer) {
  struct Case {
    Sense answer;
    int turs;
    device::StatusCode code;
    std::string message;
  };
  // A separate lab only supplies the expected message text for kCheckCondition.
  LibraryLab texts;
  for (const Case& c :
       {Case{{0x02, 0x40, 0x86}, 1, app::kCheckCondition,
             app::StatusTextOf(*texts.state, app::kCheckCondition)},
        Case{{0x02, 0x30, 0x03}, 180, app::kLibraryNotReady, "Library did not come Ready"}}) {
    LibraryLab lab;
    libtest::Fill(*lab.changer, 20, 2, 2, {{1, kVxo}});
    auto form = lab.Open();
    lab.drives[0]->failure = c.answer;
    form->DstDriveEdit.SetText("1");
    form->MoveSDButton.Click();
    SCOPED_TRACE(platform::Format("%02X/%02X", c.answer.asc, c.answer.ascq));
    EXPECT_EQ(lab.changer->moves.size(), 1u);
    EXPECT_EQ(lab.drives[0]->turs, c.turs);
    const std::vector<app::ReportRecord> reports = lab.state->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, c.code);
    EXPECT_EQ(reports[0].message, c.message);
    if (c.code == app::kCheckCondition) {
      // Fixed-format sense: the key is the low nibble of byte 2, and ASC and ASCQ are bytes 12 and
      // 13.
      const device::SenseBuffer sense = lab.state->DisplayedSense();
      EXPECT_EQ(sense[2] & 0x0F, 0x02);
      EXPECT_EQ(sense[12], 0x40);
      EXPECT_EQ(sense[13], 0x86);
    }
  }
}

TEST(MapForm, SourceDriveThatFailsForAnotherReasonStopsTheMove) {
  LibraryLab lab;
  libtest::Fill(*lab.changer, 20, 2, 2);
  lab.changer->At(kDrive, 0).full = true;
  lab.changer->At(kDrive, 0).media = kVxo;
  auto form = lab.Open();
  // NOT READY (no disc spinning) lets the move go on.
  lab.drives[0]->failure = Sense{0x02, 0x3A, 0x00};
  form->MoveDSButton.Click();
  EXPECT_EQ(lab.changer->moves.size(), 1u);
  EXPECT_EQ(lab.drives[0]->turs, 2);
  // Any other sense key stops it.
  form->DstSlotEdit.SetText("1");
  form->SrcSlotEdit.SetText("1");
  form->DstDriveEdit.SetText("2");
  form->NoWaitCB.SetChecked(true);
  form->MoveSDButton.Click();
  lab.drives[1]->failure = Sense{0x04, 0x44, 0x00};
  form->SrcDriveEdit.SetText("2");
  form->DstSlotEdit.SetText("3");
  form->MoveDSButton.Click();
  // The refused move out of drive 2 adds nothing, so the count stays at the two earlier moves.
  EXPECT_EQ(lab.changer->moves.size(), 2u);
  EXPECT_EQ(Codes(*lab.state), std::vector<device::StatusCode>{app::kCheckCondition});
  EXPECT_EQ(lab.state->senseBuffer[2] & 0x0F, 0x04);
}

// What the changer answers to MOVE MEDIUM reaches the operator as the
// command's code with its sense; RECOVERED ERROR is a good move.
TEST(MapForm, MoveErrorsOfTheChangerAreReported) {
  struct Case {
    Sense sense;
    bool moved;
  };
  // The three answers with key 5 leave the disc in slot 1; the one with key 1 moves it to slot 4
  // with no report.
  for (const Case& c : {Case{{0x05, 0x3B, 0x0E}, false}, Case{{0x05, 0x3B, 0x0D}, false},
                        Case{{0x05, 0x21, 0x01}, false}, Case{{0x01, 0x17, 0x01}, true}}) {
    LibraryLab lab;
    libtest::Fill(*lab.changer, 20, 2, 2, {{1, kVxo}});
    auto form = lab.Open();
    lab.changer->nextMoveSense = c.sense;
    form->DstSlotEdit.SetText("4");
    form->MoveSSButton.Click();
    SCOPED_TRACE(platform::Format("%02X/%02X/%02X", c.sense.key, c.sense.asc, c.sense.ascq));
    EXPECT_EQ(form->SlotsLine1ST.Text(), c.moved ? "004V," : "001V,");
    // The status returns to Idle whether or not the move went through.
    EXPECT_EQ(form->StatusST.Text(), "Idle");
    if (c.moved) {
      EXPECT_TRUE(lab.state->Reports().empty());
      continue;
    }
    const std::vector<app::ReportRecord> reports = lab.state->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, app::kCheckCondition);
    EXPECT_EQ(reports[0].message, app::StatusTextOf(*lab.state, app::kCheckCondition));
    const device::SenseBuffer sense = lab.state->DisplayedSense();
    EXPECT_EQ(sense[2] & 0x0F, c.sense.key);
    EXPECT_EQ(sense[12], c.sense.asc);
    EXPECT_EQ(sense[13], c.sense.ascq);
  }
}

TEST(MapForm, FailedElementReadsNameTheirElementType) {
  // Each element type is read on its own, and readSenseType picks the one whose read fails; the
  // status names that type.
  for (const auto& [type, text] : std::vector<std::pair<uint8_t, std::string>>{
           {kSlot, "Slot RdElmStatus Failed"}, {kPicker, "Robot RdElmStatus Failed"},
           {kDrive, "Drv RdElmStatus Failed"}, {kIe, "I/O Port RdElmStatus Failed"}}) {
    LibraryLab lab;
    auto form = lab.Open();
    lab.changer->readSense = Sense{0x04, 0x15, 0x01};
    lab.changer->readSenseType = type;
    EXPECT_EQ(form->ReadElementMap(), app::kCheckCondition);
    EXPECT_EQ(form->StatusST.Text(), text);
  }
}

// A reply cut short: only the descriptors received whole are used.
TEST(MapForm, ACutReplyGivesOnlyTheWholeDescriptors) {
  LibraryLab lab;
  libtest::Fill(*lab.changer, 20, 2, 2, {{1, kVxo}, {3, kVxo}, {4, kMo}});
  // A 16-byte header, three 16-byte descriptors and 5 bytes of the fourth give slots 1 to 3; slots
  // 1 and 3 have discs.
  lab.changer->replyLimit = 16 + 3 * 16 + 5;  // three whole descriptors and a piece
  auto form = lab.Open();
  EXPECT_EQ(form->NumSlotsST.Text(), "3");
  EXPECT_EQ(form->SlotsLine1ST.Text(), "001V,003V,");
}

// Decodes replies built by ElementReply with and without volume tags: descriptor 1 is slot 2, at
// 0x101, with its source address 0x102 and its invert flag. Without tags, its tag field reads
// empty.
TEST(ElementStatusReply, WithAndWithoutVolumeTagsAndCutAtShortAllocations) {
  libtest::TestChanger c;
  libtest::Fill(c, 3, 0, 0, {{2, kVxo}});
  c.At(kSlot, 1).barcode = "VX000123";
  c.At(kSlot, 1).sourceValid = true;
  c.At(kSlot, 1).source = 0x102;
  c.At(kSlot, 1).invert = true;
  for (bool tags : {false, true}) {
    const std::vector<uint8_t> r = c.ElementReply(kSlot, tags, 638);
    const commands::ElementStatusPage page = commands::DecodeElementStatus(r.data(), r.size(), tags);
    ASSERT_EQ(page.descriptors.size(), 3u);
    const commands::ElementDescriptor& d = page.descriptors[1];
    EXPECT_EQ(d.address, 0x101);
    EXPECT_TRUE(d.full);
    EXPECT_EQ(d.mediaType, kVxo);
    EXPECT_TRUE(d.sourceValid);
    EXPECT_TRUE(d.invert);
    EXPECT_EQ(d.sourceAddress, 0x102);
    EXPECT_EQ(d.volumeTag.view().substr(0, 8), tags ? "VX000123" : "");
    // Cut inside the last descriptor, inside the first, inside the header.
    const size_t length = tags ? 52 : 16;
    for (const auto& [cut, whole] : std::vector<std::pair<size_t, size_t>>{
             {16 + 2 * length + 1, 2}, {16 + length - 1, 0}, {10, 0}, {0, 0}}) {
      const commands::ElementStatusPage p = commands::DecodeElementStatus(r.data(), cut, tags);
      EXPECT_EQ(p.descriptors.size(), whole) << cut;
    }
  }
}

// Once volume tags are turned on, the map is read again and slot 3 carries its barcode.
TEST(MapForm, VolumeTagsGiveTheBarcodes) {
  LibraryLab lab;
  libtest::Fill(*lab.changer, 4, 2, 2, {{3, kMo}});
  lab.changer->At(kSlot, 2).barcode = "MO000777";
  auto form = lab.Open();
  form->SetReadVolumeTags(true);
  ASSERT_EQ(form->ReadElementMap(), 0);
  EXPECT_EQ(form->Map().slots[2].barcode.value_or("?"), "MO000777");
  // An empty slot's barcode still has a value, the empty string, so the ? fallback is never used.
  EXPECT_EQ(form->Map().slots[0].barcode.value_or("?"), "");
  EXPECT_EQ(form->SlotsLine1ST.Text(), "003M,");
}

// VXO discs go to the lowest slots and the others to the highest; drives and mailboxes are
// emptied. Two V discs end up in slots 1 and 2, and three M discs in slots 6 to 8.
TEST(MapForm, SortPutsVxoLowAndOthersHigh) {
  LibraryLab lab;
  libtest::Fill(*lab.changer, 8, 2, 2, {{2, kMo}, {5, kVxo}, {6, kMo}});
  lab.changer->At(kIe, 0).full = true;
  lab.changer->At(kIe, 0).media = kVxo;
  lab.changer->At(kDrive, 1).full = true;
  lab.changer->At(kDrive, 1).media = kMo;
  auto form = lab.Open();
  form->SortButton.Click();
  EXPECT_EQ(form->StatusST.Text(), "Sort Complete");
  EXPECT_EQ(form->SlotsLine1ST.Text(), "001V,002V,006M,007M,008M,");
  EXPECT_EQ(form->DriveListST.Text(), "");
  EXPECT_EQ(form->MBoxListST.Text(), "");
  EXPECT_TRUE(lab.state->Reports().empty());

  // Already sorted: no slot moves.
  const size_t moves = lab.changer->moves.size();
  // A second sort of the same map moves nothing and reports the same status.
  form->SortButton.Click();
  EXPECT_EQ(lab.changer->moves.size(), moves);
  EXPECT_EQ(form->StatusST.Text(), "Sort Complete");
}

TEST(MapForm, SortWithNoEmptySlotSkipsTheDiscAndSaysSo) {
  LibraryLab lab;
  // Both slots are full, so the disc in drive 1 has nowhere to go: nothing moves and the status
  // counts that one disc.
  libtest::Fill(*lab.changer, 2, 2, 2, {{1, kMo}, {2, kVxo}});
  lab.changer->At(kDrive, 0).full = true;
  lab.changer->At(kDrive, 0).media = kVxo;
  auto form = lab.Open();
  form->SortButton.Click();
  EXPECT_TRUE(lab.changer->moves.empty());
  EXPECT_EQ(form->StatusST.Text(), "Sort Complete, No Empty Slot for 1 Discs");
  EXPECT_EQ(form->DriveListST.Text(), "01V,");
}

// The first move of the slot phase fails. The slot phase stops there, the sort goes on to
// unloading the drives, the map is not read again and no report is given.
TEST(MapForm, AFailedSortMoveEndsItsPhaseAndKeepsTheMap) {
  LibraryLab lab;
  libtest::Fill(*lab.changer, 8, 2, 2, {{5, kVxo}, {6, kVxo}});
  auto form = lab.Open();
  const int reads = lab.changer->Count(0xB8);
  lab.changer->nextMoveSense = Sense{0x04, 0x15, 0x01};
  form->SortButton.Click();
  EXPECT_EQ(lab.changer->moves.size(), 1u) << "the slot phase ends at its failure";
  EXPECT_EQ(form->StatusST.Text(), "Unloading Disc Drives");
  EXPECT_EQ(lab.changer->Count(0xB8), reads) << "the map is not read again";
  EXPECT_TRUE(lab.state->Reports().empty()) << "the sort reports only through its texts";
}

TEST(MapForm, DoorAndMagazine) {
  LibraryLab lab;
  auto form = lab.Open();
  const int turs = lab.changer->Count(0x00);
  form->OpenButton.Click();
  form->RelMagButton.Click();
  // Opening the door and releasing the magazine add four 0x00 commands, one 0x0C and one 0xC3.
  EXPECT_EQ(lab.changer->Count(0x00), turs + 4);
  EXPECT_EQ(lab.changer->Count(0x0C), 1);
  EXPECT_EQ(lab.changer->Count(0xC3), 1);
  // A door that does not open is reported; a library without the command
  // (ILLEGAL REQUEST) is not.
  lab.changer->doorSense = Sense{0x05, 0x20, 0x00};
  form->OpenButton.Click();
  EXPECT_TRUE(lab.state->Reports().empty());
  lab.changer->doorSense = Sense{0x04, 0x15, 0x01};
  form->OpenButton.Click();
  EXPECT_EQ(form->StatusST.Text(), "Open Door Failed");
  EXPECT_EQ(Codes(*lab.state), std::vector<device::StatusCode>{app::kCheckCondition});
  lab.changer->doorSense.reset();
  // The number of 0x0C commands is noted here, so the close below is counted from this point.
  const int doors = lab.changer->Count(0x0C);

  // Close: ILLEGAL REQUEST counts as closed; then the map is read again.
  lab.changer->doorSense = Sense{0x05, 0x24, 0x00};
  const int reads = lab.changer->Count(0xB8);
  form->CloseButton.Click();
  EXPECT_EQ(lab.changer->Count(0x0C), doors + 2) << "tried twice";
  // After the close, the map is read again with four 0xB8 commands.
  EXPECT_EQ(lab.changer->Count(0xB8), reads + 4);
  EXPECT_EQ(lab.state->Reports().size(), 1u) << "only the open door's";

  lab.changer->doorSense = Sense{0x04, 0x15, 0x01};
  form->CloseButton.Click();
  EXPECT_EQ(form->StatusST.Text(), "Close Door Failed");
  EXPECT_EQ(Codes(*lab.state),
            (std::vector<device::StatusCode>{app::kCheckCondition, app::kCheckCondition}));

  lab.changer->doorSense.reset();
  // With four not-ready polls, the close shows Library Not Ready, and its report is a third
  // kCheckCondition rather than kLibraryNotReady.
  lab.changer->notReadyPolls = 4;  // the first one and all three after the door
  form->CloseButton.Click();
  EXPECT_EQ(form->StatusST.Text(), "Library Not Ready");
  EXPECT_EQ(Codes(*lab.state), (std::vector<device::StatusCode>{
                                   app::kCheckCondition, app::kCheckCondition,
                                   app::kCheckCondition}));
}

// The menu commands run without the dialog. Initialize uses mode 0x00 and recalibration sends one
// 0x01 command; each ends with a box under the Library Status caption, and the two together send
// four 0x00 commands.
TEST(LibraryMenu, InitializeAndRecalibrate) {
  LibraryLab lab;
  EXPECT_TRUE(lab.state->RunMenuCommand("InitializeLibrary1"));
  EXPECT_EQ(lab.changer->initModes, std::vector<uint8_t>{0x00});
  EXPECT_EQ(lab.Boxes("Library Status"), std::vector<std::string>{"Initialization Complete"});
  EXPECT_TRUE(lab.state->RunMenuCommand("ReCalLibrary1"));
  EXPECT_EQ(lab.changer->Count(0x01), 1);
  EXPECT_EQ(lab.Boxes("Library Status"),
            (std::vector<std::string>{"Initialization Complete", "Calibration Complete."}));
  EXPECT_EQ(lab.changer->Count(0x00), 4);
}

}  // namespace

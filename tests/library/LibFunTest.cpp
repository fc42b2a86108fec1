// The library functional test on the simulated libraries of the built-in lab
// and of small test labs: the opening discovery, the set-up with discs left
// in pickers and drives, the sequences and the summary.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivetests/DriveTestLab.h"
#include "library/ElementMap.h"
#include "library/LibFunForm.h"
#include "library/LibFunTest.h"
#include "library/Library.h"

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
    if (lab) library::RegisterLibraryDialogs(State());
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
  // No basic performance, the exercise, the barcode is right.
  t.Answer("confirm", {false, true, true});
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->StatusST.Text(), "Test Passed") << t.Log(*form);
  EXPECT_EQ(form->StatGrid.BackColor(), ui::kGreen);
  const std::string log = t.Log(*form);
  EXPECT_NE(log.find("\r\n***  Library Functional Test  ***"), std::string::npos) << log;
  EXPECT_NE(log.find("  Functional Test Passed"), std::string::npos) << log;
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0}));
  // Every disc is back, and the last test disc waits at the IE port.
  std::vector<std::string> after = Holdings(t.State());
  EXPECT_EQ(after.size(), before.size() + 1) << log;
  for (const std::string& tag : before)
    EXPECT_NE(std::find(after.begin(), after.end(), tag), after.end()) << tag;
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

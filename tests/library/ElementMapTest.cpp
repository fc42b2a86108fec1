// The library model without a dialog, on a simulated H-series library: the
// map and its counts, the empty slot searches, moves with invert and the
// recovered move, the disc left in a picker, a refused or cut element status
// reply, and the sort's texts in order.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/StatusMessages.h"
#include "commands/ChangerCommandSet.h"
#include "library/ElementMap.h"
#include "sim/Lab.h"
#include "sim/Library.h"

namespace {

using library::MapStage;

constexpr uint16_t kSlot1 = sim::kFirstSlotAddress;
constexpr uint16_t kPicker1 = sim::kFirstPickerAddress;

// Port 0: a VXO drive on 1 and the library on 6 with 12 slots, 2 pickers and
// 2 IE ports; VXO discs in slots 2 and 12, an MO disc in slot 3 and in IE
// port 1. `faults` goes into the library's description.
std::string LabText(const std::string& faults = "{}") {
  return R"json({"ports": [{"devices": [
    {"target": 1, "kind": "vxo", "powerOnAttention": false},
    {"target": 6, "kind": "h-library", "slots": 12, "pickers": 2, "iePorts": 2,
     "powerOnAttention": false, "timing": {"commandOverheadUs": 0},
     "modePages": {"reportRecovered": true}, "faults": )json" +
         faults + R"json(,
     "drives": [{"port": 0, "target": 1}],
     "discs": [
       {"slot": 2, "disc": {"kind": "WO", "serial": "0000000e02", "barcode": "VXE002A"}},
       {"slot": 3, "disc": {"kind": "MO", "serial": "0000000e03"}},
       {"slot": 12, "disc": {"kind": "WO", "serial": "0000000e12"}},
       {"iePort": 1, "disc": {"kind": "MO", "serial": "0000000e21"}}]}]}]})json";
}

// What the model told, in order.
struct Told final : library::MapObserver {
  std::vector<std::string> texts;
  uint64_t waitedMs = 0;
  void Status(const std::string& text) override { texts.push_back(text); }
  bool Wait(uint64_t ms) override {
    waitedMs += ms;
    return true;
  }
};

struct ModelLab {
  explicit ModelLab(const std::string& faults = "{}") {
    sim::LabOptions options;
    options.labText = LabText(faults);
    sim::LabOpening opened = sim::Lab::Open(f.clock, options);
    EXPECT_TRUE(opened.lab) << opened.error;
    if (!opened.lab) return;
    lab = std::move(opened.lab);
    library = std::dynamic_pointer_cast<sim::Library>(lab->DeviceAt(0, 6));
    f.Start(apptest::kNoAspi, &lab->Host());
    f.state->SetSelectedDevice({0, 6, 0});
    model = std::make_unique<library::LibraryModel>(*f.state);
  }
  std::string SerialAt(uint16_t address) const {
    auto disc = library->DiscAt(address);
    return disc ? disc->SerialText() : "(none)";
  }

  apptest::AppFixture f;
  std::unique_ptr<sim::Lab> lab;
  std::shared_ptr<sim::Library> library;
  std::unique_ptr<library::LibraryModel> model;
  Told told;
};

TEST(LibraryModel, ReadsTheMapWithItsCountsAndEmptySlots) {
  ModelLab m;
  ASSERT_TRUE(m.model);
  const library::MapRead read = m.model->ReadMap(m.told);
  EXPECT_EQ(read.code, 0);
  EXPECT_EQ(read.stage, MapStage::Complete);
  EXPECT_TRUE(m.told.texts.empty());
  const library::ElementMap& map = m.model->Map();
  EXPECT_EQ(map.numSlots, 12);
  EXPECT_EQ(map.numPickers, 2);
  EXPECT_EQ(map.numIePorts, 2);
  EXPECT_EQ(map.numDrives, 1);
  EXPECT_EQ(map.discs, 4);
  EXPECT_EQ(map.moDiscs, 2);
  EXPECT_TRUE(map.slots[1].Full());
  EXPECT_EQ(map.slots[1].media, 1);
  EXPECT_EQ(map.drives[0].scsiId, 1);
  EXPECT_EQ(map.drives[0].hostAdapter, 0);
  EXPECT_EQ(m.model->LowestEmptySlot(), 0);
  EXPECT_EQ(m.model->HighestEmptySlot(), 10) << "slot 12 is full";

  const std::vector<library::ListedElement> listed = m.model->Elements();
  ASSERT_EQ(listed.size(), 2u + 12 + 2 + 1);
  EXPECT_EQ(listed[0].type, "picker");
  EXPECT_EQ(listed[3].type, "slot");
  EXPECT_EQ(listed[3].address, kSlot1 + 1);
  EXPECT_FALSE(listed[3].barcode.has_value());
  EXPECT_EQ(listed[14].type, "ie");
  EXPECT_EQ(listed[16].type, "drive");

  m.model->SetVolumeTags(true);
  ASSERT_EQ(m.model->ReadMap(m.told).code, 0);
  EXPECT_EQ(m.model->Map().slots[1].barcode.value_or("?"), "VXE002A");
  EXPECT_EQ(m.model->Map().slots[0].barcode.value_or("?"), "");
}

// A move turns the disc over when asked; RECOVERED ERROR is a done move the
// caller can count; a refused move keeps its code.
TEST(LibraryModel, MovesWithInvertAndCountsARecoveredMoveAsDone) {
  ModelLab m(R"({"recoveredMoves": [2]})");
  ASSERT_TRUE(m.model);
  library::MoveResult r = m.model->Move(kSlot1 + 1, kSlot1 + 4, true);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.recovered);
  ASSERT_EQ(m.model->ReadMap(m.told).code, 0);
  const library::MapElement& moved = m.model->Map().slots[4];
  EXPECT_TRUE(moved.Full());
  EXPECT_TRUE(moved.invert);
  EXPECT_TRUE(moved.sourceValid);
  EXPECT_EQ(moved.source, kSlot1 + 1);
  EXPECT_EQ(m.library->DiscAt(kSlot1 + 4)->Side(), 1);

  r = m.model->Move(kSlot1 + 4, kSlot1 + 5, false);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.recovered);
  EXPECT_FALSE(m.library->DiscAt(kSlot1 + 4));
  EXPECT_TRUE(m.library->DiscAt(kSlot1 + 5)) << "the recovered move was done";

  r = m.model->Move(kSlot1, kSlot1 + 6, false);  // slot 1 is empty
  EXPECT_EQ(r.code, app::kCheckCondition);
  EXPECT_FALSE(r.recovered);
}

TEST(LibraryModel, ADiscLeftInAPickerGoesToTheLowestEmptySlot) {
  ModelLab m;
  ASSERT_TRUE(m.model);
  app::AppState& s = *m.f.state;
  ASSERT_EQ(s.ChangerSet().MoveMedium(0, 6, 0, kPicker1, kSlot1 + 2, kPicker1, false, s.Sense()),
            0);
  ASSERT_EQ(m.model->ReadMap(m.told).code, 0);
  EXPECT_EQ(m.SerialAt(kSlot1), "0000000e03");
  const library::ElementMap& map = m.model->Map();
  EXPECT_TRUE(map.slots[0].Full());
  EXPECT_EQ(map.slots[0].media, 0);
  EXPECT_EQ(map.pickers[0].media, 0xFF);
  EXPECT_EQ(map.discs, 4);
  EXPECT_EQ(map.moDiscs, 2);
}

// The label and the source travel with the disc the map takes out of a
// picker: the slot lists them, the emptied picker lists neither.
TEST(LibraryModel, ADiscTakenOutOfAPickerKeepsItsBarcodeAndSource) {
  ModelLab m;
  ASSERT_TRUE(m.model);
  app::AppState& s = *m.f.state;
  ASSERT_EQ(s.ChangerSet().MoveMedium(0, 6, 0, 0, kSlot1 + 1, kPicker1 + 1, false, s.Sense()),
            0);
  m.model->SetVolumeTags(true);
  ASSERT_EQ(m.model->ReadMap(m.told).code, 0);
  ASSERT_EQ(m.SerialAt(kSlot1), "0000000e02");
  const std::vector<library::ListedElement> listed = m.model->Elements();
  const library::ListedElement& picker = listed[1];
  const library::ListedElement& slot = listed[2];
  EXPECT_EQ(picker.address, kPicker1 + 1);
  EXPECT_FALSE(picker.full);
  EXPECT_EQ(picker.barcode.value_or("?"), "");
  EXPECT_FALSE(picker.sourceValid);
  EXPECT_FALSE(picker.invert);
  EXPECT_EQ(slot.address, kSlot1);
  EXPECT_TRUE(slot.full);
  EXPECT_TRUE(slot.sourceValid);
  EXPECT_EQ(slot.source, kSlot1 + 1);
  EXPECT_FALSE(slot.invert);
  EXPECT_EQ(slot.barcode.value_or("?"), "VXE002A");

  // Read again, the library tells the same.
  std::vector<library::MapElement> again;
  std::vector<uint8_t> buffer(4096);
  ASSERT_EQ(m.model->ReadElements(commands::kElementSlot, 1, buffer.data(),
                                  static_cast<uint32_t>(buffer.size()), again),
            0);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].source, slot.source);
  EXPECT_EQ(again[0].invert, slot.invert);
  EXPECT_EQ(again[0].barcode, slot.barcode);
}

TEST(LibraryModel, ARefusedOrCutElementStatusReply) {
  // Another initiator holds the library: the slots cannot be read.
  ModelLab reserved(R"({"reservedBy": 3})");
  ASSERT_TRUE(reserved.model);
  const library::MapRead read = reserved.model->ReadMap(reserved.told);
  EXPECT_EQ(read.code, device::kReservationConflict);
  EXPECT_EQ(read.stage, MapStage::Started);
  EXPECT_EQ(reserved.told.texts, std::vector<std::string>{"Slot RdElmStatus Failed"});
  EXPECT_EQ(reserved.model->Map().numSlots, 0);

  // A buffer that holds three descriptors and a piece: the three.
  ModelLab m;
  ASSERT_TRUE(m.model);
  std::vector<uint8_t> buffer(16 + 3 * 16 + 5);
  std::vector<library::MapElement> got;
  ASSERT_EQ(m.model->ReadElements(commands::kElementSlot, 638, buffer.data(),
                                  static_cast<uint32_t>(buffer.size()), got),
            0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[1].Full());
  EXPECT_EQ(got[2].address, kSlot1 + 2);
}

TEST(LibraryModel, TheSortTellsItsPhasesAndReadsTheMapAgain) {
  ModelLab m;
  ASSERT_TRUE(m.model);
  ASSERT_EQ(m.model->ReadMap(m.told).code, 0);
  const library::SortResult sorted = m.model->Sort(m.told);
  EXPECT_TRUE(sorted.reread);
  EXPECT_EQ(sorted.read.code, 0);
  EXPECT_EQ(m.told.texts, (std::vector<std::string>{"Sorting Slots", "Unloading I/O Ports",
                                                    "Unloading Disc Drives",
                                                    "Updating Element Status", "Sort Complete"}));
  EXPECT_EQ(m.told.waitedMs, 300u);
  // VXO discs low, MO discs high.
  EXPECT_EQ(m.SerialAt(kSlot1), "0000000e02");
  EXPECT_EQ(m.SerialAt(kSlot1 + 1), "0000000e12");
  EXPECT_EQ(m.SerialAt(kSlot1 + 10), "0000000e03");
  EXPECT_EQ(m.SerialAt(kSlot1 + 11), "0000000e21");
}

}  // namespace

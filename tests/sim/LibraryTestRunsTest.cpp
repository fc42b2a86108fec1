// What the library functional test and the library BP/OPC test rely on in a
// simulated library: drive kinds that read alike from page 22h and from the
// element descriptors on both series, built-in libraries laid out for both
// tests, and the cases a lab file stages for them (discs left in a picker or a
// drive, a drive without an id, alternate volume tags, a drive whose INQUIRY
// fails).

#include <gtest/gtest.h>

#include "LibrarySession.h"
#include "commands/ElementStatus.h"
#include "commands/LibraryPages.h"
#include "sim/BuiltinLab.h"
#include "sim/OperatorHands.h"

namespace {

using commands::DecodeElementStatus;
using commands::ElementStatusPage;
using commands::MediaTypeCode;
using libtest::Reply;

constexpr uint8_t kHPort = 2;   // the built-in H-series library is on 2:6
constexpr uint8_t kHvPort = 3;  // the built-in Hv-series library is on 3:6
constexpr uint16_t kPicker0 = sim::kFirstPickerAddress;
constexpr uint16_t kPicker1 = sim::kFirstPickerAddress + 1;
constexpr uint16_t kIePort = sim::kFirstIePortAddress;
constexpr uint16_t kDrive1 = sim::kFirstDriveAddress;

ElementStatusPage Decode(const Reply& r, bool tags) {
  return DecodeElementStatus(r.data.data(), r.data.size(), tags);
}

class BuiltinLibraries : public testing::Test, private libtest::VirtualClockHolder {
 protected:
  BuiltinLibraries() : s(virtualClock, libtest::Options(sim::BuiltinLabText())) {}
  void SetUp() override {
    ASSERT_TRUE(s.lab);
    s.Ready(kHPort);
    s.Ready(kHvPort);
  }
  commands::DriveSetupPage DriveSetup(uint8_t port, uint8_t length) {
    const Reply r = s.Send(port, {0x1A, 0x08, 0x22, 0, length, 0}, length);
    EXPECT_EQ(r.code(), 0u);
    return commands::DriveSetupPage::Read(r.data.data(), r.data.size());
  }

  libtest::Session s;
};

TEST_F(BuiltinLibraries, DriveKindsReadAlikeFromPage22hAndTheElementDescriptors) {
  struct Case {
    uint8_t port;
    uint8_t pageLength;  // as the status reports read it
    std::vector<uint8_t> states;
    std::vector<MediaTypeCode> kinds;
  };
  const Case cases[] = {
      {kHPort, 34, {0x01, 0x01, 0x02}, {MediaTypeCode::Vxo, MediaTypeCode::Vxo, MediaTypeCode::Mo}},
      {kHvPort, 20, {0x1E, 0x0E}, {MediaTypeCode::Vxo, MediaTypeCode::Mo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // The functional test reads 32 bytes of page 22h over a buffer of FFh.
    const commands::DriveSetupPage page = DriveSetup(c.port, 32);
    const ElementStatusPage drives = Decode(s.Status(c.port, 4), false);
    ASSERT_EQ(drives.descriptors.size(), c.kinds.size());
    for (size_t t = 0; t < c.kinds.size(); ++t) {
      EXPECT_EQ(page.state[t], c.states[t]) << t;
      EXPECT_EQ(page.kind(t), c.kinds[t]) << t;
      EXPECT_EQ(drives.descriptors[t].mediaType, static_cast<uint8_t>(c.kinds[t])) << t;
      const std::string linked = c.kinds[t] == MediaTypeCode::Vxo ? "vxo" : "mo";
      EXPECT_EQ(s.Library(c.port)->DriveLinks()[t].drive->Kind(), linked);
    }
    // A drive element holds its kind with a disc in it too.
    EXPECT_EQ(DriveSetup(c.port, 34).kind(c.kinds.size() - 1), MediaTypeCode::Mo);
  }
  // The H library's MO user disc in its MO drive (on another bus).
  ASSERT_EQ(s.Move(kHPort, 3, kDrive1 + 2).code(), 0u);
  const ElementStatusPage loaded = Decode(s.Status(kHPort, 4), false);
  ASSERT_EQ(loaded.descriptors.size(), 3u);
  EXPECT_TRUE(loaded.descriptors[2].full);
  EXPECT_TRUE(loaded.descriptors[2].notBus);
  EXPECT_EQ(loaded.descriptors[2].mediaType, 0);
}

TEST_F(BuiltinLibraries, HoldWhatBothLibraryTestsMoveDiscsThrough) {
  // slots, the two test slots of a cycle (first and last slot), pickers
  struct Case {
    uint8_t port;
    size_t slots;
  };
  for (const Case& c : {Case{kHPort, 32}, Case{kHvPort, 24}}) {
    SCOPED_TRACE(c.port);
    const ElementStatusPage slots = Decode(s.Status(c.port, 2, true, 0, 640), true);
    ASSERT_EQ(slots.descriptors.size(), c.slots);
    EXPECT_TRUE(slots.descriptors.front().full);  // a user disc visits picker 1
    EXPECT_FALSE(slots.descriptors.back().full);  // the test disc visits this one
    ASSERT_EQ(Decode(s.Status(c.port, 1, true, 0, 2), true).descriptors.size(), 2u);
    // A user disc to picker 1 and back turned over; the test disc's way
    // through picker 0 into a drive and turned over there.
    EXPECT_EQ(s.Move(c.port, 1, kPicker1, false, kPicker1).code(), 0u);
    EXPECT_EQ(s.Move(c.port, kPicker1, 1, true).code(), 0u);
    sim::OperatorHands hands(*s.lab);
    const sim::HandsOutcome put = hands.OnQuestionAnswered("load-ie-port-vxo", true, c.port, 6);
    ASSERT_TRUE(put.done) << put.message;
    EXPECT_EQ(s.Move(c.port, kIePort, kPicker0, false, kPicker0).code(), 0u);
    EXPECT_EQ(s.Move(c.port, kPicker0, kDrive1, false, kPicker0).code(), 0u);
    EXPECT_EQ(s.Move(c.port, kDrive1, kDrive1, true).code(), 0u);
    EXPECT_EQ(s.Move(c.port, kDrive1, kPicker0, true, kPicker0).code(), 0u);
    EXPECT_EQ(s.Move(c.port, kPicker0, kIePort).code(), 0u);
    ASSERT_TRUE(hands.OnQuestionAnswered("empty-ie-port", true, c.port, 6).done);
    // The BP test's cleaning disc and the functional test's MO test disc.
    for (const char* kind : {"load-ie-port-cleaning", "load-ie-port-mo"}) {
      const sim::HandsOutcome out = hands.OnQuestionAnswered(kind, true, c.port, 6);
      EXPECT_TRUE(out.done) << kind << ": " << out.message;
      ASSERT_TRUE(hands.OnQuestionAnswered("empty-ie-port", true, c.port, 6).done);
    }
  }
}

// A lab file stages what the library tests meet on site.
TEST(LibraryTestStaging, LeftDiscsDrivesWithoutIdAndAlternateTags) {
  platform::VirtualClock clock;
  auto disc = [](const char* kind, const char* serial, const char* barcode) {
    return nlohmann::json{{"kind", kind}, {"serial", serial}, {"barcode", barcode}};
  };
  const nlohmann::json h = {
      {"pickers", 2},
      {"alternateVolumeTags", true},
      {"discs",
       {{{"slot", 1}, {"disc", disc("WO", "0000000b01", "VXU001A")}, {"barcodeB", "VXU001B"}},
        {{"picker", 2}, {"source", 3}, {"invert", true},
         {"disc", disc("RW", "0000000b03", "VXU003A")}, {"barcodeB", "VXU003B"}},
        {{"drive", 1}, {"source", 4}, {"disc", disc("WO", "0000000b04", "VXU004A")},
         {"barcodeB", "VXU004B"}}}}};
  const nlohmann::json hv = {
      {"drives", {{{"port", 1}, {"target", 1}, {"idValid", false}}}},
      {"discs", {{{"picker", 1}, {"disc", disc("WO", "0000000c01", "VXU101A")}}}}};
  libtest::Session s(clock, libtest::Options(libtest::LabText(h, hv)));
  ASSERT_TRUE(s.lab);
  s.Ready(libtest::kH);
  s.Ready(libtest::kHv);

  // Picker 2 holds a disc from slot 3, turned over on the way: side A's
  // label first, side B's as the alternate tag, 88-byte descriptors.
  Reply r = s.Status(libtest::kH, 1, true);
  ElementStatusPage page = Decode(r, true);
  EXPECT_EQ(page.descriptorLength, sim::kAlternateTaggedDescriptorLength);
  EXPECT_TRUE(page.primaryTags && page.alternateTags);
  ASSERT_EQ(page.descriptors.size(), 2u);
  const commands::ElementDescriptor& left = page.descriptors[1];
  EXPECT_TRUE(left.full && left.sourceValid && left.invert);
  EXPECT_EQ(left.sourceAddress, 3);
  EXPECT_EQ(left.volumeTag.str(), "VXU003A" + std::string(25, ' '));
  EXPECT_EQ(left.alternateTag.str(), "VXU003B" + std::string(25, ' '));
  EXPECT_EQ(left.mediaType, 1);
  // Turned back into its slot, side B faces up.
  ASSERT_EQ(s.Move(libtest::kH, kPicker1, 3, true).code(), 0u);
  page = Decode(s.Status(libtest::kH, 2, true, 3, 1), true);
  ASSERT_EQ(page.descriptors.size(), 1u);
  EXPECT_EQ(page.descriptors[0].volumeTag.str().substr(0, 7), "VXU003B");
  EXPECT_EQ(page.descriptors[0].alternateTag.str().substr(0, 7), "VXU003A");

  // The drive holds a disc from slot 4 and is loaded with it.
  page = Decode(s.Status(libtest::kH, 4, true), true);
  ASSERT_EQ(page.descriptors.size(), 1u);
  EXPECT_TRUE(page.descriptors[0].full && page.descriptors[0].sourceValid);
  EXPECT_EQ(page.descriptors[0].sourceAddress, 4);
  EXPECT_TRUE(page.descriptors[0].idValid);
  EXPECT_EQ(page.descriptors[0].volumeTag.str().substr(0, 7), "VXU004A");
  EXPECT_EQ(s.Drive(libtest::kH, 1)->CurrentDisc(), s.Library(libtest::kH)->DiscAt(kDrive1));
  // Without alternate tags a tagged descriptor stays 52 bytes.
  r = s.Status(libtest::kHv, 1, true);
  page = Decode(r, true);
  EXPECT_EQ(page.descriptorLength, sim::kTaggedDescriptorLength);
  EXPECT_FALSE(page.alternateTags);
  // A picker disc without a source: no SValid. A drive whose address the
  // library does not know: no ID valid, no id.
  ASSERT_EQ(page.descriptors.size(), 2u);
  EXPECT_TRUE(page.descriptors[0].full);
  EXPECT_FALSE(page.descriptors[0].sourceValid);
  page = Decode(s.Status(libtest::kHv, 4), false);
  ASSERT_EQ(page.descriptors.size(), 1u);
  EXPECT_FALSE(page.descriptors[0].idValid);
  EXPECT_EQ(page.descriptors[0].scsiId, 0);
  EXPECT_EQ(page.descriptors[0].flags, 0x08);  // Access only: empty and answering
}

TEST(LibraryTestStaging, RefusedStagings) {
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"discs", {{{"drive", 2}, {"disc", {{"kind", "WO"}}}}}}},
       "lab text: ports[0].devices[1].discs[0].drive: must be a whole number from 1 to 1"},
      {{{"discs", {{{"slot", 2}, {"source", 1}, {"disc", {{"kind", "WO"}}}}}}},
       "lab text: ports[0].devices[1].discs[0]: \"source\" and \"invert\" are for a picker or a drive"},
      {{{"discs", {{{"picker", 1}, {"drive", 1}, {"disc", {{"kind", "WO"}}}}}}},
       "lab text: ports[0].devices[1].discs[0]: needs \"disc\" and one of \"slot\", \"iePort\", "
       "\"picker\", \"drive\""},
      {{{"discs", {{{"drive", 1}, {"disc", {{"kind", "MO"}}}}}}},
       "lab text: ports[0].devices[1].discs[0]: a VXO drive does not take an MO disc"},
      {{{"discs", {{{"picker", 1}, {"invert", true}, {"disc", {{"kind", "WO"}, {"sides", 1}}}}}}},
       "lab text: ports[0].devices[1].discs[0]: a one-sided disc cannot lie turned over"},
      {{{"alternateVolumeTags", 1}},
       "lab text: ports[0].devices[1].alternateVolumeTags: must be true or false"},
  };
  platform::VirtualClock clock;
  for (const auto& [h, message] : cases) {
    const sim::LabOpening opened = sim::Lab::Open(clock, libtest::Options(libtest::LabText(h)));
    EXPECT_FALSE(opened.lab) << h.dump();
    EXPECT_EQ(opened.error, message) << h.dump();
  }
}

TEST(LibraryTestStaging, ADriveWhoseInquiryFailsStillAnswersTheLibrary) {
  // The drive's own faults: every INQUIRY ends CHECK CONDITION 04/44/00.
  platform::VirtualClock clock;
  nlohmann::json lab = nlohmann::json::parse(libtest::LabText());
  lab["ports"][0]["devices"][0]["faults"] = {
      {"commands", {{{"opcode", 0x12}, {"times", -1}, {"reply", "check"}, {"key", 4},
                     {"asc", 0x44}, {"ascq", 0}}}}};
  libtest::Session s(clock, libtest::Options(lab.dump()));
  ASSERT_TRUE(s.lab);
  s.Ready(libtest::kH);
  const Reply inquiry = s.Send(libtest::kH, {0x12, 0, 0, 0, 36, 0}, 36, {}, 1);
  EXPECT_EQ(inquiry.code(), 0x044400u);
  const ElementStatusPage drives = Decode(s.Status(libtest::kH, 4), false);
  ASSERT_EQ(drives.descriptors.size(), 1u);
  EXPECT_FALSE(drives.descriptors[0].except);
  EXPECT_TRUE(drives.descriptors[0].idValid);
}

}  // namespace

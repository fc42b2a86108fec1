// The simulated libraries as a host sees them: inquiry and readiness, READ
// ELEMENT STATUS pages and descriptors, MOVE MEDIUM into and out of the linked
// drives, the door, the magazine, initialisation, the saved state and the
// lab file checks.

#include <gtest/gtest.h>

#include <vector>

#include "platform/BigEndian.h"
#include "platform/Clock.h"
#include "LabTestSupport.h"
#include "LibrarySession.h"
#include "sim/Lab.h"
#include "sim/Library.h"

namespace {

// Port 0: the library on 6, a VXO drive on 1; port 1: an MO drive on 2.
constexpr const char* kLab = R"json({
  "ports": [
    {"devices": [
      {"target": 1, "kind": "vxo", "serial": "VX00000011"},
      {"target": 6, "kind": "h-library", "slots": 12, "pickers": 2, "iePorts": 2,
       "timing": {"moveMs": 5000, "flipMs": 1000, "powerOnMs": 2000, "initMs": 10000,
                  "slowInitPerDiscMs": 3000, "doorMs": 2000, "commandOverheadUs": 0},
       "drives": [{"port": 0, "target": 1}, {"port": 1, "target": 2}],
       "discs": [
         {"slot": 1, "disc": {"kind": "WO", "serial": "0000000a01", "barcode": "VX0001A"},
          "barcodeB": "VX0001B"},
         {"slot": 3, "disc": {"kind": "MO", "serial": "0000000a03", "barcode": "MO0003A"}},
         {"slot": 4, "disc": {"kind": "RW", "serial": "0000000a04", "sides": 1}},
         {"iePort": 2, "disc": {"kind": "WO", "serial": "0000000a05"}}
       ]}
    ]},
    {"devices": [{"target": 2, "kind": "mo", "serial": "MO00000011"}]}
  ]
})json";

using libtest::Reply;
using libtest::VirtualClockHolder;

// The shared session on the library of port 0.
struct LabSession : libtest::Session {
  LabSession(platform::Clock& c, const sim::LabOptions& options) : Session(c, options) {
    if (lab) library = Library(0);
  }

  Reply Send(std::vector<uint8_t> cdb, uint32_t length = 0, uint8_t port = 0,
             uint8_t target = 6) {
    return Session::Send(port, std::move(cdb), length, {}, target);
  }
  // Past the power-on attention and the library's start.
  void Ready() {
    Send({0x00, 0, 0, 0, 0, 0});
    clock.sleepMs(2000);
    ASSERT_EQ(Send({0x00, 0, 0, 0, 0, 0}).code(), 0u);
  }
  Reply Status(uint8_t type, bool tags = false, uint16_t start = 0, uint16_t count = 700,
               uint32_t allocation = 65536) {
    return Session::Status(0, type, tags, start, count, allocation);
  }
  Reply Move(uint16_t source, uint16_t destination, bool invert = false, uint16_t transport = 0) {
    return Session::Move(0, source, destination, invert, transport);
  }

  std::shared_ptr<sim::Library> library;
};

sim::LabOptions LabText() {
  sim::LabOptions options;
  options.labText = kLab;
  return options;
}

// The clock is a base before the session, so it is built first.
class LibraryTest : public testing::Test, private VirtualClockHolder, public LabSession {
 public:
  using Session = LabSession;

 protected:
  LibraryTest() : LabSession(virtualClock, LabText()) {}
  void SetUp() override { ASSERT_TRUE(library); }
};

constexpr uint16_t kSlot1 = sim::kFirstSlotAddress;
constexpr uint16_t kPicker1 = sim::kFirstPickerAddress;
constexpr uint16_t kIe1 = sim::kFirstIePortAddress;
constexpr uint16_t kDrive1 = sim::kFirstDriveAddress;

TEST_F(LibraryTest, InquiryAndPowerOnReadiness) {
  Reply inq = Send({0x12, 0, 0, 0, 60, 0}, 60);
  ASSERT_EQ(inq.data.size(), 60u);
  EXPECT_EQ(inq.data[0], 0x08);
  EXPECT_EQ(inq.data[44], 3);
  EXPECT_EQ(std::string(inq.data.begin() + 16, inq.data.begin() + 25), "H-LIBRARY");
  // Vital product data: the pages, the serial number, the model page (barcode
  // reader fitted, the model number named by the 12 slots).
  EXPECT_EQ(Send({0x12, 1, 0x00, 0, 56, 0}, 56).data,
            (std::vector<uint8_t>{0x08, 0x00, 0x00, 0x03, 0x00, 0x80, 0xC0}));
  Reply model = Send({0x12, 1, 0xC0, 0, 56, 0}, 56);
  ASSERT_EQ(model.data.size(), 56u);
  EXPECT_EQ(model.data[1], 0xC0);
  EXPECT_EQ(model.data[6] & 0x02, 0x02);
  EXPECT_EQ(platform::ByteReader(model.data.data(), 56).u16(7), 12);
  EXPECT_EQ(Send({0x12, 1, 0xC0, 0, 9, 0}, 9).data.size(), 9u) << "cut at the allocation";
  EXPECT_EQ(Send({0x00, 0, 0, 0, 0, 0}).code(), 0x062900u);
  EXPECT_EQ(Send({0x00, 0, 0, 0, 0, 0}).code(), 0x020401u);
  clock.sleepMs(2000);
  EXPECT_EQ(Send({0x00, 0, 0, 0, 0, 0}).code(), 0u);
  // REQUEST SENSE gives the last check condition once.
  EXPECT_EQ(Send({0x1A, 0, 0x05, 0, 14, 0}, 14).code(), 0x052400u);
  Reply sense = Send({0x03, 0, 0, 0, 18, 0}, 18);
  ASSERT_EQ(sense.data.size(), 18u);
  EXPECT_EQ(sense.data[2], 0x05);
  EXPECT_EQ(sense.data[12], 0x24);
}

TEST_F(LibraryTest, ElementStatusPagesAndDescriptors) {
  Ready();
  Reply all = Status(0);
  ASSERT_EQ(all.code(), 0u);
  // 12 slots, 2 pickers, 2 IE ports, 2 drives in ascending address order:
  // four pages of 16-byte descriptors.
  const size_t total = 4 * 8 + 18 * 16;
  ASSERT_EQ(all.data.size(), 8 + total);
  platform::ByteReader r(all.data.data(), all.data.size());
  EXPECT_EQ(r.u16(0), kSlot1);
  EXPECT_EQ(r.u16(2), 18);
  EXPECT_EQ(r.u24(5), total);
  const uint8_t types[] = {2, 1, 3, 4};
  const size_t counts[] = {12, 2, 2, 2};
  size_t at = 8;
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(r.u8(at), types[p]);
    EXPECT_EQ(r.u16(at + 2), 16);
    EXPECT_EQ(r.u24(at + 5), counts[p] * 16);
    at += 8 + counts[p] * 16;
  }

  Reply slots = Status(2);
  platform::ByteReader s(slots.data.data(), slots.data.size());
  ASSERT_EQ(s.u24(13), 12u * 16);
  auto slot = [&](int i) { return slots.data.data() + 16 + i * 16; };
  EXPECT_EQ(s.u16(16), kSlot1);
  EXPECT_EQ(slot(0)[2] & 0x01, 1);
  EXPECT_EQ(slot(0)[15], 1);  // VXO
  EXPECT_EQ(slot(1)[2] & 0x01, 0);
  EXPECT_EQ(slot(2)[15], 0);  // MO
  EXPECT_EQ(slot(0)[9], 0);   // never moved: no source

  // Drives: ID valid and target; the MO drive on the other port has NotBus.
  Reply drives = Status(4);
  ASSERT_EQ(drives.data.size(), 16u + 2 * 16);
  EXPECT_EQ(drives.data[16 + 6], 0x20);
  EXPECT_EQ(drives.data[16 + 7], 1);
  EXPECT_EQ(drives.data[32 + 6], 0xA0);
  EXPECT_EQ(drives.data[32 + 7], 2);
  // An empty drive element still names its drive's kind in the last byte.
  EXPECT_EQ(drives.data[16 + 15], 1);  // VXO drive
  EXPECT_EQ(drives.data[32 + 15], 0);  // MO drive

  // Start address and count are honoured.
  Reply part = Status(2, false, kSlot1 + 2, 3);
  platform::ByteReader pr(part.data.data(), part.data.size());
  EXPECT_EQ(pr.u16(2), 3);
  EXPECT_EQ(pr.u16(16), kSlot1 + 2);
  EXPECT_EQ(pr.u24(13), 3u * 16);

  // With every type the count runs on across the pages.
  Reply first = Status(0, false, kSlot1 + 10, 3);
  platform::ByteReader fr(first.data.data(), first.data.size());
  ASSERT_EQ(first.data.size(), 8u + 8 + 2 * 16 + 8 + 16);
  EXPECT_EQ(fr.u16(0), kSlot1 + 10);
  EXPECT_EQ(fr.u16(2), 3);
  EXPECT_EQ(fr.u8(8 + 8 + 2 * 16), 1);  // the picker page
  EXPECT_EQ(fr.u16(8 + 8 + 2 * 16 + 8), kPicker1);

  // Volume tags: 52-byte descriptors with the barcode of the side facing up.
  Reply tagged = Status(2, true);
  ASSERT_EQ(tagged.data.size(), 16u + 12 * 52);
  EXPECT_EQ(tagged.data[9], 0x80);
  EXPECT_EQ(std::string(tagged.data.begin() + 28, tagged.data.begin() + 35), "VX0001A");
  EXPECT_EQ(tagged.data[28 + 7], ' ');
  EXPECT_EQ(tagged.data[16 + 51], 1);
}

// ImpExp tells a disc an operator put into an IE port from one the robot
// placed there; Access of the slots follows the door and the magazine.
TEST_F(LibraryTest, ImportExportAndAccessBits) {
  Ready();
  auto flags = [&](uint8_t type, size_t index) {
    const Reply r = Status(type);
    return r.data.size() >= 16 + (index + 1) * 16 ? r.data[16 + index * 16 + 2] : uint8_t{0xEE};
  };
  // IE port 1 empty, IE port 2 holds a disc put in by hand.
  EXPECT_EQ(flags(3, 0), 0x38);  // Access, ExEnab, InEnab
  EXPECT_EQ(flags(3, 1), 0x3B);  // ... ImpExp and Full
  ASSERT_EQ(Move(kIe1 + 1, kIe1).code(), 0u);
  EXPECT_EQ(flags(3, 0), 0x39) << "placed by the robot";
  EXPECT_EQ(flags(3, 1), 0x38);

  struct Case {
    const char* what;
    std::vector<uint8_t> cdb;
    uint8_t slot;  // flags of slot 1 (full)
  };
  const Case cases[] = {
      {"door shut", {0x00, 0, 0, 0, 0, 0}, 0x09},
      {"door open", {0x0C, 0, 0, 0, 1, 0}, 0x01},
      {"door shut again", {0x0C, 0, 0, 0, 0, 0}, 0x09},
      {"magazine out", {0xC3, 0, 0, 0, 0, 0}, 0x01},
  };
  for (const Case& c : cases) {
    Send(c.cdb);
    Send({0x00, 0, 0, 0, 0, 0});  // hears a unit attention of the door
    EXPECT_EQ(flags(2, 0), c.slot) << c.what;
    EXPECT_EQ(flags(4, 0), 0x08) << c.what << ": the drives stay within reach";
  }
}

TEST_F(LibraryTest, AShortAllocationCutsTheReplyButNotItsByteCounts) {
  Ready();
  Reply cut = Status(2, false, 0, 700, 40);
  ASSERT_EQ(cut.code(), 0u);
  ASSERT_EQ(cut.data.size(), 40u);
  platform::ByteReader r(cut.data.data(), cut.data.size());
  EXPECT_EQ(r.u24(5), 8u + 12 * 16);
  EXPECT_EQ(r.u24(13), 12u * 16);
}

TEST_F(LibraryTest, RefusesBadElementStatusRequests) {
  Ready();
  EXPECT_EQ(Status(5).code(), 0x052400u);
  std::vector<uint8_t> reserved = {0xB8, 2, 0, 0, 0, 10, 0x01, 0, 1, 0, 0, 0};
  EXPECT_EQ(Send(reserved, 256).code(), 0x052400u);
  EXPECT_EQ(Send({0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).code(), 0x052000u);
}

TEST_F(LibraryTest, MovesIntoAndOutOfADriveLoadTheDrive) {
  Ready();
  auto vxo = Drive(0, 1);
  const uint64_t before = clock.monotonicMs();
  ASSERT_EQ(Move(kSlot1, kDrive1, true).code(), 0u);
  EXPECT_EQ(clock.monotonicMs() - before, 6000u);  // move and flip
  ASSERT_TRUE(vxo->HasDisc());
  EXPECT_EQ(vxo->CurrentDisc()->Side(), 1);
  EXPECT_FALSE(library->DiscAt(kSlot1));
  // The drive sees the disc arrive: attention, then becoming ready.
  EXPECT_EQ(Send({0x00, 0, 0, 0, 0, 0}, 0, 0, 1).code(), 0x062800u);

  Reply d = Status(4, true);
  const uint8_t* desc = d.data.data() + 16;
  EXPECT_EQ(desc[2] & 0x01, 1);
  EXPECT_EQ(desc[9], 0xC0);  // source valid, inverted
  EXPECT_EQ(platform::ByteReader(desc, 52).u16(10), kSlot1);
  EXPECT_EQ(std::string(desc + 12, desc + 19), "VX0001B");
  EXPECT_EQ(desc[51], 1);

  // Turned over in the drive: the drive loads it again, side A up.
  ASSERT_EQ(Move(kDrive1, kDrive1, true).code(), 0u);
  EXPECT_EQ(vxo->CurrentDisc()->Side(), 0);
  EXPECT_EQ(Send({0x00, 0, 0, 0, 0, 0}, 0, 0, 1).code(), 0x062800u);
  ASSERT_EQ(Move(kDrive1, kDrive1, true).code(), 0u);
  EXPECT_EQ(Status(4).data[16 + 9], 0xC0);  // still from slot 1, inverted

  // Back to another slot, turned over again.
  ASSERT_EQ(Move(kDrive1, kSlot1 + 1, true).code(), 0u);
  EXPECT_FALSE(vxo->HasDisc());
  auto disc = library->DiscAt(kSlot1 + 1);
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->Side(), 0);
  Reply s = Status(2, false, kSlot1 + 1, 1);
  EXPECT_EQ(s.data[16 + 9], 0xC0);  // the move from the drive turned it over
  EXPECT_EQ(platform::ByteReader(s.data.data(), s.data.size()).u16(16 + 10), kDrive1);
  EXPECT_EQ(library->MoveCount(), 4u);
}

// Invert says whether the disc lies the other side up than at its source, and
// the source is that of the last move: after slot 1 -> slot 5 turned over,
// then slot 5 -> slot 7, slot 7 names slot 5 and no inversion, so moving the
// disc back to its source as it is puts it the right side up.
TEST_F(LibraryTest, InvertFollowsTheSourceOfTheLastMove) {
  Ready();
  struct Step {
    uint16_t source, destination;
    bool invert;
    uint16_t expectedSource;
    uint8_t byte9;  // SValid, Invert
  };
  const Step steps[] = {
      {kSlot1, kSlot1 + 4, true, kSlot1, 0xC0},
      {kSlot1 + 4, kSlot1 + 6, false, kSlot1 + 4, 0x80},
      {kSlot1 + 6, kSlot1 + 6, true, kSlot1 + 4, 0xC0},  // turned over in place
      {kSlot1 + 6, kSlot1 + 7, true, kSlot1 + 6, 0xC0},
  };
  for (const Step& st : steps) {
    ASSERT_EQ(Move(st.source, st.destination, st.invert).code(), 0u) << st.destination;
    const Reply s = Status(2, false, st.destination, 1);
    EXPECT_EQ(s.data[16 + 9], st.byte9) << st.destination;
    EXPECT_EQ(platform::ByteReader(s.data.data(), s.data.size()).u16(16 + 10), st.expectedSource)
        << st.destination;
  }
}

TEST_F(LibraryTest, MoveErrorsAsAChangerGivesThem) {
  Ready();
  struct Case {
    uint16_t source, destination;
    bool invert;
    uint16_t transport;
    uint32_t code;
  } cases[] = {
      {kSlot1 + 1, kSlot1 + 5, false, 0, 0x053B0Eu},   // source empty
      {kSlot1, kSlot1 + 2, false, 0, 0x053B0Du},       // destination full
      {kSlot1, 0x0999, false, 0, 0x052101u},           // no such element
      {0, kSlot1 + 5, false, 0, 0x052101u},
      {kSlot1, kSlot1 + 5, false, kSlot1 + 7, 0x052101u},  // a slot as transport
      {kSlot1 + 3, kSlot1 + 5, true, 0, 0x052400u},    // one-sided disc inverted
      {kSlot1 + 2, kDrive1, false, 0, 0x053000u},      // MO disc into the VXO drive
  };
  for (const Case& c : cases)
    EXPECT_EQ(Move(c.source, c.destination, c.invert, c.transport).code(), c.code)
        << c.source << " -> " << c.destination;
  // Nothing moved.
  EXPECT_TRUE(library->DiscAt(kSlot1));
  EXPECT_TRUE(library->DiscAt(kSlot1 + 2));
  EXPECT_FALSE(Drive(0, 1)->HasDisc());
  EXPECT_EQ(library->MoveCount(), 0u);
}

TEST_F(LibraryTest, APickerCanHoldADiscAndKeepsItsOrigin) {
  Ready();
  ASSERT_EQ(Move(kIe1 + 1, kPicker1, false, kPicker1).code(), 0u);
  Reply p = Status(1);
  EXPECT_EQ(p.data[16 + 2] & 0x01, 1);
  ASSERT_EQ(Move(kPicker1, kSlot1 + 1).code(), 0u);
  Reply s = Status(2, false, kSlot1 + 1, 1);
  EXPECT_EQ(platform::ByteReader(s.data.data(), s.data.size()).u16(16 + 10), kIe1 + 1);
  // A move through the second picker leaves nothing in the first.
  EXPECT_EQ(Move(kSlot1 + 1, kPicker1, false, kPicker1 + 1).code(), 0x052101u);
}

TEST_F(LibraryTest, DoorInitialisationAndMagazine) {
  Ready();
  uint64_t t = clock.monotonicMs();
  ASSERT_EQ(Send({0x07, 0, 0, 0, 0, 0xC0}).code(), 0u);
  EXPECT_EQ(clock.monotonicMs() - t, 10000u + 4 * 3000);  // four discs detected
  t = clock.monotonicMs();
  ASSERT_EQ(Send({0x07, 0, 0, 0, 0, 0x00}).code(), 0u);
  EXPECT_EQ(clock.monotonicMs() - t, 10000u);
  EXPECT_EQ(Send({0x07, 0, 0, 0, 0, 0x40}).code(), 0x052400u);

  ASSERT_EQ(Send({0x0C, 0, 0, 0, 1, 0}).code(), 0u);
  EXPECT_TRUE(library->DoorOpen());
  EXPECT_EQ(Send({0x00, 0, 0, 0, 0, 0}).code(), 0u);
  EXPECT_EQ(Move(kSlot1, kSlot1 + 1).code(), 0x020403u);
  EXPECT_EQ(Send({0x07, 0, 0, 0, 0, 0}).code(), 0x020403u);
  EXPECT_EQ(Status(2).code(), 0u);
  ASSERT_EQ(Send({0x0C, 0, 0, 0, 0, 0}).code(), 0u);
  EXPECT_EQ(Send({0x00, 0, 0, 0, 0, 0}).code(), 0x062800u);
  EXPECT_EQ(Send({0x00, 0, 0, 0, 0, 0}).code(), 0u);

  // A released magazine stops the robot until the door command latches it.
  ASSERT_EQ(Send({0xC3, 0, 0, 0, 0, 0}).code(), 0u);
  EXPECT_TRUE(library->MagazineReleased());
  EXPECT_EQ(Move(kSlot1, kSlot1 + 1).code(), 0x020403u);
  ASSERT_EQ(Send({0x0C, 0, 0, 0, 0, 0}).code(), 0u);
  EXPECT_FALSE(library->MagazineReleased());
  EXPECT_EQ(Send({0x00, 0, 0, 0, 0, 0}).code(), 0x062800u);
  EXPECT_EQ(Send({0x01, 0, 0, 0, 0, 0x80}).code(), 0u);
  EXPECT_EQ(Send({0x16, 0, 0, 0, 0, 0}).code(), 0u);
  EXPECT_EQ(Send({0x17, 0, 0, 0, 0, 0}).code(), 0u);
}

TEST(LibraryStateTest, TheNextProgramFindsEveryDiscWhereItWasLeft) {
  labtest::TempDir dir;
  platform::VirtualClock clock;
  sim::LabOptions options;
  options.labText = kLab;
  options.workdir = dir.path();
  nlohmann::json saved;
  {
    LibraryTest::Session s(clock, options);
    ASSERT_TRUE(s.library);
    s.Ready();
    ASSERT_EQ(s.Move(kSlot1, kDrive1, true).code(), 0u);
    ASSERT_EQ(s.Move(kSlot1 + 2, kSlot1 + 11).code(), 0u);
    saved = s.library->SaveState();
    std::string error;
    ASSERT_TRUE(s.lab->Close(error)) << error;
  }
  LibraryTest::Session next(clock, options);
  ASSERT_TRUE(next.library);
  EXPECT_EQ(next.library->SaveState(), saved);
  EXPECT_FALSE(next.library->DiscAt(kSlot1 + 2));
  ASSERT_TRUE(next.library->DiscAt(kSlot1 + 11));
  EXPECT_EQ(next.library->DiscAt(kSlot1 + 11)->SerialText(), "0000000a03");
  next.Ready();
  Reply d = next.Status(4, true);
  EXPECT_EQ(d.data[16 + 9], 0xC0);
  EXPECT_EQ(std::string(d.data.begin() + 28, d.data.begin() + 35), "VX0001B");
  std::string error;
  EXPECT_FALSE(next.library->LoadState({{"elements", {{{"address", 999}}}}}, error));
}

// The library stays on between programs: the next program hears only the
// attention still pending when the last one ended (the power-on too, when no
// command reached the library), and no start-up.
TEST(LibraryStateTest, APendingAttentionWaitsForTheNextProgram) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> commands;  // sent in the first program
    uint32_t firstAnswer;                         // of the next program's first command
  };
  const std::vector<uint8_t> tur = {0x00, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {"power-on heard", {tur, tur}, 0},
      {"no command", {}, 0x062900},
      {"power-on not heard", {{0x12, 0, 0, 0, 60, 0}}, 0x062900},
      {"door closed", {tur, {0x0C, 0, 0, 0, 1, 0}, {0x0C, 0, 0, 0, 0, 0}}, 0x062800},
  };
  for (const Case& c : cases) {
    labtest::TempDir dir;
    platform::VirtualClock clock;
    sim::LabOptions options;
    options.labText = kLab;
    options.workdir = dir.path();
    {
      LibraryTest::Session s(clock, options);
      ASSERT_TRUE(s.library);
      for (const std::vector<uint8_t>& cdb : c.commands) {
        s.Send(cdb, cdb[0] == 0x12 ? 60 : 0);
        clock.sleepMs(3000);
      }
      std::string error;
      ASSERT_TRUE(s.lab->Close(error)) << error;
    }
    LibraryTest::Session next(clock, options);
    ASSERT_TRUE(next.library);
    EXPECT_EQ(next.Send(tur).code(), c.firstAnswer) << c.what;
    EXPECT_EQ(next.Send(tur).code(), 0u) << c.what;
  }
}

TEST_F(LibraryTest, ADiscChangedByHandInADriveHasNoSourceOrSideBLabel) {
  Ready();
  ASSERT_EQ(Move(kSlot1, kDrive1, true).code(), 0u);
  std::string message;
  ASSERT_TRUE(lab->RemoveToBench(0, 1, message)) << message;
  ASSERT_TRUE(lab->InsertFromBench(lab->Bench().size() - 1, 0, 1, message)) << message;
  Reply d = Status(4, true);
  EXPECT_EQ(d.data[16 + 2] & 0x01, 1);
  EXPECT_EQ(d.data[16 + 9], 0x00);
  EXPECT_EQ(d.data[16 + 12], ' ');
}

TEST(LibraryLabFileTest, RefusesBadDescriptions) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"target": 6, "kind": "h-library", "slots": 9})", "slots"},
      {R"({"target": 6, "kind": "h-library", "modelCode": 100})", "modelCode"},
      {R"({"target": 6, "kind": "hv-library", "modelCode": 3})", "modelCode"},
      {R"({"target": 6, "kind": "h-library", "drives": [{"port": 0, "target": 9}]})",
       "no drive on port 0, target 9"},
      {R"({"target": 6, "kind": "h-library", "discs": [{"slot": 30, "disc": {"kind": "WO"}}]})",
       "slot"},
      {R"({"target": 6, "kind": "h-library", "doors": 2})", "unknown key"},
  };
  for (const auto& [device, expected] : cases) {
    platform::VirtualClock clock;
    sim::LabOptions options;
    options.labText = std::string(R"({"ports": [{"devices": [)") + device + "]}]}";
    sim::LabOpening opened = sim::Lab::Open(clock, options);
    EXPECT_FALSE(opened.lab) << device;
    EXPECT_NE(opened.error.find(expected), std::string::npos) << opened.error;
  }
}

// A drive is part of one library at most: two libraries of a lab naming the
// same drive are refused with the place, like every other lab error.
TEST(LibraryLab, ADriveLinkedToTwoLibrariesIsRefused) {
  platform::VirtualClock clock;
  sim::LabOptions options;
  options.labText = R"({"ports": [{"devices": [
      {"target": 1, "kind": "vxo"}, {"target": 2, "kind": "vxo"},
      {"target": 5, "kind": "h-library", "drives": [{"port": 0, "target": 1}]},
      {"target": 6, "kind": "h-library",
       "drives": [{"port": 0, "target": 2}, {"port": 0, "target": 1}]}]}]})";
  sim::LabOpening opened = sim::Lab::Open(clock, options);
  EXPECT_FALSE(opened.lab);
  EXPECT_EQ(opened.error,
            "lab text: ports[0].devices[3].drives: drive 0:1 is already linked to ports[0].devices[2]");
}

TEST(LibraryHvTest, HasNoDoorOrMagazineCommands) {
  platform::VirtualClock clock;
  sim::LabOptions options;
  options.labText = R"({"ports": [{"devices": [
      {"target": 3, "kind": "hv-library", "modelCode": 104, "powerOnAttention": false,
       "timing": {"powerOnMs": 0}}]}]})";
  sim::LabOpening opened = sim::Lab::Open(clock, options);
  ASSERT_TRUE(opened.lab) << opened.error;
  auto send = [&](std::vector<uint8_t> cdb, uint32_t length = 0) {
    platform::ScsiRequest r;
    r.target = 3;
    std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
    r.cdbLength = static_cast<uint8_t>(cdb.size());
    std::vector<uint8_t> data(length);
    if (length) {
      r.direction = platform::DataDirection::In;
      r.data = data.data();
      r.length = length;
    }
    platform::ScsiResult res = opened.lab->Host().execute(r);
    return std::make_pair(res, data);
  };
  EXPECT_EQ(send({0x12, 0, 0, 0, 56, 0}, 56).second[44], 104);
  EXPECT_EQ(send({0x00, 0, 0, 0, 0, 0}).first.scsiStatus, 0);
  for (uint8_t op : {uint8_t{0x0C}, uint8_t{0xC3}}) {
    platform::ScsiResult res = send({op, 0, 0, 0, 0, 0}).first;
    EXPECT_EQ(res.scsiStatus, 2);
    EXPECT_EQ(res.sense[2], 0x05);
    EXPECT_EQ(res.sense[12], 0x20);
  }
}

}  // namespace

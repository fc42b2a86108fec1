// The libraries' firmware and protected settings: READ BUFFER of the bank
// check values, a firmware image in blocks with the restart that follows, the
// vendor unlock and configuration commands with the operator's power cycle,
// the serial number by WRITE BUFFER, the staged faults and the saved state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LabTestSupport.h"
#include "LibrarySession.h"
#include "commands/VendorConstants.h"

namespace {

using libtest::kH;
using libtest::kHv;
using libtest::Reply;
using libtest::Session;
namespace vendor = commands::vendor;

// Every firmware download block is this many bytes. Image sizes are multiples of it, and
// WriteBlock's transfer length of 0x000102 equals it.
constexpr uint32_t kBlock = 258;

// Builds an image of blocks*kBlock bytes, with the header over its first bytes. Callers keep the
// header shorter than the image. An empty header leaves the pattern whole.
std::vector<uint8_t> Image(size_t blocks, const std::string& header, uint8_t fill) {
  std::vector<uint8_t> image(blocks * kBlock, fill);
  // Overwrites the vector's initial fill, so fill only sets where the pattern starts. Byte i
  // becomes fill + 7*i mod 256: fill 1 gives 1, 8, 15 and so on. Two images whose fills differ
  // differ in every byte outside the header.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(fill + i * 7);
  std::copy(header.begin(), header.end(), image.begin());
  return image;
}

// Sends block j as WRITE BUFFER mode 0x07, with a 24-bit offset in bytes 3 to 5 and a length of
// 258 in bytes 6 to 8. For j = 2 the offset is 516, sent as 00 02 04. Block j must lie wholly
// inside the image.
Reply WriteBlock(Session& s, uint8_t port, const std::vector<uint8_t>& image, size_t j) {
  const uint32_t offset = static_cast<uint32_t>(j * kBlock);
  return s.Send(port,
                {0x3B, 0x07, 0, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
                 static_cast<uint8_t>(offset), 0, 0x01, 0x02, 0},
                0, std::vector<uint8_t>(image.begin() + offset, image.begin() + offset + kBlock));
}

// Sends the image block by block as the download dialog does, until a block
// is not answered or fails; gives the blocks sent and the last reply.
std::pair<size_t, Reply> Download(Session& s, uint8_t port, const std::vector<uint8_t>& image) {
  // An empty image sends nothing and returns zero blocks with a default Reply.
  Reply r;
  size_t j = 0;
  while (j * kBlock < image.size()) {
    // j is incremented before the reply is checked, so the failing block is counted. With a fault
    // at block 5, blocks 0 to 5 go out and sent is 6.
    r = WriteBlock(s, port, image, j++);
    if (r.noAnswer() || r.code()) break;
  }
  return {j, r};
}

// The calculated and expected check values of bank 0, then of bank 1, in the order READ BUFFER
// returns them. The defaulted == compares all four.
struct Banks {
  uint16_t calc0, exp0, calc1, exp1;
  bool operator==(const Banks&) const = default;
};

Banks ReadBanks(Session& s, uint8_t port) {
  // READ BUFFER mode 0x02 of buffer 0x03 from offset 0, allowing 8 bytes. EXPECT rather than
  // ASSERT lets the calling test go on after a bad reply.
  const Reply r = s.Send(port, {0x3C, 0x02, 0x03, 0, 0, 0, 0, 0, 8, 0}, 8);
  EXPECT_EQ(r.code(), 0u);
  EXPECT_EQ(r.data.size(), 8u);
  const auto b = r.bytes();
  return {b.u16(0), b.u16(2), b.u16(4), b.u16(6)};
}

// Builds the 10-byte E0h command: the item in byte 1, the value most significant byte first in
// bytes 2 to 5, then the four signature bytes. Tests pass another signature to see it refused.
std::vector<uint8_t> Vendor(uint8_t item, uint32_t value,
                            std::array<uint8_t, 4> signature = vendor::kCommandSignature) {
  return {0xE0,
          item,
          static_cast<uint8_t>(value >> 24),
          static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value),
          signature[0],
          signature[1],
          signature[2],
          signature[3]};
}
std::vector<uint8_t> Unlock() { return Vendor(vendor::kUnlockSubFunction, vendor::kUnlockOperand); }

// A 2-byte length of 20, then the text cut or blank-padded to 20 characters: 22 bytes in all, the
// default length of WriteSerial.
std::vector<uint8_t> SerialList(const std::string& text) {
  std::vector<uint8_t> list = {0x00, 0x14};
  for (size_t i = 0; i < 20; ++i) list.push_back(i < text.size() ? text[i] : ' ');
  return list;
}
Reply WriteSerial(Session& s, uint8_t port, const std::vector<uint8_t>& list,
                  uint8_t length = 22) {
  // WRITE BUFFER mode 0x01 with buffer 0 and offset 0. The list length fits only byte 8, so it
  // must be below 256.
  return s.Send(port, {0x3B, 0x01, 0, 0, 0, 0, 0, 0, length, 0}, 0, list);
}
std::string Serial(Session& s, uint8_t port) {
  // INQUIRY with EVPD for page 0x80. The serial text follows the 4-byte page header, and a reply
  // of 4 bytes or fewer yields an empty string.
  const Reply r = s.Send(port, {0x12, 0x01, 0x80, 0, 24, 0}, 24);
  return r.data.size() > 4 ? std::string(r.data.begin() + 4, r.data.end()) : "";
}

// Base classes are built in declaration order, so the holder's virtualClock exists before Session
// receives it.
class LibraryFirmwareTest : public testing::Test,
                            private libtest::VirtualClockHolder,
                            public Session {
 protected:
  // h and hv are merged into the H and HV library descriptions; empty objects keep the defaults.
  explicit LibraryFirmwareTest(const nlohmann::json& h = {}, const nlohmann::json& hv = {})
      : Session(virtualClock, libtest::Options(libtest::LabText(h, hv))) {}
  void SetUp() override {
    ASSERT_TRUE(lab);
    Ready(kH);
    Ready(kHv);
  }
  // Polls with TEST UNIT READY once a second; the replies in order, each
  // kind once, until the library is ready (at most `polls`).
  std::vector<uint32_t> PollUntilReady(uint8_t port, int polls = 120) {
    // Keeps each reply only when it differs from the previous one. A run of no answers followed by
    // NOT READY thus reads as {kNoAnswer, 0x020401}.
    std::vector<uint32_t> seen;
    for (int i = 0; i < polls; ++i) {
      const Reply r = Tur(port);
      const uint32_t what = r.noAnswer() ? 0xFFFFFFFF : r.code();
      if (seen.empty() || seen.back() != what) seen.push_back(what);
      // Leaves before sleeping once ready. If polls run out first, the list ends without 0.
      if (what == 0) break;
      clock.sleepMs(1000);
    }
    return seen;
  }
};

constexpr uint32_t kNoAnswer = 0xFFFFFFFF;

TEST_F(LibraryFirmwareTest, BankCheckValuesAndBufferDescriptors) {
  const Banks h = ReadBanks(*this, kH);
  EXPECT_EQ(h.calc0, h.exp0);
  EXPECT_EQ(h.calc1, h.exp1);
  EXPECT_EQ(h.calc0, h.calc1);
  // The code values in this file read as sense key, ASC and ASCQ. Here 0x052400 is ILLEGAL REQUEST
  // with an invalid field in the CDB.
  EXPECT_NE(ReadBanks(*this, kHv), h);  // another revision
  // Mode 0x03 reports buffer 0x03 as 8 bytes long. Buffer 0 holds 0x055FAA bytes.
  EXPECT_EQ(Send(kH, {0x3C, 0x03, 0x03, 0, 0, 0, 0, 0, 4, 0}, 4).data,
            (std::vector<uint8_t>{0, 0, 0, 8}));
  EXPECT_EQ(Send(kH, {0x3C, 0x03, 0x00, 0, 0, 0, 0, 0, 4, 0}, 4).data,
            (std::vector<uint8_t>{0, 0x05, 0x5F, 0xAA}));  // 1,365 blocks of 258 bytes
  // Reading from offset 4 of 8 returns only the 4 remaining bytes, which are bank 1's pair.
  const Reply tail = Send(kH, {0x3C, 0x02, 0x03, 0, 0, 4, 0, 0, 8, 0}, 8);
  ASSERT_EQ(tail.data.size(), 4u);
  EXPECT_EQ(tail.bytes().u16(0), h.calc1);
  EXPECT_EQ(Send(kH, {0x3C, 0x02, 0x03, 0, 0, 9, 0, 0, 8, 0}, 8).code(), 0x052400u);
  // Buffer 0 takes downloads but cannot be read back in data mode, and the HV library refuses mode
  // 0x0A.
  EXPECT_EQ(Send(kH, {0x3C, 0x02, 0x00, 0, 0, 0, 0, 0, 8, 0}, 8).code(), 0x052400u);
  EXPECT_EQ(Send(kHv, {0x3C, 0x0A, 0x03, 0, 0, 0, 0, 0, 8, 0}, 8).code(), 0x052400u);
}

TEST(LibraryFirmwareLabTest, StagedBanksAreReportedAsStaged) {
  platform::VirtualClock clock;
  const nlohmann::json hv = {
      {"firmware",
       {{"banks", {{{"revision", "V300"}, {"check", 1111}, {"expected", 2222}},
                   {{"revision", "V310"}, {"check", 3333}}}}}}};
  Session s(clock, libtest::Options(libtest::LabText({}, hv)));
  s.Ready(kHv);
  // Bank 1 gives no expected value and reports its check value in that place.
  EXPECT_EQ(ReadBanks(s, kHv), (Banks{1111, 2222, 3333, 3333}));
}

class DownloadTest : public LibraryFirmwareTest {
 protected:
  // The H library spends 30 s updating and 10 s starting. The HV library takes 10-block images and
  // then reports V400.
  DownloadTest()
      : LibraryFirmwareTest({{"firmware", {{"updateMs", 30000}, {"restartReadyMs", 10000}}}},
                            {{"firmware", {{"imageBlocks", 10}, {"newRevision", "V400"}}}}) {}
};

TEST_F(DownloadTest, AFullImageRestartsTheLibraryWithTheNewRevisionOnceForEachBank) {
  const Banks before = ReadBanks(*this, kH);
  struct Cycle {
    const char* header;
    const char* revision;
  };
  const Cycle cycles[] = {{"LBFWH200", "H200"}, {"LBFWH201", "H201"}};
  std::vector<Banks> after;
  for (const Cycle& cycle : cycles) {
    // Seeding each image with the cycle index makes the two images differ, so their check values
    // can be told apart.
    const auto image = Image(1365, cycle.header, static_cast<uint8_t>(after.size()));
    const uint64_t start = clock.monotonicMs();
    const auto [sent, last] = Download(*this, kH, image);
    // Every block is answered but the last, which ends in a selection time-out.
    EXPECT_EQ(sent, 1365u);
    EXPECT_TRUE(last.noAnswer());
    const uint64_t end = clock.monotonicMs();
    EXPECT_EQ(end - start, 250u);  // only the time-out took time
    // No answer while the library writes the bank and restarts, then
    // NOT READY until it has started, then the reset attention.
    EXPECT_TRUE(Tur(kH).noAnswer());
    clock.sleepMs(29000);
    EXPECT_TRUE(Tur(kH).noAnswer());
    // The clock is now at 30.5 s, past updateMs. The library answers NOT READY becoming ready and
    // already reports the new revision.
    clock.sleepMs(1500);
    EXPECT_EQ(Tur(kH).code(), 0x020401u);
    EXPECT_EQ(Revision(kH), cycle.revision);
    // At 40.5 s, past 30 s plus restartReadyMs, the one-time power-on/reset attention comes, then
    // GOOD.
    clock.sleepMs(10000);
    EXPECT_EQ(Tur(kH).code(), 0x062900u);
    EXPECT_EQ(Tur(kH).code(), 0u);
    after.push_back(ReadBanks(*this, kH));
  }
  // The first image went into bank 0, the second into bank 1.
  EXPECT_NE(after[0].calc0, before.calc0);
  EXPECT_EQ(after[0].calc0, after[0].exp0);
  // Bank 1 is untouched by the first download.
  EXPECT_EQ(after[0].calc1, before.calc1);
  EXPECT_EQ(after[1].calc0, after[0].calc0);
  EXPECT_NE(after[1].calc1, before.calc1);
  EXPECT_EQ(after[1].calc1, after[1].exp1);
}

TEST_F(DownloadTest, AShorterImageTakesTheStagedRevision) {
  // The HV library completes its image at block 10. That block gets no answer, and blocks 11 to 40
  // are never sent.
  const auto [sent, last] = Download(*this, kHv, Image(40, "", 3));
  EXPECT_EQ(sent, 10u);
  EXPECT_TRUE(last.noAnswer());
  EXPECT_EQ(PollUntilReady(kHv), (std::vector<uint32_t>{kNoAnswer, 0x020401u, 0x062900u, 0u}));
  EXPECT_EQ(Revision(kHv), "V400");
  // The image must come without gaps; a block at offset 0 starts it again.
  const auto image = Image(10, "", 4);
  EXPECT_EQ(WriteBlock(*this, kHv, image, 0).code(), 0u);
  // Skipping block 1 is refused, and the refused block leaves the expected position at 1. Sending
  // block 0 again restarts the image.
  EXPECT_EQ(WriteBlock(*this, kHv, image, 2).code(), 0x052400u);
  EXPECT_EQ(WriteBlock(*this, kHv, image, 1).code(), 0u);
  EXPECT_EQ(WriteBlock(*this, kHv, image, 0).code(), 0u);
  // The same data with mode 0x05 is refused.
  EXPECT_EQ(Send(kHv, {0x3B, 0x05, 0, 0, 0, 0, 0, 0x01, 0x02, 0}, 0, image).code(), 0x052400u);
}

TEST(LibraryFirmwareFaultTest, StagedDownloadFaults) {
  struct Case {
    nlohmann::json firmware;
    size_t blocks;       // the image's size
    size_t sent;         // blocks sent until the transfer ended
    uint32_t lastCode;   // the last block's reply
    bool timedOut;
    uint32_t afterHour;  // TEST UNIT READY an hour later
  };
  // neverCompletes takes all 2000 blocks without ending the download. The failAtBlock cases count
  // the failing sixth block, and 0x044400 is the fault's sense when no failSense is given.
  // neverReady completes but stays NOT READY.
  const Case cases[] = {
      {{{"imageBlocks", 10}, {"neverCompletes", true}}, 2000, 2000, 0, false, 0},
      {{{"imageBlocks", 10}, {"failAtBlock", 5}}, 10, 6, 0x044400u, false, 0},
      {{{"imageBlocks", 10}, {"failAtBlock", 5}, {"failSense", {3, 0x0C, 0}}}, 10, 6, 0x030C00u,
       false, 0},
      {{{"imageBlocks", 3}, {"neverReady", true}}, 3, 3, 0, true, 0x020401u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware.dump());
    platform::VirtualClock clock;
    Session s(clock, libtest::Options(libtest::LabText({{"firmware", c.firmware}})));
    s.Ready(kH);
    const auto [sent, last] = Download(s, kH, Image(c.blocks, "LBFWH999", 1));
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(last.code(), c.lastCode);
    EXPECT_EQ(last.noAnswer(), c.timedOut);
    clock.sleepMs(3600 * 1000);
    // This first TEST UNIT READY takes up any pending attention, so the second shows the steady
    // state.
    s.Tur(kH);
    EXPECT_EQ(s.Tur(kH).code(), c.afterHour);
    if (!c.timedOut) {
      // H120 is the revision the H library reports before any download.
      EXPECT_EQ(s.Revision(kH), "H120");
    }
  }
}

TEST_F(LibraryFirmwareTest, AnHvModelIsConfiguredUnlockedAndTakenAtThePowerCycle) {
  const std::array<uint8_t, 4> wrong = {0x56, 0x58, 0x4F, 0x00};
  // Before the unlock, configuration is refused with a command sequence error.
  EXPECT_EQ(Send(kHv, Vendor(vendor::kConfigItemModel, 3)).code(), 0x052C00u);  // locked
  EXPECT_EQ(Send(kHv, Vendor(vendor::kUnlockSubFunction, vendor::kUnlockOperand, wrong)).code(),
            0x052400u);
  // The unlock needs both the right signature and the right operand.
  EXPECT_EQ(Send(kHv, Vendor(vendor::kUnlockSubFunction, 0x554E4C00)).code(), 0x052400u);
  ASSERT_EQ(Send(kHv, Unlock()).code(), 0u);
  // Model numbers 5 and 0, item 7 and a wrong signature are refused even while unlocked.
  EXPECT_EQ(Send(kHv, Vendor(vendor::kConfigItemModel, 5)).code(), 0x052400u);
  EXPECT_EQ(Send(kHv, Vendor(vendor::kConfigItemModel, 0)).code(), 0x052400u);
  EXPECT_EQ(Send(kHv, Vendor(7, 1)).code(), 0x052400u);
  EXPECT_EQ(Send(kHv, Vendor(vendor::kConfigItemModel, 3, wrong)).code(), 0x052400u);
  ASSERT_EQ(Send(kHv, Vendor(vendor::kConfigItemModel, 3)).code(), 0u);
  // The operator switches it off and on: the dialog polls within its 60 seconds.
  const std::vector<uint32_t> seen = PollUntilReady(kHv, 60);
  EXPECT_EQ(seen, (std::vector<uint32_t>{kNoAnswer, 0x020401u, 0x062900u, 0u}));
  // Model 3 shows 102 here; model 4 shows 103 in the state test.
  EXPECT_EQ(Inquiry(kHv).data[44], 102);
  // READ ELEMENT STATUS for storage elements, asking for up to 0x02BC of them with 0x4000 bytes.
  // The count of elements available at bytes 2 and 3 gives the new model's 72 slots.
  const Reply slots = Send(kHv, {0xB8, 0x02, 0, 0, 0x02, 0xBC, 0, 0, 0x40, 0, 0, 0}, 0x4000);
  EXPECT_EQ(slots.bytes().u16(2), 72);
  // Locked again by the power cycle.
  EXPECT_EQ(WriteSerial(*this, kHv, SerialList("HV123")).code(), 0x052C00u);
  // A model with fewer slots while a disc sits in a slot it would drop.
  ASSERT_EQ(Move(kHv, 0x0001, 60).code(), 0u);
  ASSERT_EQ(Send(kHv, Unlock()).code(), 0u);
  // Model 1 is refused while slot 60 holds a disc. The refusal starts no power cycle, so the
  // library stays ready.
  EXPECT_EQ(Send(kHv, Vendor(vendor::kConfigItemModel, 1)).code(), 0x052400u);
  EXPECT_EQ(Tur(kHv).code(), 0u);
}

TEST(LibraryConfigurationTest, PersonalityResetAndTheHSeriesRefusal) {
  platform::VirtualClock clock;
  Session s(clock, libtest::Options(libtest::LabText({}, {{"product", "ZEPHAL 80"}})));
  s.Ready(kH);
  s.Ready(kHv);
  ASSERT_EQ(s.Send(kHv, Unlock()).code(), 0u);
  EXPECT_EQ(s.Send(kHv, Vendor(vendor::kConfigItemPersonality, 1)).code(), 0x052400u);
  ASSERT_EQ(s.Send(kHv, Vendor(vendor::kConfigItemPersonality, 0)).code(), 0u);
  // Personality 0 restores the product field, bytes 16 to 31, blank-padded to 16.
  EXPECT_EQ(s.Inquiry(kHv).bytes().text(16, 16), "HV-LIBRARY      ");
  EXPECT_EQ(s.Tur(kHv).code(), 0u);  // no power cycle for the personality
  // An H-series library has no E0h commands: the dialogs pass the ILLEGAL
  // REQUEST over, and the serial number needs no unlock.
  EXPECT_EQ(s.Send(kH, Unlock()).code(), 0x052000u);
  EXPECT_EQ(s.Send(kH, Vendor(vendor::kConfigItemModel, 1)).code(), 0x052000u);
  EXPECT_EQ(WriteSerial(s, kH, SerialList("AB123")).code(), 0u);
  EXPECT_EQ(Serial(s, kH), "AB123");
}

TEST(LibrarySerialTest, TheSerialNumberIsTakenEvenWhenTheWriteEndsInASelectionTimeOut) {
  platform::VirtualClock clock;
  Session s(clock,
            libtest::Options(libtest::LabText({}, {{"firmware", {{"serialNoAnswer", true}}}})));
  s.Ready(kH);
  s.Ready(kHv);
  ASSERT_EQ(s.Send(kHv, Unlock()).code(), 0u);
  const Reply r = WriteSerial(s, kHv, SerialList("HV77712"));
  EXPECT_TRUE(r.noAnswer());
  EXPECT_EQ(Serial(s, kHv), "HV77712");
  // Refused lists: a text field longer than 20, only blanks, an offset, a
  // list shorter than the command announces.
  auto longer = SerialList("X1");
  // A length field of 21 with 21 characters makes a 23-byte list.
  longer[1] = 21;
  longer.push_back(' ');
  EXPECT_EQ(WriteSerial(s, kH, longer, 23).code(), 0x052600u);
  EXPECT_EQ(WriteSerial(s, kH, SerialList("")).code(), 0x052600u);
  // A non-zero buffer offset in byte 5 is refused as a CDB field.
  EXPECT_EQ(s.Send(kH, {0x3B, 0x01, 0, 0, 0, 2, 0, 0, 22, 0}, 0, SerialList("AB123")).code(),
            0x052400u);
  // A 10-byte list against the 22 announced gives a parameter list length error.
  EXPECT_EQ(WriteSerial(s, kH, std::vector<uint8_t>(10, 0)).code(), 0x051A00u);
  // None of the refusals and no HV write changed the H library's serial.
  EXPECT_EQ(Serial(s, kH), "HL00000001");
}

TEST(LibraryFirmwareStateTest, SerialRevisionBanksAndModelSurviveTheProgram) {
  labtest::TempDir dir;
  platform::VirtualClock clock;
  // State is kept in dir. The H library completes 3-block images, and the HV model change takes
  // effect without waiting.
  const auto options = libtest::Options(
      libtest::LabText({{"firmware", {{"imageBlocks", 3}}}}, {{"firmware", {{"powerCycleMs", 0}}}}),
      dir.path());
  nlohmann::json savedH, savedHv;
  Banks banks{};
  {
    Session s(clock, options);
    s.Ready(kH);
    s.Ready(kHv);
    ASSERT_EQ(WriteSerial(s, kH, SerialList("SN999")).code(), 0u);
    ASSERT_TRUE(Download(s, kH, Image(3, "LBFWH300", 9)).second.noAnswer());
    ASSERT_EQ(s.Send(kHv, Unlock()).code(), 0u);
    ASSERT_EQ(s.Send(kHv, Vendor(vendor::kConfigItemModel, 4)).code(), 0u);
    // After 60 s both libraries have restarted. The TEST UNIT READY calls take their attentions
    // before the move into slot 77, which only the larger model has.
    clock.sleepMs(60000);
    s.Tur(kH);
    s.Tur(kHv);
    ASSERT_EQ(s.Move(kHv, 0x0001, 77).code(), 0u);
    banks = ReadBanks(s, kH);
    savedH = s.Library(kH)->SaveState();
    savedHv = s.Library(kHv)->SaveState();
    std::string error;
    // Closing inside this scope ends the first session before the next one opens the same
    // directory.
    ASSERT_TRUE(s.lab->Close(error)) << error;
  }
  Session next(clock, options);
  ASSERT_TRUE(next.lab);
  // Equal saved states show that reopening restores each library's state unchanged.
  EXPECT_EQ(next.Library(kH)->SaveState(), savedH);
  EXPECT_EQ(next.Library(kHv)->SaveState(), savedHv);
  next.Tur(kH);
  next.Tur(kHv);
  EXPECT_EQ(Serial(next, kH), "SN999");
  EXPECT_EQ(next.Revision(kH), "H300");
  EXPECT_EQ(ReadBanks(next, kH), banks);
  EXPECT_EQ(next.Inquiry(kHv).data[44], 103);
  ASSERT_TRUE(next.Library(kHv)->DiscAt(77));
  EXPECT_EQ(next.Library(kHv)->SlotCount(), 80u);
}

TEST(LibraryFirmwareLabTest, FaultyFirmwareDescriptionsAreRefusedWithTheirPlace) {
  struct Case {
    nlohmann::json firmware;
    const char* message;
  };
  const Case cases[] = {
      {{{"imageBlocks", 0}}, "firmware.imageBlocks"},
      {{{"failSense", {0, 1, 2}}}, "firmware.failSense: must be [key, asc, ascq]"},
      {{{"banks", {{{"check", 1}}}}}, "firmware.banks: must be a list of the two banks"},
      {{{"banks", {{{"check", 70000}}, {{"check", 1}}}}}, "firmware.banks[0].check"},
      {{{"newRevision", "V4000"}}, "firmware.newRevision"},
      {{{"colour", 1}}, "firmware.colour: unknown key"},
  };
  for (const Case& c : cases) {
    platform::VirtualClock clock;
    sim::LabOpening opened =
        sim::Lab::Open(clock, libtest::Options(libtest::LabText({{"firmware", c.firmware}})));
    EXPECT_FALSE(opened.lab) << c.firmware.dump();
    // Each message names the description path of the faulty key.
    EXPECT_NE(opened.error.find(c.message), std::string::npos) << opened.error;
  }
}

}  // namespace

// The simulated disc: sparse block storage, sides, test disc set-up, its
// description and saved form.

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/TestPattern.h"
#include "sim/Disc.h"
#include "sim/DriveFactories.h"
#include "sim/DriveTestBench.h"

namespace {

using sim::Disc;
using sim::DiscKind;
using sim::testing::TestBlock;

// The buffer is sized from the disc's own block size, so the helper also serves 512-byte MO discs.
std::vector<uint8_t> Read(const Disc& d, uint32_t lba) {
  std::vector<uint8_t> b(d.BlockSize());
  d.ReadBlock(lba, b.data());
  return b;
}

// The LBA field of a VXO test block head (bytes 4..6).
uint32_t Counter(const std::vector<uint8_t>& b) {
  // The field is big-endian: bytes 00 00 08 give 8.
  return uint32_t{b[4]} << 16 | uint32_t{b[5]} << 8 | b[6];
}

TEST(DiscStore, BlocksReadBackExactlyWhateverTheirContent) {
  Disc disc(DiscKind::Rewritable);
  std::vector<uint8_t> pattern = TestBlock(100, 0, 0, 3, "VX12345678");
  std::vector<uint8_t> zeros(8192, 0);
  std::vector<uint8_t> nearPattern = pattern;
  // A store that recognised test blocks by their head or by the pattern alone would read these
  // near-copies back as the plain pattern; they must come back byte for byte.
  nearPattern[8191] ^= 0xFF;  // last byte differs
  nearPattern[24] ^= 0x01;    // first byte after the header differs
  std::vector<uint8_t> noise(8192);
  // This is deterministic noise, so it repeats on every run.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  disc.WriteBlock(100, pattern.data());
  disc.WriteBlock(101, zeros.data());
  disc.WriteBlock(102, nearPattern.data());
  disc.WriteBlock(103, noise.data());
  EXPECT_EQ(Read(disc, 100), pattern);
  EXPECT_EQ(Read(disc, 101), zeros);
  EXPECT_EQ(Read(disc, 102), nearPattern);
  EXPECT_EQ(Read(disc, 103), noise);
  EXPECT_TRUE(disc.IsWritten(101));
  EXPECT_FALSE(disc.IsWritten(99));
  // Blocks 100..103 are written, so the first blank block at or after 100 is 104. The first
  // written block in 0..199 is 100.
  EXPECT_EQ(disc.FirstBlank(100, 10), 104u);
  EXPECT_EQ(disc.FirstWritten(0, 200), 100u);
  // A blank block reads as zeros and stops a multi-block read.
  std::vector<uint8_t> four(4 * 8192, 0xAA);
  // Blocks 102 and 103 are read, and blank 104 ends the read with a count of 2.
  EXPECT_EQ(disc.ReadBlocks(102, 4, four.data()), 2u);
  // Overwriting replaces the content; erasing makes it blank again.
  disc.WriteBlock(103, pattern.data());
  EXPECT_EQ(Read(disc, 103), pattern);
  disc.EraseBlocks(100, 4);
  EXPECT_FALSE(disc.IsWritten(100));
  EXPECT_FALSE(disc.IsWritten(103));
  // The erase frees every stored copy, test pattern blocks included.
  EXPECT_EQ(disc.StoredBlocks(), 0u);
}

TEST(DiscStore, SixtyFourThousandTestBlocksCostUnder64BytesEach) {
  Disc disc(DiscKind::WriteOnce);
  const size_t before = disc.MemoryBytes();
  // The band layout leaves the last 10 blocks out of the 50 equal band areas.
  const uint32_t spacing = (disc.LastLba() - 10) / 50;
  for (uint32_t band = 0; band < 50; ++band) {
    const uint32_t start = band * spacing;
    // 50 bands × 1280 blocks makes the 64,000 blocks that the cost per block is divided by.
    for (uint32_t i = 0; i < 1280; ++i) {
      const auto b = TestBlock(start + i, start, static_cast<uint8_t>(band), 0, "VX12345678");
      disc.WriteBlock(start + i, b.data());
    }
  }
  const double perBlock = static_cast<double>(disc.MemoryBytes() - before) / 64000.0;
  // Under 64 bytes each is far below the 8192 of a block, so test blocks are held without their
  // full content.
  EXPECT_LT(perBlock, 64.0);
  // Block 17 of band 5 must read back as the same test block, rebuilt from that compact form.
  EXPECT_EQ(Read(disc, 5 * spacing + 17), TestBlock(5 * spacing + 17, 5 * spacing, 5, 0, "VX12345678"));
}

TEST(DiscStore, TwoSidesHaveTheirOwnSerialAndContents) {
  Disc disc(DiscKind::WriteOnce);
  disc.SetSerial(0, 0x0a1b2c3d4e);
  disc.SetSerial(1, 0x1111111111);
  const auto b = TestBlock(5, 0, 0, 0, "X");
  disc.WriteBlock(5, b.data());
  EXPECT_EQ(disc.SerialText(), "0a1b2c3d4e");
  disc.Flip();
  EXPECT_EQ(disc.Side(), 1);
  EXPECT_EQ(disc.SerialText(), "1111111111");
  // Block 5 was written on side 0, so side 1 does not see it; flipping back shows it again.
  EXPECT_FALSE(disc.IsWritten(5));
  disc.Flip();
  EXPECT_TRUE(disc.IsWritten(5));
}

TEST(DiscStore, TestDiscSetUpWritesSignatureAndBands) {
  std::string error;
  auto disc = sim::DiscFromDescription(
      {{"kind", "WO"}, {"serial", "00000000aa"}, {"signatureBlock", 3}, {"testRuns", 2},
       {"testSerial", "VX12345678"}},
      "bench[0]", error);
  ASSERT_TRUE(disc) << error;
  const uint32_t last = disc->LastLba();
  // With signatureBlock 3, the signature lands 3 blocks before the last LBA, and the last LBA
  // stays blank.
  const auto sig = Read(*disc, last - 3);
  EXPECT_EQ(sig[100], 'T');
  EXPECT_EQ(sig[110], 'E');
  EXPECT_EQ(sig[120], 'S');
  EXPECT_EQ(sig[140], 'T');
  EXPECT_FALSE(disc->IsWritten(last));
  // Run 1 (use count 1) occupies slice 1 of every band area.
  const uint32_t spacing = (last - 10) / 50;
  // In band 7, slice 1 starts 1280 blocks after the band area start; this is block 5 of that
  // slice.
  const uint32_t lba = 7 * spacing + 1280 + 5;
  EXPECT_EQ(Read(*disc, lba), TestBlock(lba, 7 * spacing + 1280, 7, 1, "VX12345678"));
  // 1279 is the end of slice 0, written by run 0; with two runs, slice 2 starting at 2560 is
  // untouched.
  EXPECT_TRUE(disc->IsWritten(1279));
  EXPECT_FALSE(disc->IsWritten(2560));  // slice 2 is still blank
  // The test bands are not stored block by block.
  EXPECT_EQ(disc->StoredBlocks(), 1u);  // only the signature block is stored
  // Erasing part of a band leaves it blank; erasing the whole side empties it.
  disc->EraseBlocks(1280, 10);
  EXPECT_FALSE(disc->IsWritten(1285));
  EXPECT_TRUE(disc->IsWritten(1290));
  // Erasing all last+1 blocks also resets the test run count to 0.
  disc->EraseBlocks(0, last + 1);
  EXPECT_FALSE(disc->IsWritten(1290));
  EXPECT_EQ(disc->GetTestRuns().runs, 0u);
  EXPECT_EQ(disc->StoredBlocks(), 0u);
}

TEST(DiscStore, MoTestBandsCarryTheMoHeader) {
  Disc disc(DiscKind::MagnetoOptical, 512, 1247999);
  disc.SetTestRuns({1, ""});
  // With 512-byte blocks, a band of 0x100000 bytes is 2048 blocks.
  const uint32_t bandLength = 0x100000 / 512;  // 2048
  const auto b = Read(disc, bandLength + 1030);
  const uint8_t head[] = {0x5A, 0xA5, 0x5A, 0xA5, 0, 0, 0x08, 0x00, 0, 0, 0x04, 0x00, 0x00, 0x06, 0, 1};
  EXPECT_EQ(0, std::memcmp(b.data(), head, sizeof head));
  // After the 16-byte head, the block carries the 8K test pattern at the same offsets.
  EXPECT_EQ(b[16], commands::TestPattern::CachedPattern8K()[16]);
}

TEST(DiscStore, SavedFormRestoresContentsExactly) {
  std::string error;
  auto disc = sim::DiscFromDescription(
      {{"kind", "RW"}, {"serial", "0102030405"}, {"serialB", "0a0b0c0d0e"}, {"testRuns", 3},
       {"barcode", "VX0001"}, {"writeProtected", false}, {"primaryDefects", 4}},
      "disc", error);
  // An unknown key fails the whole description, and the message names the key's place.
  ASSERT_FALSE(disc) << "serialB is not a key";
  EXPECT_EQ(error, "disc.serialB: unknown key");
  disc = sim::DiscFromDescription({{"kind", "RW"},
                                   {"serial", "0102030405"},
                                   {"sideB", {{"serial", "0a0b0c0d0e"}}},
                                   {"testRuns", 3},
                                   {"barcode", "VX0001"},
                                   {"primaryDefects", 4}},
                                  "disc", error);
  ASSERT_TRUE(disc) << error;
  // Test blocks in a run, a raw block, an erased block in a band, a zero block.
  for (uint32_t i = 0; i < 100; ++i) {
    const auto b = TestBlock(900000 + i, 900000, 9, 7, "VX1");
    disc->WriteBlock(900000 + i, b.data());
  }
  std::vector<uint8_t> noise(8192);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i ^ (i >> 3));
  disc->WriteBlock(5000, noise.data());
  // Blocks 10 and 11 lie inside slice 0 of band 0 from the three test runs; erasing them blanks
  // just those two.
  disc->EraseBlocks(10, 2);
  std::vector<uint8_t> zeros(8192, 0);
  disc->WriteBlock(6000, zeros.data());
  disc->AddGrownDefect({1, 2, 3, 4, false, 5});
  // Side 1 is current when saved, so the restored disc must come back on side 1.
  disc->Flip();
  disc->WriteBlock(7, noise.data());

  const nlohmann::json saved = disc->ToJson();
  // The hundred test blocks are saved as one run with a stepping LBA field.
  bool run = false;
  for (const auto& b : saved["blocks"])
    run = run || (b.value("count", 0) == 100 && b["step"] == nlohmann::json({4, 3}));
  EXPECT_TRUE(run) << saved["blocks"].dump();
  auto back = Disc::FromJson(saved, "disc", error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->ToJson(), saved);
  EXPECT_EQ(back->Side(), 1);
  EXPECT_EQ(Read(*back, 7), noise);
  back->Flip();
  disc->Flip();
  // Side 0 is compared after flipping both discs back. 1279 checks band content, and 12 checks the
  // block just past the erased pair.
  for (uint32_t lba : {900000u, 900050u, 900099u, 5000u, 6000u, 11u, 12u, 1279u})
    EXPECT_EQ(Read(*back, lba), Read(*disc, lba)) << lba;
  EXPECT_FALSE(back->IsWritten(10));
  EXPECT_FALSE(back->IsWritten(11));
  EXPECT_TRUE(back->IsWritten(12));
  EXPECT_EQ(back->Barcode(), "VX0001");
  EXPECT_EQ(back->PrimaryDefects().size(), 4u);
  EXPECT_EQ(back->GrownDefects().size(), 1u);
}

// A description of about 140 bytes may name runs as long as the largest
// disc: they are held as runs, so loading one costs what its text holds, not
// the length it names (no block is stored one by one, and the disc takes no
// more memory than an empty one and its few runs).
TEST(DiscStore, LongRunsCostTheirTextNotTheirLength) {
  // 32 'A's are 24 zero bytes in base64. The run counts 2^31 blocks from LBA 0, so it covers the
  // whole disc up to lastLba 2^31 − 1.
  const std::string written =
      R"({"kind":"RW","lastLba":2147483647,"blocks":[{"lba":0,"count":2147483648,)"
      R"("head":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","step":[4,3]}]})";
  // Every block from 1 on is erased; only block 0 keeps its test band content.
  const std::string erased =
      R"({"kind":"RW","lastLba":2147483647,"testRuns":1000,"testSerial":"VX12345678",)"
      R"("blocks":[{"lba":1,"count":2147483647,"base":"erased"}]})";
  // This is the memory of an empty disc of the same size, the baseline for both loads.
  const size_t empty = Disc(DiscKind::Rewritable, 8192, 2147483647).MemoryBytes();
  for (const std::string& text : {written, erased}) {
    SCOPED_TRACE(text);
    EXPECT_LE(text.size(), 160u);
    std::string error;
    auto disc = Disc::FromJson(nlohmann::json::parse(text), "disc", error);
    ASSERT_TRUE(disc) << error;
    EXPECT_EQ(disc->StoredBlocks(), 0u);
    // Loading adds less than 1 KiB over an empty disc, whatever length the run names.
    EXPECT_LT(disc->MemoryBytes(), empty + 1024);
    auto back = Disc::FromJson(disc->ToJson(), "disc", error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->ToJson(), disc->ToJson());
    EXPECT_EQ(back->StoredBlocks(), 0u);
  }

  std::string error;
  auto disc = Disc::FromJson(nlohmann::json::parse(written), "disc", error);
  ASSERT_TRUE(disc) << error;
  const uint32_t last = disc->LastLba();
  EXPECT_TRUE(disc->IsWritten(last));
  auto b = Read(*disc, last);
  // Last LBA 0x7FFFFFFF stepped from a zero head keeps only its low 3 bytes in the field, which is
  // 0xFFFFFF.
  EXPECT_EQ(Counter(b), 0xFFFFFFu);
  EXPECT_EQ(b[24], commands::TestPattern::CachedPattern8K()[24]);
  // A block written into the run, and blocks erased from it, split it; the
  // parts keep their counters and the saved form keeps all of it.
  std::vector<uint8_t> noise(8192);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
  // Writing at 0x1000000 and erasing 0x1000005..0x1000007 split the run into pieces around them.
  disc->WriteBlock(0x1000000, noise.data());
  disc->EraseBlocks(0x1000005, 3);
  // Only the written noise block is stored; the pieces stay runs.
  EXPECT_EQ(disc->StoredBlocks(), 1u);
  EXPECT_EQ(Read(*disc, 0x1000000), noise);
  EXPECT_FALSE(disc->IsWritten(0x1000007));
  b = Read(*disc, 0x1000008);
  // The field is LBA minus the run start, cut to 3 bytes: 0x1000008 gives 8, and 0x0FFFFFF gives
  // 0xFFFFFF.
  EXPECT_EQ(Counter(b), 0x000008u);
  b = Read(*disc, 0x0FFFFFF);
  EXPECT_EQ(Counter(b), 0xFFFFFFu);
  auto back = Disc::FromJson(disc->ToJson(), "disc", error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->ToJson(), disc->ToJson());
  for (uint32_t lba : {0u, 0x0FFFFFFu, 0x1000000u, 0x1000001u, 0x1000004u, 0x1000008u, last})
    EXPECT_EQ(Read(*back, lba), Read(*disc, lba)) << lba;
  EXPECT_FALSE(back->IsWritten(0x1000005));

  // The erased run hides the test bands behind it, and only those.
  disc = Disc::FromJson(nlohmann::json::parse(erased), "disc", error);
  ASSERT_TRUE(disc) << error;
  EXPECT_TRUE(disc->IsWritten(0));
  EXPECT_FALSE(disc->IsWritten(1));
  // This is block 3 of band 7's area, hidden by the erased run.
  EXPECT_FALSE(disc->IsWritten((last - 10) / 50 * 7 + 3));
  disc->WriteBlock(9, noise.data());
  EXPECT_TRUE(disc->IsWritten(9));
  // Writing block 9 touches only that block; block 10 stays erased.
  EXPECT_FALSE(disc->IsWritten(10));
}

TEST(DiscStore, StepCounterAtTheEndOfTheHeadSteps) {
  std::string error;
  // 32 base64 'A's decode to 24 zero bytes.
  const std::string zeroHead(32, 'A');  // 24 zero bytes
  auto disc = Disc::FromJson(
      {{"kind", "RW"},
       {"blocks", {{{"lba", 1}, {"count", 3}, {"head", zeroHead}, {"step", {20, 4}}}}}},
      "disc", error);
  ASSERT_TRUE(disc) << error;
  const auto b = Read(*disc, 3);
  // Block 3 is 2 blocks after the run start at 1, so the 4-byte big-endian field at bytes 20..23
  // holds 2.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 24),
            (std::vector<uint8_t>{0, 0, 0, 2}));
}

struct BadDisc {
  nlohmann::json description;
  const char* message;
};

// The place passed in prefixes every message, down to the index in blocks.
TEST(DiscStore, BadDescriptionsNameThePlace) {
  const BadDisc cases[] = {
      {{{"kind", "XX"}}, "ports[0].devices[1].disc.kind: unknown disc kind \"XX\""},
      {{{"serial", "01"}}, "ports[0].devices[1].disc.kind: must be one of \"WO\", \"RW\", \"MO\", \"CLEAN\""},
      {{{"kind", "WO"}, {"colour", 1}}, "ports[0].devices[1].disc.colour: unknown key"},
      {{{"kind", "WO"}, {"blockSize", 512}}, "ports[0].devices[1].disc.blockSize: must be 8192"},
      {{{"kind", "MO"}, {"blockSize", 4096}}, "ports[0].devices[1].disc.blockSize: must be 512, 1024 or 2048"},
      {{{"kind", "WO"}, {"serial", "xyz"}}, "ports[0].devices[1].disc.serial: must be 10 hexadecimal digits"},
      {{{"kind", "WO"}, {"signatureBlock", 5}}, "ports[0].devices[1].disc.signatureBlock: must be a whole number from 0 to 4"},
      {{{"kind", "WO"}, {"sides", 1}, {"sideB", nlohmann::json::object()}}, "ports[0].devices[1].disc.sideB: a disc of one side has no side B"},
      {{{"kind", "CLEAN"}, {"testRuns", 1}}, "ports[0].devices[1].disc.testRuns: does not apply to a cleaning disc"},
      {{{"kind", "RW"}, {"blocks", {{{"lba", 1}, {"base", "odd"}}}}}, "ports[0].devices[1].disc.blocks[0].base: must be \"pattern\", \"zero\" or \"erased\""},
      {{{"kind", "RW"}, {"blocks", {{{"lba", 1}, {"head", "AAAA"}}}}}, "ports[0].devices[1].disc.blocks[0].head: must be 24 bytes in base64"},
      // The step offset and width must fit the 24-byte head, however large the offset.
      {{{"kind", "RW"}, {"blocks", {{{"lba", 1}, {"count", 2}, {"step", {18446744073709551615ull, 1}}}}}}, "ports[0].devices[1].disc.blocks[0].step: must be [offset, width] inside the first 24 bytes"},
      {{{"kind", "RW"}, {"blocks", {{{"lba", 1}, {"count", 2}, {"step", {18446744073709551614ull, 2}}}}}}, "ports[0].devices[1].disc.blocks[0].step: must be [offset, width] inside the first 24 bytes"},
      {{{"kind", "RW"}, {"blocks", {{{"lba", 1}, {"count", 2}, {"step", {21, 4}}}}}}, "ports[0].devices[1].disc.blocks[0].step: must be [offset, width] inside the first 24 bytes"},
      {"WO", "ports[0].devices[1].disc: must be an object"},
  };
  // Each case must fail, and must give exactly its message.
  for (const BadDisc& c : cases) {
    std::string error;
    EXPECT_FALSE(sim::DiscFromDescription(c.description, "ports[0].devices[1].disc", error));
    EXPECT_EQ(error, c.message);
  }
  std::string kind, serial, error;
  // ReadDiscDescription reads only kind and serial, and accepts a cleaning disc with no serial.
  ASSERT_TRUE(sim::ReadDiscDescription({{"kind", "CLEAN"}}, "bench[1]", kind, serial, error));
  EXPECT_EQ(kind, "CLEAN");
}

}  // namespace

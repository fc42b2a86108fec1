// Drives and discs built from their lab descriptions, the operator's hands,
// and test discs set up for the start LBA search.

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "sim/DriveFactories.h"
#include "sim/DriveTestBench.h"

namespace {

using sim::testing::DriveBench;

// Builds a VXO drive from one description and checks that each key lands where it belongs. The
// place string "ports[0].devices[0]" is the prefix that errors are reported under, as the next
// test shows. Only loadMs is given under timing, so every other timing field must keep its
// DriveTiming default rather than become zero.
TEST(DriveFactory, VxoDescriptionSetsIdentityTimingCacheAndDisc) {
  std::string error;
  auto device = sim::VxoDriveFactory()(nlohmann::json::parse(R"({
      "serial": "VX12345678", "revision": "UC05", "product": "VXO-1600", "deviceName": "sdc",
      "writeCache": true, "timing": {"loadMs": 4000, "fullStrokeMs": 70},
      "faults": {"rates": {"ecc": 0.01}},
      "disc": {"kind": "WO", "serial": "00000000ab", "signatureBlock": 0, "testRuns": 1},
      "discState": "ejected"})"),
                                       "ports[0].devices[0]", error);
  ASSERT_TRUE(device) << error;
  EXPECT_EQ(device->Kind(), "vxo");
  auto* vxo = dynamic_cast<sim::VxoDrive*>(device.get());
  ASSERT_TRUE(vxo);
  EXPECT_EQ(vxo->Info().serial, "VX12345678");
  EXPECT_EQ(vxo->Identity().revision, "UC05");
  EXPECT_TRUE(vxo->Identity().claimed);
  EXPECT_EQ(vxo->Identity().deviceName, "sdc");
  EXPECT_TRUE(vxo->WriteCacheEnabled());
  EXPECT_EQ(vxo->Timing().loadMs, 4000u);
  // unloadMs was left out of the description, so it must equal a default-built DriveTiming's
  // value.
  EXPECT_EQ(vxo->Timing().unloadMs, sim::DriveTiming{}.unloadMs);
  EXPECT_EQ(vxo->Faults().rates.ecc, 0.01);
  // discState "ejected" sets the media state, yet DiscInDrive still reports the WO disc, so an
  // ejected disc stays known to the drive.
  EXPECT_EQ(vxo->Media(), sim::MediaState::Ejected);
  std::string kind, serial;
  ASSERT_TRUE(sim::DiscInDrive(*device, kind, serial));
  EXPECT_EQ(kind, "WO");
  EXPECT_EQ(serial, "00000000ab");

  // The same error string is passed again; only the returned pointer tells whether the build
  // succeeded.
  auto mo = sim::MoDriveFactory()(nlohmann::json::parse(R"({"vendorText": "OPTICAL", "byte44": 3,
      "disc": {"kind": "MO", "blockSize": 1024}})"),
                                  "ports[0].devices[1]", error);
  ASSERT_TRUE(mo) << error;
  EXPECT_EQ(mo->Kind(), "mo");
}

// Each bad description must give a null device. The error names the full key path under the given
// place, including nested objects such as timing and disc. The last case shows that a non-object
// at the top is reported at the place itself.
TEST(DriveFactory, BadDescriptionsGiveNullAndNameThePlace) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"speed": 1})", "ports[0].devices[1].speed: unknown key"},
      {R"({"serial": "vx 1"})", "ports[0].devices[1].serial: must be 1 to 10 digits and capital letters"},
      {R"({"revision": "UC005"})", "ports[0].devices[1].revision: must be at most 4 characters"},
      {R"({"timing": {"loadMs": -1}})", "ports[0].devices[1].timing.loadMs: must be a whole number from 0 to 3600000"},
      {R"({"timing": {"warp": 1}})", "ports[0].devices[1].timing.warp: unknown key"},
      {R"({"disc": {"kind": "XX"}})", "ports[0].devices[1].disc.kind: unknown disc kind \"XX\""},
      {R"({"disc": {"kind": "MO"}})", "ports[0].devices[1].disc.kind: a VXO drive does not take an MO disc"},
      {R"({"discState": "ejected"})", "ports[0].devices[1].discState: needs a disc"},
      {R"({"writeCache": "yes"})", "ports[0].devices[1].writeCache: must be true or false"},
      {R"([1])", "ports[0].devices[1]: must be an object"},
  };
  for (const auto& [text, message] : cases) {
    // A fresh error string each round, so a message left over from an earlier case cannot satisfy
    // the check.
    std::string error;
    EXPECT_FALSE(sim::VxoDriveFactory()(nlohmann::json::parse(text), "ports[0].devices[1]", error)) << text;
    EXPECT_EQ(error, message);
  }
  std::string error;
  // The MO factory checks keys against its own list, and any prefix works as the place; here "p"
  // gives "p.dateCode".
  EXPECT_FALSE(sim::MoDriveFactory()(nlohmann::json::parse(R"({"dateCode": "0101"})"), "p", error));
  EXPECT_EQ(error, "p.dateCode: unknown key");
}

// A disc leaves a drive as a JSON description and goes back in from one. The description must
// carry the written blocks, not only kind and serial.
TEST(DriveFactory, HandsMoveDiscsAsDescriptions) {
  DriveBench b;
  std::string error;
  nlohmann::json disc;
  EXPECT_FALSE(sim::RemoveDiscFrom(*b.vxo, disc, error));
  EXPECT_EQ(error, "the drive holds no disc");
  ASSERT_TRUE(sim::InsertDiscInto(*b.vxo, {{"kind", "RW"}, {"serial", "0000000042"}}, error)) << error;
  b.Settle(DriveBench::kVxo);
  std::vector<uint8_t> block(8192, 7);
  // Writes block 33 so that the disc has written content for the description to carry.
  ASSERT_EQ(b.drive->WriteAndVerify(0, DriveBench::kVxo, 0, 33, 1, block.data(), b.sense.data()), 0);
  ASSERT_TRUE(sim::RemoveDiscFrom(*b.vxo, disc, error));
  EXPECT_EQ(disc["serial"], "0000000042");
  EXPECT_FALSE(b.vxo->HasDisc());
  // The disc keeps what was written when it goes into another drive.
  ASSERT_TRUE(sim::InsertDiscInto(*b.vxo, disc, error));
  EXPECT_TRUE(b.vxo->CurrentDisc()->IsWritten(33));
  // An MO drive refuses an RW disc, so the insert fails.
  EXPECT_FALSE(sim::InsertDiscInto(*b.mo, {{"kind", "RW"}}, error));
}

// The search for the start write LBA of the basic performance test.
struct SearchResult {
  // The candidate LBA where the search stopped.
  uint32_t start = 0;
  // Use count taken big-endian from bytes 12 and 13 of the last test block read.
  uint16_t useCount = 0;
  // True when the search passed the band spacing without finding an end.
  bool full = false;
};

// Searches for the start write LBA the way the performance test does. It reads one block every
// 1280 LBAs, from 0 up to the band spacing (last - 10) / 50. It stops at the first read that
// leaves sense key 8, at a block that does not start with "TEST", or at a use count lower than the
// highest seen so far. For example, with last = 1000010 the spacing is 20000, and a clean disc is
// probed at most 16 times, at 0 through 19200.
SearchResult Search(DriveBench& b) {
  uint32_t last = 0, length = 0;
  commands::GetCapacity(*b.drive, 0, DriveBench::kVxo, 0, last, length, b.sense.data());
  const uint32_t spacing = (last - 10) / 50;
  std::vector<uint8_t> block(8192);
  SearchResult r;
  uint16_t highest = 0;
  uint32_t candidate = 0;
  for (; candidate < spacing; candidate += 1280) {
    // Clears the sense key byte before each read, so a key left by an earlier read cannot end the
    // loop.
    b.sense[2] = 0;
    const auto st = b.drive->Read10(0, DriveBench::kVxo, 0, false, candidate, 1, block.data(), b.sense.data());
    if ((b.sense[2] & 0x0F) == 8) break;
    // A failed read without sense key 8 passes over this candidate instead of ending the search.
    if (st != 0) continue;
    if (std::memcmp(block.data(), "TEST", 4) != 0) break;
    r.useCount = static_cast<uint16_t>((block[12] << 8) | block[13]);
    // A drop in the use count marks where the earlier runs stopped, so the search ends there.
    if (r.useCount < highest) break;
    highest = r.useCount;
  }
  // The candidate steps by 1280 and can land past the spacing, so the check uses >= rather than
  // ==.
  r.full = candidate >= spacing;
  r.start = candidate;
  return r;
}

// A WO disc set up with testRuns = n is expected to hold test blocks at 0, 1280, and so on, with
// use counts 0 to n - 1. Two runs therefore end the search at 2560 with useCount 1. Zero runs stop
// at 0. The third case uses just enough runs to reach the spacing, so the search ends at the first
// multiple of 1280 that is not below it, with full set.
TEST(DriveFactory, TestDiscsSetUpTheStartLbaSearch) {
  const uint32_t last = sim::Disc::kVxoLastLba;
  const uint32_t spacing = (last - 10) / 50;
  struct Case {
    uint32_t runs;
    uint32_t start;
    bool full;
  };
  for (const Case& c : {Case{0, 0, false}, Case{2, 2560, false},
                        Case{(spacing + 1279) / 1280, (spacing + 1279) / 1280 * 1280, true}}) {
    DriveBench b;
    std::string error;
    ASSERT_TRUE(sim::InsertDiscInto(*b.vxo,
                                    {{"kind", "WO"}, {"signatureBlock", 1}, {"testRuns", c.runs},
                                     {"testSerial", "VX00000001"}},
                                    error));
    b.Settle(DriveBench::kVxo);
    const SearchResult r = Search(b);
    EXPECT_EQ(r.start, c.start) << c.runs;
    EXPECT_EQ(r.full, c.full) << c.runs;
    if (c.runs) {
      EXPECT_EQ(r.useCount, c.runs - 1);
    }
    // The signature sits in the second block from the end.
    std::vector<uint8_t> block(8192);
    ASSERT_EQ(b.drive->Read10(0, DriveBench::kVxo, 0, false, last - 1, 1, block.data(), b.sense.data()), 0);
    EXPECT_EQ(block[140], 'T');
    // Unlike last - 1, reading the last LBA itself fails with 263.
    EXPECT_EQ(b.drive->Read10(0, DriveBench::kVxo, 0, false, last, 1, block.data(), b.sense.data()), 263);
  }
}

}  // namespace

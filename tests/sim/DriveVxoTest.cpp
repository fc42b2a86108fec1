// The simulated VXO drive through the executor and the drive command set, as
// the dialogs use it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/DriveFactories.h"
#include "sim/DriveTestBench.h"

namespace {

using commands::kVxoBlockSize;
using sim::Disc;
using sim::DiscKind;
using sim::testing::DriveBench;
using sim::testing::TestBlock;

constexpr uint8_t kHa = DriveBench::kHa;
// Every test in this file addresses the VXO drive at target 3 through host adapter 0, and the MO
// drive on the bench is never used here.
constexpr uint8_t kT = DriveBench::kVxo;

// Builds a blank disc of the given kind with its serial set through SetSerial(0, serial); the
// default 0x0a1b2c3d4e is what the media-serial check later expects back as the text "0a1b2c3d4e".
std::shared_ptr<Disc> MakeDisc(DiscKind kind, uint64_t serial = 0x0a1b2c3d4e) {
  auto d = std::make_shared<Disc>(kind);
  d->SetSerial(0, serial);
  return d;
}

// Each test gets a fresh bench, so drive state, virtual time and sense bytes never carry over from
// one test to the next.
class DriveVxo : public ::testing::Test {
 protected:
  DriveBench b;
  commands::DriveCommandSet& drive() { return *b.drive; }
  uint8_t* sense() { return b.sense.data(); }
};

TEST_F(DriveVxo, InquiryCarriesTheVendorFieldsAndSerialPages) {
  commands::InquiryRecord inq;
  ASSERT_EQ(commands::GetInquiryData(drive(), kHa, kT, 0, inq, sense()), 0);
  EXPECT_EQ(inq.peripheral, 0x07);
  EXPECT_TRUE(inq.removable);
  EXPECT_TRUE(inq.wideBus16);
  EXPECT_TRUE(inq.synchronous);
  EXPECT_TRUE(inq.commandQueuing);
  EXPECT_STREQ(inq.vendor, "VARNHOLT");
  EXPECT_STREQ(inq.product, "VXO-1500        ");
  EXPECT_STREQ(inq.revision, "UC03");
  EXPECT_STREQ(inq.dateCode, "0412");
  EXPECT_STREQ(inq.serial, "VX00000001");
  EXPECT_STREQ(inq.identifier, "VXO15A");
  // The raw INQUIRY checks byte 7 as a whole: 0x32 is 0x20 | 0x10 | 0x02, the wide-bus,
  // synchronous and command-queuing bits that the record above decoded.
  uint8_t raw[56];
  ASSERT_EQ(drive().Inquiry(kHa, kT, 0, false, 0, 56, raw, sense()), 0);
  EXPECT_EQ(raw[7], 0x32);

  commands::UnitSerialRecord unit;
  ASSERT_EQ(commands::GetUnitSerialNumber(drive(), kHa, kT, 0, unit, sense()), 0);
  EXPECT_STREQ(unit.serial, "VX00000001");

  commands::MediaSerialRecord media;
  // With no disc loaded, the media serial query fails with 263 and ASC 3Ah (medium not present);
  // after LoadVxo it returns the MakeDisc serial as ten hex digits.
  EXPECT_EQ(commands::GetMediaSerialNumber(drive(), kHa, kT, 0, media, sense()), 263);
  EXPECT_EQ(b.Asc(), 0x3A);
  b.LoadVxo(MakeDisc(DiscKind::WriteOnce));
  ASSERT_EQ(commands::GetMediaSerialNumber(drive(), kHa, kT, 0, media, sense()), 0);
  EXPECT_STREQ(media.text, "0a1b2c3d4e");
}

TEST_F(DriveVxo, ALoadedDiscGivesOneAttentionThenBecomesReady) {
  EXPECT_EQ(b.Tur(), 263);
  EXPECT_EQ(b.Key(), 2);
  EXPECT_EQ(b.Asc(), 0x3A);
  std::string error;
  ASSERT_TRUE(b.vxo->InsertDisc(MakeDisc(DiscKind::Rewritable), error));
  // A second insert is refused because the drive already holds a disc.
  EXPECT_FALSE(b.vxo->InsertDisc(MakeDisc(DiscKind::Rewritable), error));
  const uint64_t t0 = b.clock.monotonicMs();
  // The first TUR after an insert reports the unit attention (key 6, ASC 28h), and it is reported
  // only once; after that the drive is not ready but becoming ready (ASC 04h, ASCQ 01h) until
  // insertReadyMs has passed.
  EXPECT_EQ(b.Tur(), 263);
  EXPECT_EQ(b.Key(), 6);
  EXPECT_EQ(b.Asc(), 0x28);
  EXPECT_EQ(b.Tur(), 263);
  EXPECT_EQ(b.Key(), 2);
  EXPECT_EQ(b.Asc(), 0x04);
  EXPECT_EQ(b.Ascq(), 0x01);
  // One millisecond short of insertReadyMs the drive is still not ready, and at exactly
  // insertReadyMs it is ready, so that boundary is included.
  b.clock.advanceTo(t0 + b.vxo->Timing().insertReadyMs - 1);
  EXPECT_EQ(b.Tur(), 263);
  b.clock.advanceTo(t0 + b.vxo->Timing().insertReadyMs);
  EXPECT_EQ(b.Tur(), 0);

  uint32_t last = 0, length = 0;
  ASSERT_EQ(commands::GetCapacity(drive(), kHa, kT, 0, last, length, sense()), 0);
  EXPECT_EQ(last, Disc::kVxoLastLba);
  EXPECT_EQ(length, kVxoBlockSize);

  // RemoveDisc hands back the disc it took out; after that TUR goes back to reporting no medium.
  auto removed = b.vxo->RemoveDisc();
  ASSERT_TRUE(removed);
  EXPECT_FALSE(b.vxo->HasDisc());
  EXPECT_EQ(b.Tur(), 263);
  EXPECT_EQ(b.Asc(), 0x3A);
}

TEST_F(DriveVxo, ModeSenseHeaderGivesMediumTypeAndWriteProtection) {
  struct Case {
    DiscKind kind;
    bool protect;
    uint8_t type;
    uint8_t flags;
  };
  // Medium type 2 means write-once and 3 means rewritable; the device-specific byte is 0x80 only
  // when the disc is write-protected.
  for (const Case& c : {Case{DiscKind::WriteOnce, false, 2, 0x00}, Case{DiscKind::Rewritable, false, 3, 0x00},
                        Case{DiscKind::Rewritable, true, 3, 0x80}}) {
    // Empties the drive that the previous case left loaded, because InsertDisc refuses a second
    // disc.
    b.vxo->RemoveDisc();
    auto disc = MakeDisc(c.kind);
    disc->SetWriteProtected(c.protect);
    b.LoadVxo(disc);
    uint8_t header[4] = {};
    // An allocation of 4 bytes returns only the mode parameter header, and its byte 3 (block
    // descriptor length) stays 0.
    ASSERT_EQ(drive().ModeSense(kHa, kT, 0, true, 0, 0x3F, 4, header, sense()), 0);
    EXPECT_EQ(header[1], c.type);
    EXPECT_EQ(header[2], c.flags);
    EXPECT_EQ(header[3], 0);
    std::vector<uint8_t> block = TestBlock(0, 0, 0, 0, "X");
    // A protected disc refuses the write with key 7 (data protect). Each case loads a fresh disc,
    // so LBA 0 is still blank even on the write-once one.
    const device::StatusCode st = drive().WriteAndVerify(kHa, kT, 0, 0, 1, block.data(), sense());
    if (c.protect) {
      EXPECT_EQ(st, 263);
      EXPECT_EQ(b.Key(), 7);
    } else {
      EXPECT_EQ(st, 0);
    }
  }
}

TEST_F(DriveVxo, CachingPageIsReadAndWrittenAsTheCacheDialogDoes) {
  // Page 08h follows the 4-byte header, so page[6] is the page's third byte, and bit 2 of that
  // byte (04h) is the write-cache flag.
  auto readCache = [&](bool& enabled) {
    uint8_t page[16] = {};
    const auto st = drive().ModeSense(kHa, kT, 0, true, 0, 0x08, 16, page, sense());
    enabled = page[6] & 0x04;
    return st;
  };
  bool on = true;
  // on starts out true so that this check proves the read cleared it; the cache starts off, and
  // the page is served with no disc loaded.
  ASSERT_EQ(readCache(on), 0);  // no disc needed
  EXPECT_FALSE(on);
  for (bool want : {true, false}) {
    uint8_t page[16] = {};
    ASSERT_EQ(drive().ModeSense(kHa, kT, 0, true, 0, 0x08, 16, page, sense()), 0);
    EXPECT_EQ(page[4] & 0x3F, 0x08);
    // The page is prepared the way the cache dialog does it: zero the three header bytes, clear
    // bit 7 of the page code, keep only bit 1 of byte 6, then set 04h to enable or 01h to disable.
    page[0] = page[1] = page[2] = 0;
    page[4] &= 0x7F;
    page[6] &= 0x02;
    page[6] |= want ? 0x04 : 0x01;
    ASSERT_EQ(drive().ModeSelect(kHa, kT, 0, true, false, 16, page, sense()), 0);
    ASSERT_EQ(readCache(on), 0);
    EXPECT_EQ(on, want);
    // The new setting is checked both through MODE SENSE and in the drive model itself.
    EXPECT_EQ(b.vxo->WriteCacheEnabled(), want);
  }
  // A page with code 22h and length 2, sent in an 8-byte list, is refused with key 5 (illegal
  // request).
  uint8_t bad[16] = {0, 0, 0, 0, 0x22, 0x02, 0, 0};
  EXPECT_EQ(drive().ModeSelect(kHa, kT, 0, true, false, 8, bad, sense()), 263);
  EXPECT_EQ(b.Key(), 5);
}

TEST_F(DriveVxo, StartStopAndSeekChargeTheModelledTimes) {
  b.LoadVxo(MakeDisc(DiscKind::WriteOnce));
  const sim::DriveTiming t = b.vxo->Timing();
  // LoEj without Start unloads the disc; the call costs exactly unloadMs of virtual time and
  // leaves the medium ejected.
  EXPECT_EQ(b.Elapsed([&] { EXPECT_EQ(drive().StartStopUnit(kHa, kT, 0, false, true, false, sense()), 0); }),
            t.unloadMs);
  EXPECT_EQ(b.vxo->Media(), sim::MediaState::Ejected);
  EXPECT_EQ(b.Tur(), 263);
  EXPECT_EQ(b.Asc(), 0x3A);
  // LoEj with Start loads the disc again and costs loadMs.
  EXPECT_EQ(b.Elapsed([&] { EXPECT_EQ(drive().StartStopUnit(kHa, kT, 0, false, true, true, sense()), 0); }),
            t.loadMs);
  // The load tells the next command that the medium may have changed.
  EXPECT_EQ(b.Tur(), 263);
  EXPECT_EQ(b.Key(), 6);
  EXPECT_EQ(b.Asc(), 0x28);
  EXPECT_EQ(b.Tur(), 0);
  // With Immed the command returns at once and the drive comes ready later.
  ASSERT_EQ(drive().StartStopUnit(kHa, kT, 0, false, true, false, sense()), 0);
  // With Immed set, the load returns after 0 ms. The attention comes first, then not ready with
  // ASCQ 01h until loadMs has passed.
  EXPECT_EQ(b.Elapsed([&] { EXPECT_EQ(drive().StartStopUnit(kHa, kT, 0, true, true, true, sense()), 0); }), 0u);
  EXPECT_EQ(b.Tur(), 263);
  EXPECT_EQ(b.Asc(), 0x28);
  EXPECT_EQ(b.Tur(), 263);
  EXPECT_EQ(b.Ascq(), 0x01);
  b.clock.sleepMs(t.loadMs);
  EXPECT_EQ(b.Tur(), 0);

  const uint32_t last = Disc::kVxoLastLba;
  // Seeking from LBA 0 to the last LBA, and back again, is the longest distance, and each costs
  // fullStrokeMs.
  EXPECT_EQ(b.Elapsed([&] { EXPECT_EQ(drive().Seek(kHa, kT, 0, false, last, sense()), 0); }), t.fullStrokeMs);
  EXPECT_EQ(b.Elapsed([&] { EXPECT_EQ(drive().Seek(kHa, kT, 0, false, 0, sense()), 0); }), t.fullStrokeMs);
  // Shorter seeks cost trackToTrack + (fullStroke − trackToTrack) × sqrt(distance / last), rounded
  // to the nearest millisecond; for a third of the disc the square root is about 0.577.
  const uint64_t third = std::lround(t.trackToTrackMs + (t.fullStrokeMs - t.trackToTrackMs) *
                                                           std::sqrt(double(last / 3) / last));
  EXPECT_EQ(b.Elapsed([&] { EXPECT_EQ(drive().Seek(kHa, kT, 0, false, last / 3, sense()), 0); }), third);
  // A seek to the LBA the head already sits on costs nothing.
  EXPECT_EQ(b.Elapsed([&] { EXPECT_EQ(drive().Seek(kHa, kT, 0, false, last / 3, sense()), 0); }), 0u);
  // One past the last LBA is refused with key 5 and ASC 21h (LBA out of range).
  EXPECT_EQ(drive().Seek(kHa, kT, 0, false, last + 1, sense()), 263);
  EXPECT_EQ(b.Key(), 5);
  EXPECT_EQ(b.Asc(), 0x21);
}

TEST_F(DriveVxo, WriteOnceBlocksAreWrittenOnceAndReadBack) {
  b.LoadVxo(MakeDisc(DiscKind::WriteOnce));
  // Builds 80 blocks laid out as the write sub-test writes them, numbered from LBA 1000 with band
  // start 1000.
  std::vector<uint8_t> data(80 * kVxoBlockSize);
  for (uint32_t i = 0; i < 80; ++i) {
    const auto blk = TestBlock(1000 + i, 1000, 0, 0, "VX00000001");
    std::memcpy(&data[i * kVxoBlockSize], blk.data(), kVxoBlockSize);
  }
  const sim::DriveTiming t = b.vxo->Timing();
  // The expected time is SeekMs from 0 to 1000 converted to microseconds, plus the transfer of all
  // 80 blocks at writeMBps; the elapsed time must equal that sum cut down to whole milliseconds.
  const uint64_t us = uint64_t{t.SeekMs(0, 1000, Disc::kVxoLastLba)} * 1000 +
                      sim::DriveTiming::TransferUs(data.size(), t.writeMBps);
  EXPECT_EQ(b.Elapsed([&] { EXPECT_EQ(drive().WriteAndVerify(kHa, kT, 0, 1000, 80, data.data(), sense()), 0); }),
            us / 1000);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(drive().Read10(kHa, kT, 0, false, 1000, 80, back.data(), sense()), 0);
  EXPECT_EQ(back, data);

  // Reading into blank: the blocks before it arrive, BLANK CHECK names the LBA.
  uint32_t received = 0;
  // Reading 20 blocks from 1070 runs into blank LBA 1080. The status is 263 with key 8, and
  // information 1080. Byte 0 is F0h: fixed-format sense with the valid bit set, so the information
  // field counts.
  EXPECT_EQ(drive().Read10(kHa, kT, 0, false, 1070, 20, back.data(), sense(), &received), 263);
  EXPECT_EQ(b.Key(), 8);
  EXPECT_EQ(b.Info(), 1080u);
  EXPECT_EQ(b.sense[0], 0xF0);

  // Writing over a written block of a write-once disc is refused at that block.
  EXPECT_EQ(drive().WriteAndVerify(kHa, kT, 0, 1075, 10, data.data(), sense()), 263);
  EXPECT_EQ(b.Key(), 8);
  EXPECT_EQ(b.Info(), 1075u);
  // A write of 20 blocks from 990 stops at 1000, the first block already written. The ten blank
  // blocks before it were still written, as IsWritten(999) shows.
  EXPECT_EQ(drive().WriteAndVerify(kHa, kT, 0, 990, 20, data.data(), sense()), 263);
  EXPECT_EQ(b.Info(), 1000u);
  EXPECT_TRUE(b.vxo->CurrentDisc()->IsWritten(999));

  // A write-once disc refuses an erase with key 5, while SYNCHRONIZE CACHE with no data still
  // succeeds.
  EXPECT_EQ(drive().Erase(kHa, kT, 0, false, 1000, 10, sense()), 263);
  EXPECT_EQ(b.Key(), 5);
  EXPECT_EQ(drive().SynchronizeCache(kHa, kT, 0, false, 0, 0, nullptr, sense()), 0);
}

TEST_F(DriveVxo, VerifyAndBlankVerifyStopAtTheBoundaryAsMapMediaExpects) {
  b.LoadVxo(MakeDisc(DiscKind::Rewritable));
  std::vector<uint8_t> data(10 * kVxoBlockSize, 0x5A);
  ASSERT_EQ(drive().WriteAndVerify(kHa, kT, 0, 100, 10, data.data(), sense()), 0);
  // Verifying the written range succeeds; over 50 blocks the verify stops at the first blank
  // block, 110.
  EXPECT_EQ(drive().Verify(kHa, kT, 0, false, 100, 10, sense()), 0);
  EXPECT_EQ(drive().Verify(kHa, kT, 0, false, 100, 50, sense()), 263);
  EXPECT_EQ(b.Key(), 8);
  EXPECT_EQ(b.Info(), 110u);
  // With the flag set, the verify expects blank blocks: 0..99 are blank, and a range of 200 stops
  // at 100, the first written block.
  EXPECT_EQ(drive().Verify(kHa, kT, 0, true, 0, 100, sense()), 0);
  EXPECT_EQ(drive().Verify(kHa, kT, 0, true, 0, 200, sense()), 263);
  EXPECT_EQ(b.Key(), 8);
  EXPECT_EQ(b.Info(), 100u);
  // A rewritable disc takes an overwrite and an erase.
  ASSERT_EQ(drive().WriteAndVerify(kHa, kT, 0, 105, 10, data.data(), sense()), 0);
  ASSERT_EQ(drive().Erase(kHa, kT, 0, false, 100, 5, sense()), 0);
  EXPECT_EQ(drive().Verify(kHa, kT, 0, true, 100, 5, sense()), 0);
  EXPECT_EQ(drive().Verify(kHa, kT, 0, false, 105, 10, sense()), 0);
}

TEST_F(DriveVxo, Page37CountsWhatTheDriveDoesAndClears) {
  b.LoadVxo(MakeDisc(DiscKind::Rewritable));
  // A fixed seed makes the drive's random draws repeat, so the counters come out the same on every
  // run.
  sim::ErrorRates rates;
  rates.writeRelocation = 0.02;
  rates.slip = 0.5;
  rates.verifyRelocation = 0.01;
  rates.writeRetry = 0.03;
  rates.readRetry = 0.02;
  rates.ecc = 0.2;
  rates.maxCorrectedBytes = 8;
  rates.seed = 7;
  b.vxo->SetRates(rates);
  // The page is cleared first, so the counters hold only what this test does.
  ASSERT_EQ(commands::ClearLogPage37(drive(), kHa, kT, 0, sense()), 0);
  std::vector<uint8_t> data(80 * kVxoBlockSize, 1);
  // Writes 800 blocks in ten runs of 80 and then reads them all back.
  for (uint32_t i = 0; i < 10; ++i)
    ASSERT_EQ(drive().WriteAndVerify(kHa, kT, 0, i * 80, 80, data.data(), sense()), 0);
  for (uint32_t i = 0; i < 10; ++i)
    ASSERT_EQ(drive().Read10(kHa, kT, 0, false, i * 80, 80, data.data(), sense()), 0);
  commands::LogPage37Counters c;
  ASSERT_EQ(commands::ReadLogPage37(drive(), kHa, kT, 0, c, sense()), 0);
  // Word 1 counts written blocks (the state round-trip test sees 4 after four); word 89 also
  // reaches 800 here.
  EXPECT_EQ(c.words[1], 800u);
  EXPECT_EQ(c.words[89], 800u);
  EXPECT_GT(c.words[4], 0u);
  EXPECT_LE(c.words[5], c.words[4]);
  EXPECT_GT(c.words[6], 0u);
  EXPECT_GT(c.words[46], 0u);
  EXPECT_GT(c.words[90], 0u);
  EXPECT_GT(c.words[94], 100u);
  // Word 95 lies between word 94 and maxCorrectedBytes (8) times word 94.
  EXPECT_GE(c.words[95], c.words[94]);
  EXPECT_LE(c.words[95], 8 * c.words[94]);
  // The page read over SCSI must match the drive's own counters word by word; a failure prints the
  // word number.
  for (int w : {1, 4, 5, 6, 46, 89, 90, 94, 95}) EXPECT_EQ(c.words[w], b.vxo->Counter37(w)) << w;
  // Relocations become grown defects.
  EXPECT_GE(b.vxo->CurrentDisc()->GrownDefects().size(), c.words[4]);

  // The same seed repeats the same figures.
  DriveBench other;
  // A second bench with the same rates and the same writes must give the same word 4 and word 6
  // counts.
  other.LoadVxo(MakeDisc(DiscKind::Rewritable));
  other.vxo->SetRates(rates);
  for (uint32_t i = 0; i < 10; ++i)
    ASSERT_EQ(other.drive->WriteAndVerify(kHa, kT, 0, i * 80, 80, data.data(), other.sense.data()), 0);
  EXPECT_EQ(other.vxo->Counter37(4), c.words[4]);
  EXPECT_EQ(other.vxo->Counter37(6), c.words[6]);

  // The 16-bit value counts loads since the page was cleared.
  ASSERT_EQ(drive().StartStopUnit(kHa, kT, 0, false, true, false, sense()), 0);
  // The drive is unloaded and then loaded. The TUR that follows takes the load's attention, so the
  // log read is not answered with it.
  ASSERT_EQ(drive().StartStopUnit(kHa, kT, 0, false, true, true, sense()), 0);
  b.Tur();  // the load's attention
  ASSERT_EQ(commands::ReadLogPage37(drive(), kHa, kT, 0, c, sense()), 0);
  // value1708 is 1 for the single load since ClearLogPage37, and ClearDriveLogs resets it to 0
  // together with the words.
  EXPECT_EQ(c.value1708, 1);
  ASSERT_EQ(commands::ClearDriveLogs(drive(), kHa, kT, 0, sense()), 0);
  ASSERT_EQ(commands::ReadLogPage37(drive(), kHa, kT, 0, c, sense()), 0);
  EXPECT_EQ(c.words[1], 0u);
  EXPECT_EQ(c.words[95], 0u);
  EXPECT_EQ(c.value1708, 0);
}

// Reads page 38h as the OPC check does and returns the last "OpcAdj Power"
// raw value (-1 when there is none).
int ReadOpc(DriveBench& b) {
  // Page 78h is fetched chunk by chunk, with n as the parameter pointer, into a zeroed 65534-byte
  // allocation.
  std::vector<uint8_t> buf(65536);
  std::string file;
  // limit starts at 1, so only chunk 0 is read unless chunk 0 reports the chunk count in its bytes
  // 2..3.
  uint32_t limit = 1;
  for (uint32_t n = 0;; ++n) {
    std::fill(buf.begin(), buf.end(), 0);
    const auto st = b.drive->LogSense(DriveBench::kHa, DriveBench::kVxo, 0, 0x78, n, 0xFFFE,
                                      buf.data(), b.sense.data());
    // Status 0 and status 18 both count as success; any other status gives −2.
    if (st != 0 && st != 18) return -2;
    // Walks back from the end of the allocation past the zero fill and any byte at or below 20h,
    // to the last printable byte.
    int last = 0xFFFE;
    while (last >= 0 && buf[last] <= 0x20) --last;
    // A chunk with fewer than three text bytes after the 4-byte header ends the loop.
    if (last < 6) break;
    // The text runs from byte 4 through last, which is last − 3 bytes; for example, last = 100
    // appends 97 bytes.
    file.append(reinterpret_cast<char*>(&buf[4]), last - 3);
    if (n == 0) limit = (uint32_t{buf[2]} << 8) | buf[3];
    if (n + 1 >= limit) break;
  }
  // Lines are split at \n and keep the newline. A line longer than 81 bytes gives −3. The hex
  // digits after the first x on each "OpcAdj Power" line are parsed, and the last such line wins.
  int raw = -1;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t end = file.find('\n', pos);
    const std::string line = file.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
    pos = end == std::string::npos ? file.size() : end + 1;
    if (line.size() > 81) return -3;  // the reader's lines hold 81 bytes
    if (line.find("OpcAdj Power") == std::string::npos) continue;
    const size_t x = line.find('x');
    if (x == std::string::npos) continue;
    raw = static_cast<int>(std::strtol(line.c_str() + x + 1, nullptr, 16));
  }
  return raw;
}

TEST_F(DriveVxo, CalibrationTextChangesAfterAWriteAndAfterCleaning) {
  b.LoadVxo(MakeDisc(DiscKind::Rewritable));
  EXPECT_EQ(ReadOpc(b), -1);  // no calibration yet
  std::vector<uint8_t> block(kVxoBlockSize, 0);
  // A write triggers the drive's power calibration, which now shows up in page 78h.
  ASSERT_EQ(drive().WriteAndVerify(kHa, kT, 0, 900000, 1, block.data(), sense()), 0);
  const int first = ReadOpc(b);
  EXPECT_GT(first, 500);  // a dirty lens needs more than the nominal power
  EXPECT_EQ(first, b.vxo->LastOpc());
  // The 255-byte sense carries the calibration in the vendor bytes 160..163.
  uint8_t rs[255] = {};
  // An additional sense length of 247 gives 8 + 247 = 255 bytes; bytes 160..161 hold the
  // calibration big-endian.
  ASSERT_EQ(drive().RequestSense(kHa, kT, 0, 255, rs, sense()), 0);
  EXPECT_EQ((rs[160] << 8) | rs[161], first);
  EXPECT_EQ(rs[7], 247);

  // Unload, clean with a cleaning disc, load the disc again and write.
  ASSERT_EQ(drive().StartStopUnit(kHa, kT, 0, false, true, false, sense()), 0);
  // The test disc is set aside so it can be loaded again after cleaning.
  auto disc = b.vxo->RemoveDisc();
  std::string error;
  ASSERT_TRUE(b.vxo->InsertDisc(std::make_shared<Disc>(DiscKind::Cleaning), error));
  // Inserting the cleaning disc first produces a unit attention.
  EXPECT_EQ(b.Tur(), 263);
  EXPECT_EQ(b.Key(), 6);
  int polls = 0;
  // Polls every 500 ms, at most 60 times (30 s of virtual time), while TUR reports ASC 30h. The
  // loop stops at ready, at no medium, or at ASC 40h with ASCQ 86h, which this test expects once
  // cleaning ends.
  while (polls < 60) {
    b.clock.sleepMs(500);
    ++polls;
    if (b.Tur() == 0 || b.Asc() == 0x3A || (b.Asc() == 0x40 && b.Ascq() == 0x86)) break;
    EXPECT_EQ(b.Asc(), 0x30);  // cleaning
  }
  EXPECT_EQ(b.Asc(), 0x40);
  EXPECT_EQ(b.Ascq(), 0x86);
  // Cleaning ends on the poll that reaches cleanMs, so the number of polls is cleanMs / 500.
  EXPECT_EQ(polls, static_cast<int>(b.vxo->Timing().cleanMs / 500));
  EXPECT_EQ(b.vxo->CurrentDisc()->Cleanings(), 1u);
  // Unloads and removes the cleaning disc, then loads the saved test disc; the next write
  // calibrates again.
  ASSERT_EQ(drive().StartStopUnit(kHa, kT, 0, false, true, false, sense()), 0);
  b.vxo->RemoveDisc();
  b.LoadVxo(disc);
  ASSERT_EQ(drive().WriteAndVerify(kHa, kT, 0, 900001, 1, block.data(), sense()), 0);
  const int second = ReadOpc(b);
  // After cleaning, the value must be more than 20 below the first, and the history holds both
  // calibrations.
  EXPECT_LT(second, first - 20);
  EXPECT_EQ(b.vxo->OpcHistory().size(), 2u);
}

TEST_F(DriveVxo, OpcHistoryLongerThanOneChunkIsReadInChunks) {
  b.LoadVxo(MakeDisc(DiscKind::Rewritable));
  std::vector<uint8_t> block(kVxoBlockSize, 0);
  // Twenty unload, load and write cycles, each of which adds one calibration record.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(drive().StartStopUnit(kHa, kT, 0, false, true, false, sense()), 0);
    ASSERT_EQ(drive().StartStopUnit(kHa, kT, 0, false, true, true, sense()), 0);
    b.Tur();  // the load's attention
    ASSERT_EQ(drive().WriteAndVerify(kHa, kT, 0, 1000 + i, 1, block.data(), sense()), 0);
  }
  std::vector<uint8_t> buf(65536);
  ASSERT_EQ(drive().LogSense(kHa, kT, 0, 0x78, 0, 0xFFFE, buf.data(), sense()), 0);
  // ceil(20 / 8) = 3 chunks, so ReadOpc has to walk all three to reach the latest value.
  EXPECT_EQ((buf[2] << 8) | buf[3], 3);  // 20 records, 8 per chunk
  EXPECT_EQ(ReadOpc(b), b.vxo->LastOpc());
}

TEST_F(DriveVxo, TextPagesEndWithARunOfSpaces) {
  std::vector<uint8_t> buf(65536, 0);
  for (uint8_t page : {0x35, 0x36, 0x3A}) {
    std::fill(buf.begin(), buf.end(), 0);
    // Each page is asked for with 40h added to its code, the same way ReadOpc asks for page 38h
    // with 78h; byte 0 of the reply carries the bare page code.
    ASSERT_EQ(drive().LogSense(kHa, kT, 0, 0x40 | page, 0, 65534, buf.data(), sense()), 0);
    EXPECT_EQ(buf[0], page);
    // After the 4-byte header the text starts with CR LF and, past its first ten bytes, reaches a
    // run of at least 128 spaces.
    const std::string text(reinterpret_cast<char*>(&buf[4]), 65530);
    const size_t run = text.find(std::string(128, ' '));
    ASSERT_NE(run, std::string::npos);
    EXPECT_GT(run, 10u);
    EXPECT_EQ(text.substr(0, 2), "\r\n");
  }
  // Page 3Bh, asked for the same way, is refused with key 5.
  EXPECT_EQ(drive().LogSense(kHa, kT, 0, 0x40 | 0x3B, 0, 65534, buf.data(), sense()), 263);
  EXPECT_EQ(b.Key(), 5);
}

TEST_F(DriveVxo, DefectListsInShortAndLongForm) {
  auto disc = MakeDisc(DiscKind::WriteOnce);
  disc->SetPrimaryDefects({{0x1234, 0x0234, 0xF00000, 1, true, 7}, {0x2000, 0x1000, 0xF00001, 1, true, 8}});
  disc->AddGrownDefect({0x5000, 0x4000, 0xF80000, 2, false, 9});
  b.LoadVxo(disc);
  std::vector<uint8_t> buf(4096);
  // Short form with both lists gives a list length of 12 at offset 4: three 4-byte entries from
  // byte 8. Each entry is a flag byte, 0x80 when the entry's bool is set plus its small number
  // (0x81 = 0x80 | 1), followed by the low 24 bits of the first field.
  ASSERT_EQ(drive().ReadDefectData(kHa, kT, 0, true, true, 0, 4096, buf.data(), sense()), 18);
  EXPECT_EQ(platform::ByteReader(buf.data(), buf.size()).u32(4), 12u);
  const uint8_t shortForm[] = {0x81, 0x00, 0x12, 0x34, 0x81, 0x00, 0x20, 0x00, 0x02, 0x00, 0x50, 0x00};
  EXPECT_EQ(0, std::memcmp(&buf[8], shortForm, sizeof shortForm));
  // Long form (format 1) of the grown list only gives one 16-byte entry: three 32-bit fields, a
  // byte, and a 24-bit value.
  ASSERT_EQ(drive().ReadDefectData(kHa, kT, 0, false, true, 1, 4096, buf.data(), sense()), 18);
  const platform::ByteReader r(buf.data(), buf.size());
  EXPECT_EQ(r.u32(4), 16u);
  EXPECT_EQ(r.u32(8), 0x5000u);
  EXPECT_EQ(r.u32(12), 0x4000u);
  EXPECT_EQ(r.u32(16), 0xF80000u);
  EXPECT_EQ(r.u8(20), 0x02);
  EXPECT_EQ(r.u24(21), 9u);
  // Format 4 is refused.
  EXPECT_EQ(drive().ReadDefectData(kHa, kT, 0, true, true, 4, 4096, buf.data(), sense()), 263);
}

TEST_F(DriveVxo, FirmwareCommitRestartsTheDriveWithTheNewRevision) {
  b.LoadVxo(MakeDisc(DiscKind::WriteOnce));
  std::vector<uint8_t> block(32768, 0xA5);
  // Only the first chunk starts with the marker and the new revision, because byte 0 is cleared
  // after the first write.
  std::memcpy(block.data(), "VXFWUC04", 8);
  ASSERT_EQ(drive().Reserve(kHa, kT, 0, 0, sense()), 0);
  // Twelve mode-4 chunks at 32768-byte steps make a 393216-byte image; a mode-5 WRITE BUFFER with
  // no data then commits it.
  for (uint32_t i = 0; i < 12; ++i) {
    ASSERT_EQ(drive().WriteBuffer(kHa, kT, 0, 4, 0, i * 32768, 32768, block.data(), sense()), 0);
    block[0] = 0;
  }
  const uint64_t commit = b.clock.monotonicMs();
  ASSERT_EQ(drive().WriteBuffer(kHa, kT, 0, 5, 0, 0, 0, nullptr, sense()), 0);
  // For restartMs the drive does not answer selection (status 17). After that, TUR reports a unit
  // attention with ASC 29h, and Settle waits for ready.
  EXPECT_EQ(b.Tur(), 17);  // selection time-out while it restarts
  b.clock.advanceTo(commit + b.vxo->Timing().restartMs);
  EXPECT_EQ(b.Tur(), 263);
  EXPECT_EQ(b.Key(), 6);
  EXPECT_EQ(b.Asc(), 0x29);
  b.Settle(kT);
  EXPECT_EQ(b.Tur(), 0);
  commands::InquiryRecord inq;
  ASSERT_EQ(commands::GetInquiryData(drive(), kHa, kT, 0, inq, sense()), 0);
  EXPECT_STREQ(inq.revision, "UC04");
  EXPECT_EQ(b.vxo->Identity().revision, "UC04");

  // An image without the marker is refused and nothing changes.
  ASSERT_EQ(drive().WriteBuffer(kHa, kT, 0, 4, 0, 0, 32768, block.data(), sense()), 0);
  // A commit of an image whose byte 0 was cleared is refused with key 5; the drive stays ready and
  // keeps UC04.
  EXPECT_EQ(drive().WriteBuffer(kHa, kT, 0, 5, 0, 0, 0, nullptr, sense()), 263);
  EXPECT_EQ(b.Key(), 5);
  EXPECT_EQ(b.Tur(), 0);
  EXPECT_EQ(b.vxo->Revision(), "UC04");
}

TEST_F(DriveVxo, ReadBufferIsTimedAtTheBusRate) {
  std::vector<uint8_t> buf(524288);
  const uint64_t ms = b.Elapsed([&] {
    // 40 reads of 524288 bytes move 20971520 bytes in total.
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(drive().ReadBuffer(kHa, kT, 0, 2, 0, 0, 524288, buf.data(), sense()), 0);
  });
  // 20 MB at 40 MB/s.
  EXPECT_EQ(ms, 500u);
  // A read starting 10 bytes before 4 MiB and running 100 bytes would pass the 4 MiB end, so it is
  // refused.
  EXPECT_EQ(drive().ReadBuffer(kHa, kT, 0, 2, 0, (4u << 20) - 10, 100, buf.data(), sense()), 263);
}

TEST_F(DriveVxo, ReservedRequestSenseAfterACheckConditionGivesItsSense) {
  b.LoadVxo(MakeDisc(DiscKind::WriteOnce));
  std::vector<uint8_t> block(kVxoBlockSize);
  // Reading blank LBA 42 on a fresh write-once disc fails with a blank check.
  ASSERT_EQ(drive().Read10(kHa, kT, 0, false, 42, 1, block.data(), sense()), 263);
  uint8_t rs[255] = {};
  // REQUEST SENSE returns that pending sense: key 8, with information 42 big-endian in bytes 3..6.
  ASSERT_EQ(drive().RequestSense(kHa, kT, 0, 255, rs, sense()), 0);
  EXPECT_EQ(rs[2], 8);
  EXPECT_EQ(platform::ByteReader(rs, sizeof rs).u32(3), 42u);
  ASSERT_EQ(drive().RequestSense(kHa, kT, 0, 255, rs, sense()), 0);
  EXPECT_EQ(rs[2], 0);  // reported once
}

TEST_F(DriveVxo, StateRoundTripKeepsDiscCountersFirmwareAndCache) {
  b.LoadVxo(MakeDisc(DiscKind::WriteOnce));
  b.vxo->SetWriteCache(true);
  std::vector<uint8_t> data(4 * kVxoBlockSize, 3);
  ASSERT_EQ(drive().WriteAndVerify(kHa, kT, 0, 10, 4, data.data(), sense()), 0);
  // The state goes through dump and parse, so the round trip passes through JSON text rather than
  // sharing the object.
  const nlohmann::json state = b.vxo->SaveState();
  auto copy = std::make_shared<sim::VxoDrive>();
  std::string error;
  ASSERT_TRUE(copy->LoadState(nlohmann::json::parse(state.dump()), error)) << error;
  // Saving the loaded copy must reproduce the same JSON.
  EXPECT_EQ(copy->SaveState(), state);
  EXPECT_TRUE(copy->WriteCacheEnabled());
  EXPECT_EQ(copy->Counter37(1), 4u);
  EXPECT_EQ(copy->LastOpc(), b.vxo->LastOpc());
  ASSERT_TRUE(copy->CurrentDisc());
  EXPECT_TRUE(copy->CurrentDisc()->IsWritten(13));
  EXPECT_EQ(copy->Media(), sim::MediaState::Ready);

  // An unknown media value is refused with an error that names its path, and the copy keeps its
  // earlier state, as the cache flag staying on shows.
  nlohmann::json bad = state;
  bad["media"] = "spinning";
  EXPECT_FALSE(copy->LoadState(bad, error));
  EXPECT_EQ(error, "state.media: unknown media state \"spinning\"");
  EXPECT_TRUE(copy->WriteCacheEnabled());  // unchanged
}

}  // namespace

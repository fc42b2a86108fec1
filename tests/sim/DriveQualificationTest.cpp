// What the qualification tests do to a drive, staged from lab-file text: rates
// concentrated on a band, corrupted read data, the power-on and load
// attentions, the healthy and the worn drive of the built-in lab, the text
// pages, LOG SELECT and LOG SENSE page control, the MO verify page, and a
// cleaning carried across a saved state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "LabTestSupport.h"
#include "sim/BuiltinLab.h"
#include "sim/DriveTestBench.h"

namespace {

using sim::testing::TestBlock;

// A lab from text (empty: the built-in lab) with the command sets on its host,
// reached through the real executors on the SPTI path.
struct LabBench {
  // Opens the lab from text, or the built-in lab when the text is empty, under the source name
  // "lab.json" that prefixes its errors. workdir is where a closed lab's saved state is kept and
  // found again. On failure, error holds the message and no command set is built.
  explicit LabBench(const std::string& text = "", const std::string& workdir = "") {
    sim::LabOptions options;
    options.labText = text;
    options.labSource = "lab.json";
    options.workdir = workdir;
    sim::LabOpening opened = sim::Lab::Open(clock, options);
    error = opened.error;
    lab = std::move(opened.lab);
    if (!lab) return;
    spti = std::make_unique<device::Spti>(lab->Host(), messages);
    // The context sends commands through SPTI, because useSpti is true, to the lab's host.
    context = std::make_unique<device::DeviceContext>(device::DeviceContext{
        lab->Host(), clock, messages, useSpti, *spti, "vxo-test-no-such-aspi-library"});
    drive = std::make_unique<commands::DriveCommandSet>(*context);
    mo = std::make_unique<commands::MoCommandSet>(*context);
  }
  ~LabBench() {
    // The command sets go before the lab they talk to.
    drive.reset();
    mo.reset();
    context.reset();
    spti.reset();
  }

  // The reference dynamic_cast throws std::bad_cast if the device at that place is not a VXO
  // drive.
  sim::VxoDrive& Vxo(uint8_t t, uint8_t port = 0) {
    return dynamic_cast<sim::VxoDrive&>(*lab->DeviceAt(port, t));
  }
  sim::MoDrive& Mo(uint8_t t, uint8_t port = 0) {
    return dynamic_cast<sim::MoDrive&>(*lab->DeviceAt(port, t));
  }
  device::StatusCode Tur(uint8_t t, uint8_t port = 0) {
    return drive->TestUnitReady(port, t, 0, sense.data());
  }
  // TEST UNIT READY until the drive is ready (attentions and load time used up).
  void Settle(uint8_t t, uint8_t port = 0) {
    // At most 100 tries with 500 ms of clock time between them, so it gives up quietly after 50 s
    // of that clock.
    for (int i = 0; i < 100 && Tur(t, port) != 0; ++i) clock.sleepMs(500);
  }
  // Sense key, ASC and ASCQ are read from bytes 2, 12 and 13 of the sense buffer.
  uint8_t Key() const { return sense[2] & 0x0F; }
  uint8_t Asc() const { return sense[12]; }
  uint8_t Ascq() const { return sense[13]; }
  // The sense key, ASC and ASCQ of the last command as one number 0xKKAAQQ.
  uint32_t Sense() const { return uint32_t{Key()} << 16 | uint32_t{Asc()} << 8 | Ascq(); }
  // LOG SELECT with CDB byte 1 (PCR, SP) as given, sent as it is.
  platform::ScsiResult LogSelectRaw(uint8_t t, uint8_t byte1, uint8_t pageByte,
                                    std::vector<uint8_t> list, uint8_t port = 0) {
    // Builds the 10-byte LOG SELECT CDB by hand, so malformed lists reach the drive without
    // passing through any command set. The list length goes big-endian into bytes 7 and 8; a
    // 12-byte list gives cdb[7] = 0 and cdb[8] = 12. An empty list is sent with no data phase.
    platform::ScsiRequest r;
    r.port = port;
    r.target = t;
    r.cdb[0] = 0x4C;
    r.cdb[1] = byte1;
    r.cdb[2] = pageByte;
    r.cdb[7] = static_cast<uint8_t>(list.size() >> 8);
    r.cdb[8] = static_cast<uint8_t>(list.size());
    r.cdbLength = 10;
    r.direction = list.empty() ? platform::DataDirection::None : platform::DataDirection::Out;
    r.data = list.data();
    r.length = static_cast<uint32_t>(list.size());
    r.timeoutSeconds = 60;
    return lab->Host().execute(r);
  }

  // All delays in these tests move this virtual clock, not real time.
  platform::VirtualClock clock;
  std::unique_ptr<sim::Lab> lab;
  std::string error;
  sim::testing::SilentSink messages;
  std::atomic<bool> useSpti{true};
  std::unique_ptr<device::Spti> spti;
  std::unique_ptr<device::DeviceContext> context;
  std::unique_ptr<commands::DriveCommandSet> drive;
  std::unique_ptr<commands::MoCommandSet> mo;
  device::SenseBuffer sense{};
};

// Rates of a drive that does nothing wrong, to override the healthy defaults.
constexpr const char* kNoErrors =
    R"("writeRelocation": 0, "verifyRelocation": 0, "writeRetry": 0, "readRetry": 0,
       "seekRetry": 0, "ecc": 0, "verifyRetry": 0, "eraseRetry": 0, "blankRetry": 0)";

// OneVxoLab("") gives {"ports": [{"devices": [{"target": 1, "kind": "vxo", "disc": {"kind":
// "RW"}}]}]}. Any driveKeys are spliced in after the disc as extra keys of the same device.
std::string OneVxoLab(const std::string& driveKeys, const std::string& disc = R"({"kind": "RW"})") {
  return R"({"ports": [{"devices": [{"target": 1, "kind": "vxo", "disc": )" + disc +
         (driveKeys.empty() ? "" : ", " + driveKeys) + "}]}]}";
}

// Writes `count` test blocks from `lba` in transfers of 80 blocks.
void WriteTestBlocks(LabBench& b, uint8_t t, uint32_t lba, uint32_t count, uint32_t bandStart = 0,
                     uint8_t band = 0) {
  // Each block is built by TestBlock from its own LBA, the band start, the band number and the
  // serial VX00000001. A count of 200 goes out as 80, 80 and 40. An ASSERT failure returns from
  // this helper only, so the calling test goes on.
  std::vector<uint8_t> buf;
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min<uint32_t>(80, count - done);
    buf.clear();
    for (uint32_t j = 0; j < n; ++j) {
      const std::vector<uint8_t> block = TestBlock(lba + done + j, bandStart, band, 0, "VX00000001");
      buf.insert(buf.end(), block.begin(), block.end());
    }
    ASSERT_EQ(b.drive->WriteAndVerify(0, t, 0, lba + done, n, buf.data(), b.sense.data()), 0)
        << lba + done;
    done += n;
  }
}

// ---------------------------------------------------------------------------
// Rates on LBA ranges and corrupted reads.

TEST(DriveQualification, RateBandsPutEveryRelocationAndSeekRetryInsideTheBand) {
  // Base rates are all zero. Only 1280 to 2559 carries writeRelocation 0.05, slip 0.5 and
  // seekRetry 1.0. Writing 3 × 1280 blocks puts 1280 in the band, about 64 relocations expected,
  // and the test allows 21 to 119.
  LabBench b(OneVxoLab(R"("faults": {"rates": {)" + std::string(kNoErrors) +
                       R"(}, "bands": [{"first": 1280, "last": 2559, "writeRelocation": 0.05,
                                        "slip": 0.5, "seekRetry": 1.0}]})"));
  ASSERT_TRUE(b.lab) << b.error;
  b.Settle(1);
  ASSERT_EQ(commands::ClearLogPage37(*b.drive, 0, 1, 0, b.sense.data()), 0);
  WriteTestBlocks(b, 1, 0, 3 * 1280);
  sim::VxoDrive& d = b.Vxo(1);
  const uint32_t relocations = d.Counter37(sim::page37::kWriteRelocations);
  EXPECT_GT(relocations, 20u);
  EXPECT_LT(relocations, 120u);
  EXPECT_GT(d.Counter37(sim::page37::kSlips), 0u);
  EXPECT_LT(d.Counter37(sim::page37::kSlips), relocations);
  const std::vector<sim::DefectEntry> grown = d.CurrentDisc()->GrownDefects();
  // Every relocation adds exactly one grown defect, and each lies inside the band.
  EXPECT_EQ(grown.size(), relocations);
  for (const sim::DefectEntry& e : grown) {
    EXPECT_GE(e.lba, 1280u);
    EXPECT_LE(e.lba, 2559u);
  }
  // Seeks into the band always retry, seeks elsewhere never.
  for (uint32_t lba : {100u, 1280u, 2000u, 2559u, 2560u, 900000u})
    ASSERT_EQ(b.drive->Seek(0, 1, 0, false, lba, b.sense.data()), 0);
  EXPECT_EQ(d.Counter37(sim::page37::kSeeks), 6u);
  EXPECT_EQ(d.Counter37(sim::page37::kSeekRetries), 3u);
  // Read retries also end at 3, the same as the seek retries, since no READ has been issued.
  EXPECT_EQ(d.Counter37(sim::page37::kReadRetries), 3u);
}

TEST(DriveQualification, CorruptReadsGiveAMiscompareAndABlockWithoutHeader) {
  // Four corrupt entries. Offset 24 with no value inverts that word. A value replaces the word at
  // the offset. Block 102 gets a zero at offset 0, so it loses its header. Offset 8192 lies past
  // the block.
  LabBench b(OneVxoLab(R"("faults": {"corrupt": [{"first": 100, "offset": 24},
                                                 {"first": 101, "offset": 8188, "value": 305419896},
                                                 {"first": 102, "last": 102, "offset": 0, "value": 0},
                                                 {"first": 200, "offset": 8192}]})"));
  ASSERT_TRUE(b.lab) << b.error;
  b.Settle(1);
  WriteTestBlocks(b, 1, 100, 4, 100, 0);
  std::vector<uint8_t> got(4 * 8192);
  ASSERT_EQ(b.drive->Read10(0, 1, 0, false, 100, 4, got.data(), b.sense.data()), 0);
  // Reads the 32-bit word at `offset` inside the block'th block of the buffer read back.
  auto word = [&](uint32_t block, uint32_t offset) {
    return platform::ByteReader(got.data(), got.size()).u32(block * 8192 + offset);
  };
  const std::vector<uint8_t> written = TestBlock(100, 100, 0, 0, "VX00000001");
  const uint32_t stored24 = platform::ByteReader(written.data(), written.size()).u32(24);
  // Block 100: the word at byte 24 reads back inverted, the rest as written.
  EXPECT_EQ(word(0, 0), 0x54455354u);
  EXPECT_EQ(word(0, 24), ~stored24);
  EXPECT_EQ(word(0, 28), platform::ByteReader(written.data(), written.size()).u32(28));
  // Block 101: its last word is the given value.
  EXPECT_EQ(word(1, 8188), 0x12345678u);
  EXPECT_EQ(word(1, 24), platform::ByteReader(written.data(), written.size()).u32(24));
  // Block 102 comes back without its header; block 103 is untouched.
  EXPECT_EQ(word(2, 0), 0u);
  EXPECT_EQ(word(3, 0), 0x54455354u);
  const std::vector<uint8_t> block103 = TestBlock(103, 100, 0, 0, "VX00000001");
  EXPECT_TRUE(std::equal(block103.begin(), block103.end(), got.begin() + 3 * 8192));
  // The disc itself holds what was written: VERIFY finds every block written.
  ASSERT_EQ(b.drive->Verify(0, 1, 0, false, 100, 4, b.sense.data()), 0);

  // An offset past the block (8192) changes nothing; the description keys are checked.
  LabBench bad(OneVxoLab(R"("faults": {"corrupt": [{"first": 5, "offset": 65533}]})"));
  EXPECT_FALSE(bad.lab);
  EXPECT_EQ(bad.error, "lab.json: ports[0].devices[0].faults.corrupt[0].offset: must be a whole number from 0 to 65532");
  LabBench badBand(OneVxoLab(R"("faults": {"bands": [{"first": 5, "ecc": 2}]})"));
  EXPECT_FALSE(badBand.lab);
  EXPECT_NE(badBand.error.find("faults.bands[0].ecc"), std::string::npos) << badBand.error;
}

// ---------------------------------------------------------------------------
// Attentions.

TEST(DriveQualification, PowerOnAttentionOnTheFirstCommandAndAfterEachLoad) {
  const std::string text =
      R"({"ports": [{"devices": [
           {"target": 1, "kind": "vxo", "disc": {"kind": "WO"}},
           {"target": 2, "kind": "vxo", "disc": {"kind": "WO"}, "powerOnAttention": false},
           {"target": 3, "kind": "mo", "disc": {"kind": "MO"}}]}]})";
  // Close saves the lab's state into this directory, and the second LabBench opens from it.
  labtest::TempDir dir;
  {
    LabBench b(text, dir.path());
    ASSERT_TRUE(b.lab) << b.error;
    // INQUIRY does not take the attention; the next command does, once.
    commands::InquiryRecord inq;
    // Target 1 still answers INQUIRY GOOD, because INQUIRY leaves the attention pending.
    EXPECT_EQ(commands::GetInquiryData(*b.drive, 0, 1, 0, inq, b.sense.data()), 0);
    EXPECT_EQ(b.Tur(1), 263);
    EXPECT_EQ(b.Sense(), 0x062900u);
    EXPECT_EQ(b.Tur(1), 0);
    EXPECT_EQ(b.Tur(2), 0);  // switched off for this drive
    // The MO drive on target 3 has the power-on attention too.
    EXPECT_EQ(b.mo->TestUnitReady(0, 3, 0, b.sense.data()), 263);
    EXPECT_EQ(b.Sense(), 0x062900u);

    // Unload, then load: 06/28/00 once, then ready.
    ASSERT_EQ(b.drive->StartStopUnit(0, 1, 0, false, true, false, b.sense.data()), 0);
    ASSERT_EQ(b.drive->StartStopUnit(0, 1, 0, false, true, true, b.sense.data()), 0);
    EXPECT_EQ(b.Tur(1), 263);
    EXPECT_EQ(b.Sense(), 0x062800u);
    EXPECT_EQ(b.Tur(1), 0);
    // An inserted disc as before.
    sim::VxoDrive& d2 = b.Vxo(2);
    // Taking the disc out and putting it back by hand raises the same load attention.
    std::shared_ptr<sim::Disc> disc = d2.RemoveDisc();
    std::string error;
    ASSERT_TRUE(d2.InsertDisc(disc, error)) << error;
    EXPECT_EQ(b.Tur(2), 263);
    EXPECT_EQ(b.Sense(), 0x062800u);
    // A load left pending when the program ends waits in the saved state.
    ASSERT_EQ(b.drive->StartStopUnit(0, 1, 0, false, true, false, b.sense.data()), 0);
    ASSERT_EQ(b.drive->StartStopUnit(0, 1, 0, false, true, true, b.sense.data()), 0);
    std::string closeError;
    ASSERT_TRUE(b.lab->Close(closeError)) << closeError;
  }
  // The next program finds the drives as they were left: the pending load
  // attention on target 1, the MO drive's power-on attention already taken.
  LabBench next(text, dir.path());
  ASSERT_TRUE(next.lab) << next.error;
  EXPECT_EQ(next.Tur(1), 263);
  EXPECT_EQ(next.Sense(), 0x062800u);
  EXPECT_EQ(next.mo->TestUnitReady(0, 3, 0, next.sense.data()), 0);
  // A reset is a new power-on.
  std::string error;
  // After Reset, the power-on attention (06/29/00) comes back in place of the load one.
  ASSERT_TRUE(next.lab->Reset(error)) << error;
  EXPECT_EQ(next.Tur(1), 263);
  EXPECT_EQ(next.Sense(), 0x062900u);
}

// ---------------------------------------------------------------------------
// The healthy and the worn drive: the figures the basic performance tests
// compute from the drive's counters, on the same workload.

struct VxoFigures {
  // Average start and stop times in seconds over the cycles.
  double avgStart = 0, avgStop = 0;
  double seekRetryRate = 0;
  double writeRelocationRate = 0, verifyRelocationRate = 0, writeRetryRate = 0;
  // Percentages per seek or per block, except byteRate, which is page word 95 per block read.
  double eccRate = 0, readRetryRate = 0, byteRate = 0;
  std::vector<uint32_t> words;  // page 37h after the read
};

// Runs the basic performance workload on VXO target t and turns page 37h words into the figures.
// Start/stop runs 12 unload and load cycles. Seek makes 900 seeks. Write covers 50 bands of 1280
// test blocks at the band spacing. Read reads the bands back. Page 37h is cleared before each
// phase, so each figure counts only its own phase.
VxoFigures VxoWorkload(LabBench& b, uint8_t t) {
  VxoFigures f;
  uint8_t* sense = b.sense.data();
  commands::DriveCommandSet& d = *b.drive;
  b.Settle(t);
  // Start/stop: 12 unload and load cycles.
  uint64_t start = 0, stop = 0;
  for (int i = 0; i < 12; ++i) {
    uint64_t t0 = b.clock.monotonicMs();
    EXPECT_EQ(d.StartStopUnit(0, t, 0, false, true, false, sense), 0);
    stop += b.clock.monotonicMs() - t0;
    b.clock.sleepMs(300);
    t0 = b.clock.monotonicMs();
    EXPECT_EQ(d.StartStopUnit(0, t, 0, false, true, true, sense), 0);
    start += b.clock.monotonicMs() - t0;
    b.clock.sleepMs(100);
    const device::StatusCode tur = b.Tur(t);
    // The TUR after a load may take the load attention (key 6) instead of passing.
    EXPECT_TRUE(tur == 0 || (tur == 263 && b.Key() == 6));
  }
  // Milliseconds become seconds over 12 cycles; for example, a total start time of 48000 ms gives
  // 4.0.
  f.avgStart = start * 0.001 / 12;
  f.avgStop = stop * 0.001 / 12;
  // Takes any attention left from the last load before the seek phase.
  b.Tur(t);

  uint32_t last = 0, blockLength = 0;
  EXPECT_EQ(commands::GetCapacity(d, 0, t, 0, last, blockLength, sense), 0);
  commands::LogPage37Counters c;
  // Seek: 900 seeks, full stroke, third stroke, random from stream 27.
  EXPECT_EQ(commands::ClearLogPage37(d, 0, t, 0, sense), 0);
  commands::TestPattern streams;
  // Seeks 1 to 299 alternate 0 and last (odd i goes to 0). Seeks 300 to 599 alternate last / 3 and
  // last / 3 * 2. The remaining 301 go to random points from stream 27, scaled by last.
  for (uint32_t i = 1; i <= 900; ++i) {
    uint32_t lba = 0;
    if (i < 300)
      lba = i % 2 ? 0 : last;
    else if (i < 600)
      lba = i % 2 ? last / 3 : last / 3 * 2;
    else
      lba = static_cast<uint32_t>(streams.Next(27) * last);
    EXPECT_EQ(d.Seek(0, t, 0, false, lba, sense), 0);
  }
  EXPECT_EQ(commands::ReadLogPage37(d, 0, t, 0, c, sense), 0);
  // Word 90 is the count that seeks add to; the read phase uses the same word as read retries.
  f.seekRetryRate = c.words[90] / 900.0 * 100;

  // Write: 50 bands of 1280 blocks at the band spacing, the worst band left out.
  const uint32_t spacing = (last - 10) / 50;
  EXPECT_EQ(commands::ClearLogPage37(d, 0, t, 0, sense), 0);
  double previous = 0, largest = 0;
  for (uint32_t band = 0; band < 50; ++band) {
    WriteTestBlocks(b, t, band * spacing, 1280, band * spacing, static_cast<uint8_t>(band));
    EXPECT_EQ(commands::ReadLogPage37(d, 0, t, 0, c, sense), 0);
    // Keeps the largest per-band increase of word 4, so that the worst band can be left out of the
    // rate.
    largest = std::max(largest, c.words[4] - previous);
    previous = c.words[4];
  }
  const double written = c.words[1];
  EXPECT_EQ(written, 64000.0);
  // Word 4 less the worst band and word 5, over 98 % of the blocks written. For example, word 4 =
  // 100, largest = 30 and word 5 = 10 give 60 / 62720 × 100 ≈ 0.096 %.
  f.writeRelocationRate = (c.words[4] - largest - c.words[5]) / (written - 0.02 * written) * 100;
  f.verifyRelocationRate = c.words[46] / written * 100;
  f.writeRetryRate = c.words[6] / written * 100;

  // Read the bands back.
  EXPECT_EQ(commands::ClearLogPage37(d, 0, t, 0, sense), 0);
  std::vector<uint8_t> buf(80 * 8192);
  // Each band is read in 16 transfers of 80 blocks, 64000 blocks in all, which word 89 must match.
  for (uint32_t band = 0; band < 50; ++band)
    for (uint32_t at = 0; at < 1280; at += 80)
      EXPECT_EQ(d.Read10(0, t, 0, false, band * spacing + at, 80, buf.data(), sense), 0);
  EXPECT_EQ(commands::ReadLogPage37(d, 0, t, 0, c, sense), 0);
  const double read = c.words[89];
  EXPECT_EQ(read, 64000.0);
  f.eccRate = c.words[94] / read * 100;
  f.readRetryRate = c.words[90] / read * 100;
  f.byteRate = c.words[95] / read;
  f.words.assign(c.words.begin(), c.words.end());
  return f;
}

TEST(DriveQualification, HealthyVxoDrivePassesEveryLimitAndRepeatsExactly) {
  LabBench b;
  ASSERT_TRUE(b.lab) << b.error;
  const VxoFigures f = VxoWorkload(b, 1);
  // A fresh built-in lab on target 1 must keep each rate above zero and under half its limit. A
  // second fresh lab must give identical page 37h words, so the simulated errors repeat exactly.
  EXPECT_LE(f.avgStart, 5.2f);
  EXPECT_LE(f.avgStop, 5.2f);
  // Non-zero everywhere, and at most half of each limit.
  const std::pair<double, double> figures[] = {
      {f.seekRetryRate, 90.0},        {f.writeRelocationRate, 0.28}, {f.verifyRelocationRate, 0.28},
      {f.writeRetryRate, 1.00},       {f.eccRate, 95.0},             {f.readRetryRate, 0.5},
      {f.byteRate, 10.0}};
  for (const auto& [value, limit] : figures) {
    EXPECT_GT(value, 0.0) << limit;
    EXPECT_LT(value, limit / 2) << limit;
  }
  // The same lab gives the same counters.
  LabBench again;
  const VxoFigures g = VxoWorkload(again, 1);
  EXPECT_EQ(g.words, f.words);
  EXPECT_EQ(g.writeRelocationRate, f.writeRelocationRate);
}

// Target 5 of the built-in lab holds a WO disc. Its drive fails the write relocation limit and the
// stop time, yet passes start time, read retries and write retries.
TEST(DriveQualification, WornVxoDriveFailsRelocationsAndStopTime) {
  LabBench b;
  ASSERT_TRUE(b.lab) << b.error;
  sim::DiscInfo info;
  ASSERT_TRUE(b.lab->DiscIn(0, 5, info));
  EXPECT_EQ(info.kind, "WO");
  const VxoFigures f = VxoWorkload(b, 5);
  EXPECT_GT(f.writeRelocationRate, 0.28);
  EXPECT_GT(f.avgStop, 5.2f);
  EXPECT_LE(f.avgStart, 5.2f);
  EXPECT_LE(f.readRetryRate, 0.5);
  EXPECT_LE(f.writeRetryRate, 1.0);
}

// The MO drive of the built-in lab sits on port 1, target 4. Seek, write and read retries are
// taken as count1 of the MO error pages (03h for seeks and reads, 05h for verify, 02h for writes,
// 33h for erase). Each rate is divided by the seeks, blocks written or blocks erased.
TEST(DriveQualification, HealthyMoDrivePassesEveryLimit) {
  LabBench b;
  ASSERT_TRUE(b.lab) << b.error;
  constexpr uint8_t kPort = 1, kT = 4;
  uint8_t* sense = b.sense.data();
  commands::MoCommandSet& mo = *b.mo;
  for (int i = 0; i < 100 && mo.TestUnitReady(kPort, kT, 0, sense) != 0; ++i) b.clock.sleepMs(500);
  auto counters = [&](uint8_t page) {
    commands::MoErrorCounters c;
    EXPECT_EQ(commands::ReadMoErrorLog(mo, kPort, kT, 0, 1, page, c, sense), 0);
    return c;
  };
  auto clear = [&](std::initializer_list<uint8_t> pages) {
    for (uint8_t p : pages) EXPECT_EQ(commands::ClearMoLogPage(mo, kPort, kT, 0, p, sense), 0);
  };
  // Start/stop: 16 spin-downs and spin-ups.
  uint64_t start = 0, stop = 0;
  // The last StartStopUnit flag spins the disc down (false) or up (true); the averages must stay
  // within 3 s for stop and 4 s for start.
  for (int i = 0; i < 16; ++i) {
    uint64_t t0 = b.clock.monotonicMs();
    EXPECT_EQ(mo.StartStopUnit(kPort, kT, 0, false, false, false, sense), 0);
    stop += b.clock.monotonicMs() - t0;
    t0 = b.clock.monotonicMs();
    EXPECT_EQ(mo.StartStopUnit(kPort, kT, 0, false, false, true, sense), 0);
    start += b.clock.monotonicMs() - t0;
  }
  EXPECT_LE(start * 0.001 / 16, 4.0);
  EXPECT_LE(stop * 0.001 / 16, 3.0);
  uint8_t cap[8] = {};
  ASSERT_EQ(mo.ReadCapacity(kPort, kT, 0, 8, cap, sense), 0);
  // READ CAPACITY data: the last LBA in bytes 0 to 3, then the block size in bytes 4 to 7.
  const uint32_t last = platform::ByteReader(cap, 8).u32(0);
  const uint32_t bs = platform::ByteReader(cap, 8).u32(4);
  // Seek: 600 seeks.
  clear({0x03, 0x05, 0x33, 0x34});
  commands::TestPattern streams;
  for (uint32_t i = 1; i <= 600; ++i) {
    const uint32_t lba = i < 200   ? (i % 2 ? 0 : last)
                         : i < 400 ? (i % 2 ? last / 3 : last / 3 * 2)
                                   : static_cast<uint32_t>(streams.Next(27) * last);
    EXPECT_EQ(mo.Seek(kPort, kT, 0, false, lba, sense), 0);
  }
  const double seekRead = counters(0x03).count1 / 600.0 * 100;
  const double seekVerify = counters(0x05).count1 / 600.0 * 100;
  EXPECT_GT(seekRead, 0.0);
  EXPECT_LT(seekRead, 5.0);
  EXPECT_LT(seekVerify, 5.0);
  // Write: erase and blank-verify 50 blocks of every band after the first,
  // then write the band.
  const uint32_t bandLength = 0x100000 / bs, spacing = (last - 10) / 50;
  clear({0x02, 0x05, 0x33, 0x34});
  std::vector<uint8_t> buf(size_t{256} * bs, 0);
  const uint8_t* pattern = commands::TestPattern::CachedPattern8K();
  for (uint32_t j = 0; j < 256; ++j) {
    // Each block takes the first bs bytes of the cached 8K pattern, then four header bytes over
    // its start.
    std::memcpy(&buf[j * bs], pattern, bs);
    const uint8_t header[4] = {0x5A, 0xA5, 0x5A, 0xA5};
    std::memcpy(&buf[j * bs], header, 4);
  }
  uint32_t written = 0, erased = 0;
  for (uint32_t band = 0; band < 50; ++band) {
    const uint32_t lba = bandLength + band * spacing;
    // Band 0 is written without erasing. Each later band first gets 50 blocks erased and
    // blank-verified, so 49 × 50 = 2450 blocks are erased.
    if (band) {
      EXPECT_EQ(mo.Erase(kPort, kT, 0, false, false, lba, 50, sense), 0);
      EXPECT_EQ(mo.Verify(kPort, kT, 0, true, lba, 50, sense), 0);
      erased += 50;
    }
    for (uint32_t at = 0; at < bandLength; at += 256) {
      const uint32_t n = std::min(256u, bandLength - at);
      EXPECT_EQ(mo.WriteAndVerify(kPort, kT, 0, false, false, false, lba + at, n, bs, buf.data(), sense), 0);
      written += n;
    }
  }
  EXPECT_EQ(erased, 2450u);
  const double writeRate = counters(0x02).count1 * 100.0 / written;
  const double verifyRate = counters(0x05).count1 * 100.0 / erased;
  const double eraseRate = counters(0x33).count1 * 100.0 / erased;
  const std::pair<double, double> rates[] = {{writeRate, 8.0}, {verifyRate, 5.0}, {eraseRate, 5.0}};
  for (const auto& [rate, limit] : rates) {
    EXPECT_GT(rate, 0.0) << limit;
    EXPECT_LT(rate, limit / 2) << limit;
  }
  // Read the bands back.
  clear({0x03, 0x05, 0x33, 0x34});
  for (uint32_t band = 0; band < 50; ++band)
    for (uint32_t at = 0; at < bandLength; at += 256)
      EXPECT_EQ(mo.Read10(kPort, kT, 0, false, false, bandLength + band * spacing + at,
                          std::min(256u, bandLength - at), bs, buf.data(), sense),
                0);
  const double readRate = counters(0x03).count1 * 100.0 / written;
  EXPECT_GT(readRate, 0.0);
  EXPECT_LT(readRate, 5.0);
  // The read phase sends no VERIFY, so the verify page's byte total stays zero after the clear.
  EXPECT_EQ(counters(0x05).total5, 0.0);  // no VERIFY while reading
}

// ---------------------------------------------------------------------------
// Discs of the built-in lab's bench.

TEST(DriveQualification, BenchHoldsAnRwTestDiscAndAnMoDiscWithTestInBlockZero) {
  LabBench b;
  ASSERT_TRUE(b.lab) << b.error;
  // The place of a disc on the bench as it is now.
  auto find = [&](const char* serial) {
    const std::vector<sim::BenchDisc> bench = b.lab->Bench();
    for (size_t i = 0; i < bench.size(); ++i)
      if (bench[i].info.serial == serial) return i;
    return bench.size();
  };
  std::string message;
  ASSERT_TRUE(b.lab->InsertFromBench(find("0000000202"), 0, 3, message)) << message;
  b.Settle(3);
  uint8_t header[4] = {};
  // Only the four-byte mode parameter header is asked for; byte 1 holds the medium type.
  ASSERT_EQ(b.drive->ModeSense(0, 3, 0, true, 0, 0x3F, 4, header, b.sense.data()), 0);
  EXPECT_EQ(header[1], 3);  // rewritable
  std::vector<uint8_t> block(8192);
  uint32_t last = 0, length = 0;
  ASSERT_EQ(commands::GetCapacity(*b.drive, 0, 3, 0, last, length, b.sense.data()), 0);
  ASSERT_EQ(b.drive->Read10(0, 3, 0, false, last, 1, block.data(), b.sense.data()), 0);
  // The RW test disc's last block has 'T', 'E', 'S', 'T' at bytes 100, 110, 120 and 140.
  EXPECT_EQ(std::string({char(block[100]), char(block[110]), char(block[120]), char(block[140])}), "TEST");

  // The MO drive's own disc goes back to the bench first, so the MO test disc can take its place.
  ASSERT_TRUE(b.lab->RemoveToBench(1, 4, message)) << message;
  const size_t mo = find("0000000303");
  ASSERT_LT(mo, b.lab->Bench().size());
  ASSERT_TRUE(b.lab->InsertFromBench(mo, 1, 4, message)) << message;
  for (int i = 0; i < 100 && b.mo->TestUnitReady(1, 4, 0, b.sense.data()) != 0; ++i) b.clock.sleepMs(500);
  std::vector<uint8_t> mob(2048);
  ASSERT_EQ(b.mo->Read10(1, 4, 0, true, false, 0, 1, 2048, mob.data(), b.sense.data()), 0)
      << std::hex << b.Sense();
  EXPECT_EQ(std::string(mob.begin(), mob.begin() + 4), "TEST");
  uint8_t cap[8] = {};
  ASSERT_EQ(b.mo->ReadCapacity(1, 4, 0, 8, cap, b.sense.data()), 0);
  ASSERT_EQ(b.mo->Read10(1, 4, 0, true, false, platform::ByteReader(cap, 8).u32(0), 1, 2048,
                         mob.data(), b.sense.data()),
            0);
  EXPECT_EQ(mob[100], 'T');
  EXPECT_EQ(mob[140], 'T');
}

// ---------------------------------------------------------------------------
// Text pages.

TEST(DriveQualification, TextPagesSpanChunksOrEndEarlyAndHonourTheAllocation) {
  LabBench b;
  ASSERT_TRUE(b.lab) << b.error;
  b.Settle(1);
  std::vector<uint8_t> buf(65536);
  uint32_t received = 0;
  // Reads one chunk of a text page with page control 01b, the chunk number as the parameter
  // pointer, and 65534 bytes allowed. It returns the text after the four-byte header. Bytes 2 and
  // 3 of the header hold the number of chunks.
  auto chunk = [&](uint8_t page, uint16_t pointer) {
    std::fill(buf.begin(), buf.end(), 0);
    EXPECT_EQ(b.drive->LogSense(0, 1, 0, 0x40 | page, pointer, 65534, buf.data(), b.sense.data(),
                                &received),
              0);
    EXPECT_EQ(received, 65534u);
    EXPECT_EQ(buf[0], page);
    return std::string(reinterpret_cast<char*>(&buf[4]), 65530);
  };
  // A run of 128 spaces marks the padding after the text ends.
  const std::string spaces(128, ' ');
  // Page 39h: three chunks; the first two are text from end to end.
  std::string text = chunk(0x39, 0);
  const uint16_t chunks = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
  EXPECT_EQ(chunks, 3);
  EXPECT_EQ(text.rfind("\r\nDrive Information", 0), 0u);
  EXPECT_EQ(text.find(spaces), std::string::npos);
  const std::string second = chunk(0x39, 1);
  EXPECT_EQ(second.find(spaces), std::string::npos);
  const std::string third = chunk(0x39, 2);
  EXPECT_EQ((buf[2] << 8 | buf[3]), chunks);
  const size_t end = third.find("\r\nEnd of Drive Information\r\n");
  ASSERT_NE(end, std::string::npos);
  // The end marker is 28 characters long, so the padding starts right after it.
  EXPECT_EQ(third.find(spaces), end + 28);
  // Page 3Ah ends well inside its only chunk.
  text = chunk(0x3A, 0);
  EXPECT_EQ((buf[2] << 8 | buf[3]), 1);
  EXPECT_LT(text.find(spaces), 1000u);

  // The allocation length is honoured: the header and as much text as asked.
  for (uint16_t allocation : {0, 2, 4, 100}) {
    std::fill(buf.begin(), buf.end(), 0xEE);
    const device::StatusCode status = b.drive->LogSense(0, 1, 0, 0x79, 0, allocation, buf.data(),
                                                        b.sense.data(), &received);
    EXPECT_TRUE(status == 0 || status == 18) << allocation;
    EXPECT_EQ(received, allocation);
    EXPECT_EQ(buf[allocation], 0xEE) << allocation;
    if (allocation >= 4) {
      EXPECT_EQ((buf[2] << 8 | buf[3]), 3);
    }
  }
}

// ---------------------------------------------------------------------------
// LOG SELECT, LOG SENSE page control, MODE SELECT.

std::vector<uint8_t> ResetList(uint8_t page, uint16_t pageLength, uint8_t parameterLength,
                               size_t size = 12) {
  // Builds a LOG SELECT parameter list: the page code in byte 0 and the page length in bytes 2 and
  // 3. Then comes one parameter header, with control byte 4 (10h for page 07h, 80h otherwise) and
  // the parameter length in byte 7, followed by zeros. At least 8 bytes are allocated before the
  // resize, so a size under 8 cuts the header. ResetList(0x37, 8, 4) gives 12 bytes: 4 of page
  // header, 4 of parameter header and a 4-byte value, which exactly fill the page length 8.
  std::vector<uint8_t> l(std::max<size_t>(size, 8), 0);
  l[0] = page;
  l[2] = static_cast<uint8_t>(pageLength >> 8);
  l[3] = static_cast<uint8_t>(pageLength);
  l.resize(size);
  if (size > 7) {
    l[4] = page == 0x07 ? 0x10 : 0x80;
    l[7] = parameterLength;
  }
  return l;
}

TEST(DriveQualification, LogSelectChecksItsListAndPageControl) {
  LabBench b;
  ASSERT_TRUE(b.lab) << b.error;
  b.Settle(1);
  // Takes the MO drive's power-on attention, so the MO cases get LOG SELECT's own answer.
  b.mo->TestUnitReady(1, 4, 0, b.sense.data());
  struct Case {
    const char* what;
    uint8_t target, port, byte1, pageByte;
    std::vector<uint8_t> list;
    uint32_t sense;  // 0: accepted
  };
  // Page byte 40h asks for current cumulative values and C0h for default cumulative values; 00h
  // and 80h ask for thresholds, which are refused with 05/24/00. Byte 1 = 02h sets PCR, which is
  // accepted only without a list. Page lengths must match the list exactly. VXO pages take 4-byte
  // values, while the MO list takes a zero-length parameter.
  const Case cases[] = {
      {"the service program's list", 1, 0, 0, 0x40, ResetList(0x37, 8, 4), 0},
      {"page 07h with its own code", 1, 0, 0, 0x40, ResetList(0x07, 8, 4), 0},
      {"default cumulative", 1, 0, 0, 0xC0, ResetList(0x02, 8, 4), 0},
      {"a page it does not keep", 1, 0, 0, 0x40, ResetList(0x3B, 8, 4), 0x052600},
      {"a text page it cannot clear", 1, 0, 0, 0x40, ResetList(0x38, 8, 4), 0x052600},
      {"page length short of the list", 1, 0, 0, 0x40, ResetList(0x37, 4, 4), 0x052600},
      {"page length past the list", 1, 0, 0, 0x40, ResetList(0x37, 12, 4), 0x052600},
      {"parameter length 2", 1, 0, 0, 0x40, ResetList(0x37, 8, 2), 0x052600},
      {"parameter length 0 on a VXO drive", 1, 0, 0, 0x40, ResetList(0x37, 8, 0), 0x052600},
      {"a list shorter than its header", 1, 0, 0, 0x40, ResetList(0x37, 0, 0, 3), 0x051A00},
      {"thresholds", 1, 0, 0, 0x00, ResetList(0x37, 8, 4), 0x052400},
      {"default thresholds", 1, 0, 0, 0x80, ResetList(0x37, 8, 4), 0x052400},
      {"PCR with a list", 1, 0, 0x02, 0x40, ResetList(0x37, 8, 4), 0x052400},
      {"PCR without a list", 1, 0, 0x02, 0x40, {}, 0},
      {"the MO list", 4, 1, 0, 0x40, ResetList(0x05, 8, 0), 0},
      {"an MO list with a 4-byte value", 4, 1, 0, 0x40, ResetList(0x05, 8, 4), 0x052600},
      {"an MO page it does not keep", 4, 1, 0, 0x40, ResetList(0x37, 8, 0), 0x052600},
  };
  for (const Case& c : cases) {
    const platform::ScsiResult r = b.LogSelectRaw(c.target, c.byte1, c.pageByte, c.list, c.port);
    if (c.sense == 0) {
      EXPECT_EQ(r.scsiStatus, 0) << c.what;
    } else {
      EXPECT_EQ(r.scsiStatus, 2) << c.what;
      // Packs the sense from the raw result the same way as Sense().
      EXPECT_EQ(uint32_t{r.sense[2]} << 16 | uint32_t{r.sense[12]} << 8 | r.sense[13], c.sense)
          << c.what;
    }
  }
  // The helpers the tests use go through.
  EXPECT_EQ(commands::ClearDriveLogs(*b.drive, 0, 1, 0, b.sense.data()), 0);
  EXPECT_EQ(commands::ClearMoLogs(*b.mo, 1, 4, 0, b.sense.data()), 0);
}

TEST(DriveQualification, LogSelectClearsOnlyWhatItAccepts) {
  // writeRetry 1.0 makes each of the 10 blocks written retry once.
  LabBench b(OneVxoLab(R"("faults": {"rates": {"writeRetry": 1.0}})"));
  ASSERT_TRUE(b.lab) << b.error;
  b.Settle(1);
  WriteTestBlocks(b, 1, 0, 10);
  sim::VxoDrive& d = b.Vxo(1);
  EXPECT_EQ(d.Counter37(sim::page37::kWriteRetries), 10u);
  // Both refused lists leave the counters untouched.
  EXPECT_EQ(b.LogSelectRaw(1, 0, 0x40, ResetList(0x37, 4, 4)).scsiStatus, 2);
  EXPECT_EQ(b.LogSelectRaw(1, 0, 0x00, ResetList(0x37, 8, 4)).scsiStatus, 2);
  EXPECT_EQ(d.Counter37(sim::page37::kWriteRetries), 10u);
  // Thresholds without a list: nothing to change.
  EXPECT_EQ(b.LogSelectRaw(1, 0, 0x00, {}).scsiStatus, 0);
  EXPECT_EQ(d.Counter37(sim::page37::kWriteRetries), 10u);
  EXPECT_EQ(d.CounterPage(0x02).retries, 10u);
  // Default cumulative values without a list: every page to zero.
  EXPECT_EQ(b.LogSelectRaw(1, 0, 0xC0, {}).scsiStatus, 0);
  EXPECT_EQ(d.Counter37(sim::page37::kWriteRetries), 0u);
  EXPECT_EQ(d.CounterPage(0x02).retries, 0u);
}

TEST(DriveQualification, LogSensePageControlAndModeSelectPsBit) {
  LabBench b(OneVxoLab(R"("faults": {"rates": {"writeRetry": 1.0}})"));
  ASSERT_TRUE(b.lab) << b.error;
  b.Settle(1);
  WriteTestBlocks(b, 1, 0, 10);
  std::vector<uint8_t> buf(2048);
  uint8_t* sense = b.sense.data();
  // Page 37h: cumulative values for 01b; thresholds and defaults read as zeros.
  const std::pair<uint8_t, uint32_t> page37[] = {{0x37, 0}, {0x77, 10}, {0xB7, 0}, {0xF7, 0}};
  for (const auto& [pageByte, retries] : page37) {
    std::fill(buf.begin(), buf.end(), 0xEE);
    ASSERT_EQ(b.drive->LogSense(0, 1, 0, pageByte, 0, 1712, buf.data(), sense), 0);
    EXPECT_EQ(buf[0], 0x37);
    EXPECT_EQ(platform::ByteReader(buf.data(), buf.size()).u32(4 + 4 * 6), retries) << int(pageByte);
    EXPECT_EQ(platform::ByteReader(buf.data(), buf.size()).u32(4 + 4 * 1), retries ? 10u : 0u);
  }
  // A counter page: the same.
  const std::pair<uint8_t, uint32_t> counterPage[] = {{0x42, 10}, {0xC2, 0}, {0x02, 0}};
  for (const auto& [pageByte, retries] : counterPage) {
    const device::StatusCode status = b.drive->LogSense(0, 1, 0, pageByte, 0, 64, buf.data(), sense);
    EXPECT_TRUE(status == 0 || status == 18) << status;  // less than asked for
    EXPECT_EQ(platform::ByteReader(buf.data(), buf.size()).u32(8), retries) << int(pageByte);
  }
  // A text page has only its current text.
  for (uint8_t pageByte : {0x39, 0xB9, 0xF9}) {
    EXPECT_EQ(b.drive->LogSense(0, 1, 0, pageByte, 0, 64, buf.data(), sense), 263);
    EXPECT_EQ(b.Sense(), 0x052400u);
  }
  // MODE SELECT: the caching page with PS set is refused, without it taken.
  uint8_t list[16] = {0, 0, 0, 0, 0x88, 0x0A, 0x04};
  EXPECT_EQ(b.drive->ModeSelect(0, 1, 0, true, false, 16, list, sense), 263);
  EXPECT_EQ(b.Sense(), 0x052600u);
  EXPECT_FALSE(b.Vxo(1).WriteCacheEnabled());
  list[4] = 0x08;
  EXPECT_EQ(b.drive->ModeSelect(0, 1, 0, true, false, 16, list, sense), 0);
  EXPECT_TRUE(b.Vxo(1).WriteCacheEnabled());
}

// ---------------------------------------------------------------------------
// The MO verify page counts VERIFY commands only.

TEST(DriveQualification, MoVerifyPageCountsVerifyCommandsOnly) {
  // Only verifyRetry and blankRetry are 1.0, so every verified block and every blank-verified
  // block retries once.
  const std::string text =
      R"({"ports": [{"devices": [{"target": 4, "kind": "mo", "disc": {"kind": "MO", "blockSize": 512},
           "faults": {"rates": {)" +
      std::string(kNoErrors) + R"(, "verifyRetry": 1.0, "blankRetry": 1.0}}}]}]})";
  LabBench b(text);
  ASSERT_TRUE(b.lab) << b.error;
  uint8_t* sense = b.sense.data();
  for (int i = 0; i < 100 && b.mo->TestUnitReady(0, 4, 0, sense) != 0; ++i) b.clock.sleepMs(500);
  sim::MoDrive& d = b.Mo(4);
  std::vector<uint8_t> data(10 * 512, 0x42);
  // The verify pass of WRITE AND VERIFY retries every block: write retries.
  ASSERT_EQ(b.mo->WriteAndVerify(0, 4, 0, false, false, false, 100, 10, 512, data.data(), sense), 0);
  EXPECT_EQ(d.CounterPage(0x02).retries, 10u);
  EXPECT_EQ(d.CounterPage(0x02).bytes, 5120u);
  EXPECT_EQ(d.CounterPage(0x05).retries, 0u);
  EXPECT_EQ(d.CounterPage(0x05).bytes, 0u);
  // VERIFY of written blocks and blank VERIFY count on page 05h; a blank
  // verify also on page 34h.
  ASSERT_EQ(b.mo->Verify(0, 4, 0, false, 100, 10, sense), 0);
  EXPECT_EQ(d.CounterPage(0x05).retries, 10u);
  ASSERT_EQ(b.mo->Verify(0, 4, 0, true, 200, 5, sense), 0);
  EXPECT_EQ(d.CounterPage(0x05).retries, 15u);
  EXPECT_EQ(d.CounterPage(0x05).bytes, 15u * 512);
  EXPECT_EQ(d.CounterPage(0x34).retries, 5u);
  commands::MoErrorCounters c;
  ASSERT_EQ(commands::ReadMoErrorLog(*b.mo, 0, 4, 0, 1, 0x05, c, sense), 0);
  EXPECT_EQ(c.count1, 15u);
}

// ---------------------------------------------------------------------------
// A cleaning survives the saved state.

TEST(DriveQualification, ACleaningGoesOnWhenTheLabIsOpenedAgain) {
  // A cleaning disc with a 12 s cleaning and no power-on attention. The first TUR reports the load
  // (06/28/00). Then 02/30/03 lasts while cleaning goes on. The 5 s waited here leave 7 s to do.
  const std::string text =
      R"({"ports": [{"devices": [{"target": 1, "kind": "vxo", "powerOnAttention": false,
           "timing": {"cleanMs": 12000}, "disc": {"kind": "CLEAN"}}]}]})";
  labtest::TempDir dir;
  {
    LabBench b(text, dir.path());
    ASSERT_TRUE(b.lab) << b.error;
    EXPECT_EQ(b.Tur(1), 263);
    EXPECT_EQ(b.Sense(), 0x062800u);  // the disc went in
    EXPECT_EQ(b.Tur(1), 263);
    EXPECT_EQ(b.Sense(), 0x023003u);
    b.clock.sleepMs(5000);
    EXPECT_EQ(b.Tur(1), 263);
    EXPECT_EQ(b.Sense(), 0x023003u);
    std::string error;
    ASSERT_TRUE(b.lab->Close(error)) << error;
  }
  // 7 s of cleaning are left, counted from the first command.
  LabBench next(text, dir.path());
  ASSERT_TRUE(next.lab) << next.error;
  // 60 s before the first command do not count, since the remaining cleaning time runs from the
  // first command after opening.
  next.clock.sleepMs(60000);  // time with the lab closed does not count
  EXPECT_EQ(next.Tur(1), 263);
  EXPECT_EQ(next.Sense(), 0x023003u);
  next.clock.sleepMs(6999);
  EXPECT_EQ(next.Tur(1), 263);
  EXPECT_EQ(next.Sense(), 0x023003u);
  // At 7000 ms the cleaning ends and the sense changes to 02/40/86. The disc's cleaning count is
  // 1.
  next.clock.sleepMs(1);
  EXPECT_EQ(next.Tur(1), 263);
  EXPECT_EQ(next.Sense(), 0x024086u);
  EXPECT_EQ(next.Vxo(1).CurrentDisc()->Cleanings(), 1u);
  std::string error;
  ASSERT_TRUE(next.lab->Close(error)) << error;
  // A finished cleaning stays finished.
  LabBench third(text, dir.path());
  ASSERT_TRUE(third.lab) << third.error;
  EXPECT_EQ(third.Tur(1), 263);
  EXPECT_EQ(third.Sense(), 0x024086u);
  EXPECT_EQ(third.Vxo(1).CurrentDisc()->Cleanings(), 1u);
}

// ---------------------------------------------------------------------------
// The default device of a lab.

TEST(DriveQualification, DefaultDeviceNamesADeviceOfTheLab) {
  // defaultDevice names port and target. It must point at a device the lab declares, the target
  // must be in 0 to 15, no other key is allowed, and a lab without one has no default device.
  LabBench ok(R"({"defaultDevice": {"port": 0, "target": 2},
                  "ports": [{"devices": [{"target": 2, "kind": "vxo"}]}]})");
  ASSERT_TRUE(ok.lab) << ok.error;
  EXPECT_EQ(ok.lab->DefaultDevice(), (std::pair<uint8_t, uint8_t>{0, 2}));
  LabBench none(R"({"ports": [{"devices": [{"target": 2, "kind": "vxo"}]}]})");
  ASSERT_TRUE(none.lab) << none.error;
  EXPECT_FALSE(none.lab->DefaultDevice());
  const std::pair<const char*, const char*> bad[] = {
      {R"({"defaultDevice": {"port": 0, "target": 9}, "ports": [{"devices": [{"target": 2, "kind": "vxo"}]}]})",
       "lab.json: defaultDevice: no device on port 0, target 9"},
      {R"({"defaultDevice": {"port": 1, "target": 2}, "ports": [{"devices": [{"target": 2, "kind": "vxo"}]}]})",
       "lab.json: defaultDevice: no device on port 1, target 2"},
      {R"({"defaultDevice": {"port": 0}, "ports": []})", "lab.json: defaultDevice.target: is missing"},
      {R"({"defaultDevice": {"port": 0, "target": 16}, "ports": []})",
       "lab.json: defaultDevice.target: 16 is out of range 0..15"},
      {R"({"defaultDevice": {"port": 0, "target": 1, "lun": 0}, "ports": []})",
       "lab.json: defaultDevice.lun: unknown key"},
      {R"({"defaultDevice": [0, 1], "ports": []})", "lab.json: defaultDevice: must be an object"},
  };
  for (const auto& [text, message] : bad) {
    LabBench b(text);
    EXPECT_FALSE(b.lab) << text;
    EXPECT_EQ(b.error, message);
  }
}

}  // namespace

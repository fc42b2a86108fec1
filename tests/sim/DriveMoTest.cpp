// The simulated MO drive through the executor and the MO command set.

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "commands/VendorConstants.h"
#include "sim/DriveTestBench.h"

namespace {

using sim::Disc;
using sim::DiscKind;
using sim::testing::DriveBench;

constexpr uint8_t kHa = DriveBench::kHa;
constexpr uint8_t kT = DriveBench::kMo;

// The fixture's bench holds the MO drive, which the tests reach through the MO command set.
class DriveMo : public ::testing::Test {
 protected:
  DriveBench b;
  commands::MoCommandSet& mo() { return *b.moSet; }
  uint8_t* sense() { return b.sense.data(); }
};

TEST_F(DriveMo, InquiryIs48BytesAndCapacityFollowsTheBlockSize) {
  commands::MoInquiryRecord inq;
  ASSERT_EQ(commands::GetMoInquiryData(mo(), kHa, kT, 0, inq, sense()), 0);
  EXPECT_EQ(inq.peripheral, 0x07);
  EXPECT_STREQ(inq.vendor, "VARNHOLT");
  EXPECT_STREQ(inq.revision, "M210");
  EXPECT_STREQ(inq.vendorText, "MO DRIVE");
  uint8_t raw[56] = {};
  uint32_t received = 0;
  // 56 bytes are asked for but the drive has only 48, so the transfer ends short with status 18.
  EXPECT_EQ(mo().Inquiry(kHa, kT, 0, false, 0, 56, raw, sense(), &received), 18);
  EXPECT_EQ(received, 48u);
  EXPECT_NE(raw[7], 0x32);  // not taken for a VXO drive

  for (uint32_t size : {512u, 1024u, 2048u}) {
    // The previous disc comes out before each new one goes in, so every pass loads a disc with
    // block size `size` and last LBA 500000.
    b.mo->RemoveDisc();
    b.LoadMo(std::make_shared<Disc>(DiscKind::MagnetoOptical, size, 500000));
    uint32_t last = 0, length = 0;
    ASSERT_EQ(commands::GetMoCapacity(mo(), kHa, kT, 0, last, length, sense()), 0);
    EXPECT_EQ(last, 500000u);
    EXPECT_EQ(length, size);
  }
  std::string error;
  b.mo->RemoveDisc();
  // The MO drive accepts only MagnetoOptical discs, with the message given.
  EXPECT_FALSE(b.mo->InsertDisc(std::make_shared<Disc>(DiscKind::WriteOnce), error));
  EXPECT_EQ(error, "an MO drive takes MO discs only");
}

// Seed 3 fixes the random retries, so the counter figures below repeat from run to run.
TEST_F(DriveMo, EraseBlankVerifyWriteAndCountersAsTheMoTestUsesThem) {
  b.LoadMo(std::make_shared<Disc>(DiscKind::MagnetoOptical, 512, 1247999));
  sim::ErrorRates rates;
  rates.writeRetry = 0.05;
  rates.eraseRetry = 0.05;
  rates.blankRetry = 0.05;
  rates.readRetry = 0.05;
  rates.seed = 3;
  b.mo->SetRates(rates);
  // Clears the MO logs first, so the write page's totals count only the three WRITE AND VERIFYs
  // below: 3 × 1024 × 512 bytes.
  ASSERT_EQ(commands::ClearMoLogs(mo(), kHa, kT, 0, sense()), 0);
  std::vector<uint8_t> data(1024 * 512, 0x11);
  ASSERT_EQ(mo().WriteAndVerify(kHa, kT, 0, false, false, false, 2048, 1024, 512, data.data(), sense()), 0);
  // Rewriting data costs an erase pass too.
  const sim::DriveTiming t = b.mo->Timing();
  const uint64_t plain = b.Elapsed([&] {
    ASSERT_EQ(mo().WriteAndVerify(kHa, kT, 0, false, false, false, 4096, 1024, 512, data.data(), sense()), 0);
  });
  const uint64_t again = b.Elapsed([&] {
    ASSERT_EQ(mo().WriteAndVerify(kHa, kT, 0, false, false, false, 4096, 1024, 512, data.data(), sense()), 0);
  });
  // The first write leaves the head at 3072. The fresh write of 4096 seeks from 3072 and ends at
  // 5120. The rewrite seeks back from 5120 and also pays an erase pass over the data at eraseMBps.
  // The difference is therefore erase time plus SeekMs(5120 to 4096) minus SeekMs(3072 to 4096),
  // within 1 ms.
  EXPECT_NEAR(static_cast<double>(again - plain),
              sim::DriveTiming::TransferUs(data.size(), t.eraseMBps) / 1000.0 +
                  t.SeekMs(5120, 4096, 1247999) - t.SeekMs(3072, 4096, 1247999),
              1.0);
  ASSERT_EQ(mo().Erase(kHa, kT, 0, false, true, 2048, 50, sense()), 0);
  ASSERT_EQ(mo().Verify(kHa, kT, 0, true, 2048, 50, sense()), 0);
  // Only 2048 to 2097 were erased, so a blank verify of 51 blocks fails at 2098 with key 8.
  EXPECT_EQ(mo().Verify(kHa, kT, 0, true, 2048, 51, sense()), 263);
  EXPECT_EQ(b.Key(), 8);
  EXPECT_EQ(b.Info(), 2098u);
  std::vector<uint8_t> back(1024 * 512);
  // An erased block read back gives key 8 as well.
  EXPECT_EQ(mo().Read10(kHa, kT, 0, false, false, 2048, 1, 512, back.data(), sense()), 263);
  EXPECT_EQ(b.Key(), 8);

  // w, e and bl receive the counters of pages 02h, 33h and 34h respectively.
  commands::MoErrorCounters w, e, bl;
  ASSERT_EQ(commands::ReadMoErrorLog(mo(), kHa, kT, 0, 1, 0x02, w, sense()), 0);
  ASSERT_EQ(commands::ReadMoErrorLog(mo(), kHa, kT, 0, 1, 0x33, e, sense()), 0);
  ASSERT_EQ(commands::ReadMoErrorLog(mo(), kHa, kT, 0, 1, 0x34, bl, sense()), 0);
  EXPECT_EQ(w.pageLength, 42);
  EXPECT_EQ(w.total5, 3.0 * 1024 * 512);
  EXPECT_EQ(w.count1, b.mo->CounterPage(0x02).retries);
  EXPECT_GT(w.count1, 50u);
  EXPECT_EQ(e.total5, 50.0 * 512);
  // Blank verify bytes: the 50 blocks of the good verify plus the 50 blank ones the failed
  // 51-block verify got through before 2098. That makes 100 × 512, written as 101 × 512 - 512.
  EXPECT_EQ(bl.total5, 101.0 * 512 - 512);  // the failed blank verify counted its 50 blank blocks
  ASSERT_EQ(commands::ClearMoLogPage(mo(), kHa, kT, 0, 0x02, sense()), 0);
  ASSERT_EQ(commands::ReadMoErrorLog(mo(), kHa, kT, 0, 1, 0x02, w, sense()), 0);
  EXPECT_EQ(w.count1, 0u);
  EXPECT_EQ(w.total5, 0.0);
  // An unlisted page goes out as page 0, which the drive refuses.
  EXPECT_EQ(commands::ClearMoLogPage(mo(), kHa, kT, 0, 0x3B, sense()), 263);
}

// StartStopUnit with its last flag false spins down in exactly stopMs and leaves the drive not
// ready with ASC 04h, ASCQ 02h. With the flag true it spins up in exactly startMs, and TUR passes
// again.
TEST_F(DriveMo, StartAndStopOnlySpinTheDisc) {
  b.LoadMo(std::make_shared<Disc>(DiscKind::MagnetoOptical));
  const sim::DriveTiming t = b.mo->Timing();
  EXPECT_EQ(b.Elapsed([&] { ASSERT_EQ(mo().StartStopUnit(kHa, kT, 0, false, false, false, sense()), 0); }),
            t.stopMs);
  EXPECT_EQ(b.Tur(kT), 263);
  EXPECT_EQ(b.Asc(), 0x04);
  EXPECT_EQ(b.Ascq(), 0x02);
  EXPECT_EQ(b.Elapsed([&] { ASSERT_EQ(mo().StartStopUnit(kHa, kT, 0, false, false, true, sense()), 0); }),
            t.startMs);
  EXPECT_EQ(b.Tur(kT), 0);
}

// The firmware sequence: a commit with no download definition is refused with ASC 2Ch. A keyword
// with one bit flipped is refused with key 5, and so is the right keyword with definition 0x45.
// Only after RESERVE does the right definition and keyword put the drive into download mode.
TEST_F(DriveMo, FirmwareGoesThroughTheDownloadDefinition) {
  namespace v = commands::vendor;
  std::vector<uint8_t> image(40000, 0x77);
  std::memcpy(image.data(), "MOFWM300", 8);
  // Without CHANGE DEFINITION the commit is out of sequence.
  EXPECT_EQ(mo().WriteBuffer(kHa, kT, 0, 5, 0x1C, 0, 0, nullptr, sense()), 263);
  EXPECT_EQ(b.Asc(), 0x2C);
  std::vector<uint8_t> keyword(v::kMoDownloadKeyword.begin(), v::kMoDownloadKeyword.end());
  std::vector<uint8_t> wrong = keyword;
  wrong[0] ^= 1;
  EXPECT_EQ(mo().ChangeDefinition(kHa, kT, 0, v::kMoDownloadDefinition, 13, wrong.data(), sense()), 263);
  EXPECT_EQ(b.Key(), 5);
  EXPECT_EQ(mo().ChangeDefinition(kHa, kT, 0, 0x45, 13, keyword.data(), sense()), 263);
  ASSERT_EQ(mo().Reserve(kHa, kT, 0, 0, 0, sense()), 0);
  ASSERT_EQ(mo().ChangeDefinition(kHa, kT, 0, v::kMoDownloadDefinition, 13, keyword.data(), sense()), 0);
  EXPECT_TRUE(b.mo->InDownloadDefinition());
  // The 40000-byte image goes in 16384-byte pieces at offsets 0, 16384 and 32768; the last piece
  // is 7232 bytes.
  for (uint32_t off = 0; off < image.size(); off += 16384) {
    const uint32_t n = std::min<uint32_t>(16384, static_cast<uint32_t>(image.size()) - off);
    ASSERT_EQ(mo().WriteBuffer(kHa, kT, 0, 2, 0, off, n, image.data() + off, sense()), 0);
  }
  std::vector<uint8_t> pad(80, 0);
  // 80 zero bytes are appended at 3 × 16384 = 49152, after the image.
  ASSERT_EQ(mo().WriteBuffer(kHa, kT, 0, 2, 0, 3 * 16384, 80, pad.data(), sense()), 0);
  const uint64_t commit = b.clock.monotonicMs();
  ASSERT_EQ(mo().WriteBuffer(kHa, kT, 0, 5, 0x1C, 0, 0, nullptr, sense()), 0);
  // The drive does not answer during the restart that follows the commit; the clock is then moved
  // forward by restartMs.
  EXPECT_EQ(b.Tur(kT), 17);
  b.clock.advanceTo(commit + b.mo->Timing().restartMs);
  EXPECT_EQ(b.Tur(kT), 263);  // reset attention
  EXPECT_EQ(b.Tur(kT), 263);  // no disc: NOT READY, not becoming ready
  EXPECT_EQ(b.Key(), 2);
  EXPECT_EQ(b.Asc(), 0x3A);
  commands::MoInquiryRecord inq;
  ASSERT_EQ(commands::GetMoInquiryData(mo(), kHa, kT, 0, inq, sense()), 0);
  // The new revision shows in INQUIRY, and the drive has left download mode.
  EXPECT_STREQ(inq.revision, "M300");
  EXPECT_FALSE(b.mo->InDownloadDefinition());
  ASSERT_EQ(mo().Release(kHa, kT, 0, 0, 0, sense()), 0);
}

TEST_F(DriveMo, StateRoundTrip) {
  b.LoadMo(std::make_shared<Disc>(DiscKind::MagnetoOptical, 1024, 300000));
  std::vector<uint8_t> data(8 * 1024, 0x42);
  ASSERT_EQ(mo().WriteAndVerify(kHa, kT, 0, false, false, false, 77, 8, 1024, data.data(), sense()), 0);
  const nlohmann::json state = b.mo->SaveState();
  sim::MoDrive copy;
  std::string error;
  // The state goes through dump and parse, so the copy loads from the serialised text rather than
  // from the in-memory JSON.
  ASSERT_TRUE(copy.LoadState(nlohmann::json::parse(state.dump()), error)) << error;
  EXPECT_EQ(copy.SaveState(), state);
  EXPECT_EQ(copy.CounterPage(0x02).bytes, 8u * 1024);
  EXPECT_EQ(copy.CurrentDisc()->BlockSize(), 1024u);
}

}  // namespace

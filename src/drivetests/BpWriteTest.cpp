// The write sub-test of the VXO basic performance test: fifty bands of 1280
// test blocks written with WRITE AND VERIFY, judged by the relocations and
// retries the drive counted.

#include <algorithm>
#include <cstring>

#include "app/StatusMessages.h"
#include "device/Sense.h"
#include "drivetests/Basicperformancetest.h"
#include "drivetests/BpShared.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

// Relocation limits in per cent of the sectors written; a rate above its limit fails, while a rate
// equal to it passes.
constexpr float kWriteRelocationLimit = 0.28f;
constexpr float kVerifyRelocationLimit = 0.28f;
constexpr double kWriteRetryLimit = 1.00;
// The first two recovered errors carrying the tolerated vendor code pass in each write sub-test;
// WriteSetUp resets the count.
constexpr int kToleratedRecovered = 2;
// Sense byte 21 of a recovered error the write sub-test tolerates.
constexpr size_t kVendorByte = 21;
constexpr uint8_t kToleratedVendorCode = 0xE0;

enum Rate { kWriteRelocation, kVerifyRelocation, kRetry };

}  // namespace

// Runs after the counters are cleared. It resets the tolerated-error count, keeps the unit serial
// number for the block headers, and refuses a write-protected disc before anything is written.
StatusCode BasicPerformanceTest::WriteSetUp() {
  recoveredErrors_ = 0;
  commands::UnitSerialRecord unit;
  StatusCode s = commands::GetUnitSerialNumber(drive_, address_.hostAdapter, address_.target,
                                               address_.lun, unit, run_.Sense());
  if (Failed(s, "Inquiry P80 Failed")) return s;
  driveSerial_ = unit.serial;
  uint8_t header[4] = {};
  s = ModeSenseHeader(header);
  if (Failed(s, "Mode Sense Error")) return s;
  // Bit 7 of byte 2 of the mode parameter header is the write-protect flag.
  if (header[2] & 0x80) {
    form_.Status("Disk is Protected");
    return app::kWriteProtected;
  }
  return 0;
}

// Stamps the header into each block of the transfer and sends one WRITE AND VERIFY. A recovered
// error is forgiven only when its sense byte 21 carries the tolerated code and the allowance for
// the run is not used up.
StatusCode BasicPerformanceTest::WriteBlocks(const BandWalk& walk, uint32_t blocks) {
  // Bytes 0-23 of each block: "TEST", the block's LBA and its band's start
  // (low 24 bits), the band, the use count, and the drive serial number's
  // first ten characters, blanks after a shorter one.
  char serial[10];
  std::memset(serial, ' ', sizeof serial);
  // The serial is copied without a terminator, at most ten characters of it.
  std::memcpy(serial, driveSerial_.data(), std::min<size_t>(driveSerial_.size(), sizeof serial));
  for (uint32_t j = 0; j < blocks; ++j) {
    // Each block starts blockLength_ bytes after the one before. Byte 11 and everything past byte
    // 23 keep whatever the buffer already holds.
    uint8_t* b = buffer_ + static_cast<size_t>(j) * blockLength_;
    std::memcpy(b, "TEST", 4);
    // The LBA and the band start are cut to 24 bits, so LBA 0x1234567 is stored as 0x234567.
    platform::putU24(b + 4, (walk.lba + j) & 0xFFFFFF);
    platform::putU24(b + 7, walk.bandStart & 0xFFFFFF);
    b[10] = static_cast<uint8_t>(walk.band);
    platform::putU16(b + 12, useCount_);
    std::memcpy(b + 14, serial, sizeof serial);
  }
  // Nothing of an earlier answer may stand in for this one's vendor byte.
  device::ClearSense(run_.Sense());
  StatusCode status = drive_.WriteAndVerify(address_.hostAdapter, address_.target, address_.lun,
                                            walk.lba, blocks, buffer_, run_.Sense());
  // The count rises only when the first two checks hold, so other errors do not use up the
  // allowance. The third error with the tolerated code keeps its status and fails the transfer.
  if (device::CheckedWith(status, run_.Sense(), device::kRecoveredError) &&
      run_.Sense()[kVendorByte] == kToleratedVendorCode &&
      ++recoveredErrors_ <= kToleratedRecovered) {
    Log("\r\nRecovered Error Band=%lu, LBA=0x%06x, Extent=%u",
        static_cast<unsigned long>(walk.band), walk.lba, blocks);
    status = 0;
  }
  return status;
}

// Keeps each band's write relocations for the worst-band exclusion in JudgeWrite. It logs the
// band's deltas only when bands are mapped, then moves the baseline on.
void BasicPerformanceTest::WriteBandCounters(const BandWalk& walk, BandCounters& previous) {
  const Counters& c = counters_;
  bandWriteRelocations_[walk.band] = c.writeRelocations - previous[0];
  if (mapBands_)
    Log("LBA=%lu, Wrt Relos=%4.0f, Ver Relos=%4.0f, Retried=%4.0f\r\n",
        static_cast<unsigned long>(walk.bandStart), c.writeRelocations - previous[0],
        c.verifyRelocations - previous[1], c.writeRetries - previous[2]);
  previous = {c.writeRelocations, c.verifyRelocations, c.writeRetries};
}

// Judges from counters_ as last read. When nothing was written, the rates stay 0 and the sub-test
// passes.
bool BasicPerformanceTest::JudgeWrite(SubTestRates& rates) {
  Counters& c = counters_;
  auto& rate = rates.rate;
  if (c.sectorsWritten != 0) {
    rates.reported = true;
    // The worst band's relocations, never less than 0.
    const double largest = std::max(
        0.0, *std::max_element(bandWriteRelocations_.begin(), bandWriteRelocations_.end()));
    // Logged before the worst band is subtracted below. The counter is changed in place, so every
    // later log line and result shows the reduced count.
    if (mapBands_)
      Log("\r\nUncorrected Write Relo Rate = %5.2f",
          (c.writeRelocations - c.slips) / c.sectorsWritten * 100.0);
    // The worst band is left out of the judgement.
    c.writeRelocations -= largest;
    // The denominator leaves out two per cent of the sectors written. Example: 64000 written and
    // 100 relocations with 40 in the worst band and 10 slips gives (60 - 10) / 62720 * 100, which
    // is 0.080.
    rate[kWriteRelocation] =
        (c.writeRelocations - c.slips) / (c.sectorsWritten - 0.02 * c.sectorsWritten) * 100.0;
    rate[kVerifyRelocation] = c.verifyRelocations / c.sectorsWritten * 100.0;
    rate[kRetry] = c.writeRetries / c.sectorsWritten * 100.0;
    LogWriteFigures(rates);
  }
  form_.SetResult("write.writeRelocationRate", rate[kWriteRelocation]);
  form_.SetResult("write.verifyRelocationRate", rate[kVerifyRelocation]);
  form_.SetResult("write.retryRate", rate[kRetry]);
  // The piece is always set, with zeros when nothing was written.
  piece_ = platform::Format("%5.3f,%5.3f,%5.3f", rate[kWriteRelocation], rate[kVerifyRelocation],
                            rate[kRetry]);
  return rate[kWriteRelocation] > kWriteRelocationLimit ||
         rate[kVerifyRelocation] > kVerifyRelocationLimit || rate[kRetry] > kWriteRetryLimit;
}

// Logs and reports the write counters, rates and limits, plus the drive's four bytes at offsets
// 160 to 163 of a fresh REQUEST SENSE. It runs only when sectors were written.
void BasicPerformanceTest::LogWriteFigures(const SubTestRates& rates) {
  const Counters& c = counters_;
  Log("\r\nSectors: Written=%5.0f, Start LBA=0x%06x, Retried=%4.0f", c.sectorsWritten,
      startWriteLba_, c.writeRetries);
  Log("\r\nRelocations: Write=%3.0f, Verify=%3.0f, Slips=%3.0f", c.writeRelocations,
      c.verifyRelocations, c.slips);
  Log("\r\nRATES:  Retry=%5.3f, Wrt Relo=%5.3f, Ver Relo=%5.3f\r\n", rates.rate[kRetry],
      rates.rate[kWriteRelocation], rates.rate[kVerifyRelocation]);
  const std::string limits =
      platform::Format("MAX LIMITS: Wrt Relo=%5.2f,  Ver Relo=%5.2f, Retry=%5.2f",
                       kWriteRelocationLimit, kVerifyRelocationLimit, kWriteRetryLimit);
  form_.WtLimitST.SetText(limits);
  Log(limits);
  uint8_t sense[255] = {};
  uint32_t received = 0;
  const StatusCode rs = drive_.RequestSense(address_.hostAdapter, address_.target, address_.lun,
                                            255, sense, run_.Sense(), &received);
  // The four vendor bytes only when the drive returned them.
  if (device::EndedGood(rs) && received >= 164)
    Log("\r\nBPC Values: %d, %d, %d, %d", sense[160], sense[161], sense[162], sense[163]);
  form_.SetResult("write.sectorsWritten", c.sectorsWritten);
  form_.SetResult("write.writeRelocations", c.writeRelocations);
  form_.SetResult("write.verifyRelocations", c.verifyRelocations);
  form_.SetResult("write.slips", c.slips);
  form_.SetResult("write.retries", c.writeRetries);
  // The float limits go through FloatFigure so that scripts read 0.28 exactly.
  form_.SetResult("write.limitWriteRelocationRate", FloatFigure(kWriteRelocationLimit));
  form_.SetResult("write.limitVerifyRelocationRate", FloatFigure(kVerifyRelocationLimit));
  form_.SetResult("write.limitRetryRate", kWriteRetryLimit);
}

void BasicPerformanceTest::ShowWriteRates(const SubTestRates& rates) {
  form_.WriteResultST.SetText(platform::Format(
      "Rate:  Write Relo=%5.3f,  Verify Relo=%5.3f,  Retry=%5.3f", rates.rate[kWriteRelocation],
      rates.rate[kVerifyRelocation], rates.rate[kRetry]));
}

}  // namespace drivetests

// The write sub-test of the VXO basic performance test: fifty bands of 1280
// test blocks written with WRITE AND VERIFY, judged by the relocations and
// retries the drive counted.

#include <algorithm>
#include <cstring>

#include "app/StatusMessages.h"
#include "drivetests/Basicperformancetest.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

constexpr float kWriteRelocationLimit = 0.28f;
constexpr float kVerifyRelocationLimit = 0.28f;
constexpr double kWriteRetryLimit = 1.00;
constexpr int kToleratedRecovered = 2;

}  // namespace

void BasicPerformanceTest::WriteHeaders(uint8_t* buffer, uint32_t blocks, uint32_t lba,
                                        uint32_t bandStart, uint32_t band) {
  // Bytes 14-23: the drive serial number's first ten characters, blanks
  // after a shorter one.
  char serial[10];
  std::memset(serial, ' ', sizeof serial);
  std::memcpy(serial, driveSerial_.data(), std::min<size_t>(driveSerial_.size(), sizeof serial));
  for (uint32_t j = 0; j < blocks; ++j) {
    uint8_t* b = buffer + static_cast<size_t>(j) * blockLength_;
    std::memcpy(b, "TEST", 4);
    platform::putU24(b + 4, (lba + j) & 0xFFFFFF);
    platform::putU24(b + 7, bandStart & 0xFFFFFF);
    b[10] = static_cast<uint8_t>(band);
    platform::putU16(b + 12, useCount_);
    std::memcpy(b + 14, serial, sizeof serial);
  }
}

StatusCode BasicPerformanceTest::WriteTest() {
  TBPTestForm& f = form_;
  piece_.clear();
  Active("Write Test");
  f.WriteST.SetText("Running");
  f.Status("Initializing");
  ProgressRange(static_cast<int>(kBands));
  bandLength_ = kBandLength;

  StatusCode status = 0;
  StatusCode ownFailure = 0;
  uint32_t total = 0;
  uint32_t currentLba = startWriteLba_;
  // Set-up.
  const auto setUp = [&]() -> StatusCode {
    StatusCode s = PrepareBands();
    if (s != 0) return s;
    Active("Write from LBA=%lu", static_cast<unsigned long>(startWriteLba_));
    if ((s = commands::ClearLogPage37(drive_, address_.hostAdapter, address_.target, address_.lun,
                                      run_.Sense())) != 0) {
      f.Status("Clr LogSns Page 37 Failed");
      return s;
    }
    commands::UnitSerialRecord unit;
    if ((s = commands::GetUnitSerialNumber(drive_, address_.hostAdapter, address_.target,
                                           address_.lun, unit, run_.Sense())) != 0) {
      f.Status("Inquiry P80 Failed");
      return s;
    }
    driveSerial_ = unit.serial;
    uint8_t header[4] = {};
    if ((s = ModeSenseHeader(header)) != 0) {
      f.Status("Mode Sense Error");
      return s;
    }
    if (header[2] & 0x80) {
      f.Status("Disk is Protected");
      return app::kWriteProtected;
    }
    BuildPatternBlock(buffer_, blockLength_);
    for (uint32_t j = 1; j < blocksPerTransfer_; ++j)
      std::memcpy(buffer_ + static_cast<size_t>(j) * blockLength_, buffer_, blockLength_);
    f.Status("Starting to Write");
    return 0;
  };
  status = setUp();

  // The write loop.
  if (status == 0) {
    uint32_t band = 0, inBand = 0, bandStart = startWriteLba_;
    double prevWriteRelocations = 0, prevVerifyRelocations = 0, prevWriteRetries = 0;
    int recovered = 0;
    while (total < kBlocksToTransfer && status == 0) {
      if (f.AbortRequested()) {
        f.Status("Write Test Aborted");
        status = app::kTestAborted;
        break;
      }
      uint32_t size = std::min<uint32_t>(blocksPerTransfer_, kBandLength - inBand);
      if (size == 0) {
        if (total != 0) {
          const StatusCode snap = CounterSnapshot();
          if (snap != 0) {
            ownFailure = snap;
            f.Post(run_, snap);
            break;
          }
          bandWriteRelocations_[band] = counters_.writeRelocations - prevWriteRelocations;
          if (mapBands_)
            Log("LBA=%lu, Wrt Relos=%4.0f, Ver Relos=%4.0f, Retried=%4.0f\r\n",
                static_cast<unsigned long>(bandStart),
                counters_.writeRelocations - prevWriteRelocations,
                counters_.verifyRelocations - prevVerifyRelocations,
                counters_.writeRetries - prevWriteRetries);
          prevWriteRelocations = counters_.writeRelocations;
          prevVerifyRelocations = counters_.verifyRelocations;
          prevWriteRetries = counters_.writeRetries;
        }
        ++band;
        size = blocksPerTransfer_;
        bandStart = currentLba = band * bandSpacing_ + startWriteLba_;
        f.Status("Writing band %lu of %d", static_cast<unsigned long>(band), static_cast<int>(kBands));
        inBand = 0;
        Progress(static_cast<int>(band));
        Active("Writing from LBA=%lu", static_cast<unsigned long>(currentLba));
      }
      WriteHeaders(buffer_, size, currentLba, bandStart, band);
      run_.Sense()[21] = 0;
      status = drive_.WriteAndVerify(address_.hostAdapter, address_.target, address_.lun,
                                     currentLba, size, buffer_, run_.Sense());
      if (status == app::kCheckCondition && SenseKey() == 1 && run_.Sense()[21] == 0xE0) {
        if (++recovered <= kToleratedRecovered) {
          Log("\r\nRecovered Error Band=%lu, LBA=0x%06x, Extent=%u",
              static_cast<unsigned long>(band), currentLba, size);
          status = 0;
        }
      }
      if (status != 0) {
        uint32_t failing = SenseInformation();
        if (failing < currentLba || failing > lastLba_) failing = currentLba;
        total += failing - currentLba;
        f.Status("WRITE ERROR LBA %lu", static_cast<unsigned long>(failing));
        Log("\r\nWrite Error LBA 0x%06x", failing);
        Log("\r\nBand=%lu, Start=0x%06x, Extent=%u,", static_cast<unsigned long>(band),
            currentLba, size);
        break;
      }
      currentLba += size;
      total += size;
      inBand += size;
    }
  }

  // Evaluation.
  f.ClearAbort();
  if (status != 0) {
    ownFailure = status;
    f.Post(run_, status);
    status = 0;
  }
  Progress(static_cast<int>(total));
  double writeRate = 0, verifyRate = 0, retryRate = 0;
  bool reported = false;
  if (total != 0) {
    const StatusCode snap = CounterSnapshot();
    if (snap != 0) {
      ownFailure = snap;
      f.Post(run_, snap);
    } else {
      Counters& c = counters_;
      if (c.sectorsWritten != 0) {
        reported = true;
        double largest = 0.0;
        for (double v : bandWriteRelocations_)
          if (v > largest) largest = v;
        if (mapBands_)
          Log("\r\nUncorrected Write Relo Rate = %5.2f",
              (c.writeRelocations - c.slips) / c.sectorsWritten * 100.0);
        // The worst band is left out of the judgement.
        c.writeRelocations -= largest;
        writeRate = (c.writeRelocations - c.slips) / (c.sectorsWritten - 0.02 * c.sectorsWritten) *
                    100.0;
        verifyRate = c.verifyRelocations / c.sectorsWritten * 100.0;
        retryRate = c.writeRetries / c.sectorsWritten * 100.0;
        Log("\r\nSectors: Written=%5.0f, Start LBA=0x%06x, Retried=%4.0f", c.sectorsWritten,
            startWriteLba_, c.writeRetries);
        Log("\r\nRelocations: Write=%3.0f, Verify=%3.0f, Slips=%3.0f", c.writeRelocations,
            c.verifyRelocations, c.slips);
        Log("\r\nRATES:  Retry=%5.3f, Wrt Relo=%5.3f, Ver Relo=%5.3f\r\n", retryRate, writeRate,
            verifyRate);
        const std::string limits =
            platform::Format("MAX LIMITS: Wrt Relo=%5.2f,  Ver Relo=%5.2f, Retry=%5.2f",
                             kWriteRelocationLimit, kVerifyRelocationLimit, kWriteRetryLimit);
        f.WtLimitST.SetText(limits);
        Log(limits);
        uint8_t sense[255] = {};
        uint32_t received = 0;
        const StatusCode rs = drive_.RequestSense(address_.hostAdapter, address_.target,
                                                  address_.lun, 255, sense, run_.Sense(),
                                                  &received);
        // The four vendor bytes only when the drive returned them.
        if ((rs == 0 || rs == 18) && received >= 164)
          Log("\r\nBPC Values: %d, %d, %d, %d", sense[160], sense[161], sense[162], sense[163]);
        f.SetResult("write.sectorsWritten", c.sectorsWritten);
        f.SetResult("write.writeRelocations", c.writeRelocations);
        f.SetResult("write.verifyRelocations", c.verifyRelocations);
        f.SetResult("write.slips", c.slips);
        f.SetResult("write.retries", c.writeRetries);
        f.SetResult("write.limitWriteRelocationRate", FloatFigure(kWriteRelocationLimit));
        f.SetResult("write.limitVerifyRelocationRate", FloatFigure(kVerifyRelocationLimit));
        f.SetResult("write.limitRetryRate", kWriteRetryLimit);
      }
      f.SetResult("write.writeRelocationRate", writeRate);
      f.SetResult("write.verifyRelocationRate", verifyRate);
      f.SetResult("write.retryRate", retryRate);
      piece_ = platform::Format("%5.3f,%5.3f,%5.3f", writeRate, verifyRate, retryRate);
      if (writeRate > kWriteRelocationLimit || verifyRate > kVerifyRelocationLimit ||
          retryRate > kWriteRetryLimit) {
        status = app::kTestLimitExceeded;
        f.Status("Write Rate Limit ERROR");
        f.Post(run_, status);
      }
    }
  }

  const StatusCode result = Verdict(status, ownFailure, f.WriteST, "write.", "\r\nWrite Test Fails\r\n",
                                    "\r\nWrite Test Passes\r\n", "Write Test Complete");
  if (reported)
    f.WriteResultST.SetText(
        platform::Format("Rate:  Write Relo=%5.3f,  Verify Relo=%5.3f,  Retry=%5.3f", writeRate,
                         verifyRate, retryRate));
  return result;
}

}  // namespace drivetests

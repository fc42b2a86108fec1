// The read sub-test of the VXO basic performance test: fifty bands of test
// blocks read back, every block's header checked and its data compared with
// the test pattern, judged by the drive's ECC, retry and corrected-byte
// counts. It runs twice in a run: the initial read of the first run's data
// and the read of the data just written.

#include <algorithm>
#include <vector>

#include "app/StatusMessages.h"
#include "drivetests/Basicperformancetest.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

constexpr double kEccLimit = 95.0;
constexpr double kReadRetryLimit = 0.5;
constexpr double kByteLimit = 10.0;
constexpr uint32_t kTestWord = 0x54455354;     // "TEST"
constexpr uint32_t kPatternWord = 0x669D6F62;  // the pattern block's first word


}  // namespace

StatusCode BasicPerformanceTest::ReadTest(bool initial) {
  TBPTestForm& f = form_;
  ui::Control& statusField = initial ? f.InitReadST : f.WtReadST;
  ui::Control& resultField = initial ? f.InitReadResultST : f.WtReadResultST;
  ui::Control& limitField = initial ? f.IRLimitST : f.FRLimitST;
  const char* name = initial ? "Initial Read Test" : "Read/Written Test";
  const std::string key = initial ? "initialRead." : "read.";
  piece_.clear();
  Active("%s", name);
  statusField.SetText("Running");
  f.Status("Initializing Test");
  ProgressRange(static_cast<int>(kBands));

  StatusCode status = 0;
  StatusCode ownFailure = 0;
  uint32_t total = 0;
  const uint32_t firstLba = initial ? 0 : startWriteLba_;
  std::vector<uint8_t> pattern;
  const auto setUp = [&]() -> StatusCode {
    StatusCode s = PrepareBands();
    if (s != 0) return s;
    Active("Read from LBA=%lu", static_cast<unsigned long>(firstLba));
    if (bandSpacing_ < kBandLength || firstLba >= bandSpacing_ - kBandLength) {
      f.Status("Media Full ERROR");
      return app::kDiskFull;
    }
    if ((s = commands::ClearLogPage37(drive_, address_.hostAdapter, address_.target, address_.lun,
                                      run_.Sense())) != 0) {
      f.Status("Clr LogSns Pages Failed");
      return s;
    }
    pattern.resize(blockLength_);
    BuildPatternBlock(pattern.data(), blockLength_);
    f.Status("Starting to Read");
    return 0;
  };
  status = setUp();

  if (status == 0) {
    uint32_t band = 0, inBand = 0, bandStart = firstLba, currentLba = firstLba;
    double prevEcc = 0, prevRetries = 0, prevBytes = 0;
    bool rawPattern = false;
    while (total < kBlocksToTransfer && status == 0) {
      if (f.AbortRequested()) {
        f.Status("Test Aborted");
        status = app::kTestAborted;
        break;
      }
      uint32_t size = std::min<uint32_t>(blocksPerTransfer_, kBandLength - inBand);
      if (size == 0) {
        if (total != 0 && mapBands_) {
          const StatusCode snap = CounterSnapshot();
          if (snap != 0) {
            ownFailure = snap;
            f.Post(run_, snap);
            break;
          }
          Log("LBA=0x%06x, ECCs=%4.0f, Retried=%4.0f, Bytes=%5.0f\r\n", bandStart,
              counters_.eccSectors - prevEcc, counters_.readRetries - prevRetries,
              counters_.correctedBytes - prevBytes);
          prevEcc = counters_.eccSectors;
          prevRetries = counters_.readRetries;
          prevBytes = counters_.correctedBytes;
        }
        ++band;
        size = blocksPerTransfer_;
        bandStart = currentLba = band * bandSpacing_ + firstLba;
        f.Status("Reading band %lu of %d", static_cast<unsigned long>(band),
                 static_cast<int>(kBands));
        inBand = 0;
        Progress(static_cast<int>(band));
      }
      run_.Sense()[2] = 0;
      uint32_t received = 0;
      status = drive_.Read10(address_.hostAdapter, address_.target, address_.lun, false,
                             currentLba, size, buffer_, run_.Sense(), &received);
      if (status != 0) {
        uint32_t failing = SenseInformation();
        if (failing > currentLba)
          total += failing - currentLba;
        else
          failing = currentLba;
        f.Status("READ ERROR LBA %lu", static_cast<unsigned long>(failing));
        Log("\r\nRead Error LBA 0x%06x", failing);
        Log("\r\nBand=%lu, Start=0x%06x, Extent=%u,", static_cast<unsigned long>(band),
            currentLba, size);
        break;
      }
      const uint32_t transferLba = currentLba;
      currentLba += size;
      total += size;
      inBand += size;
      // Only the blocks the drive returned whole are checked.
      const uint32_t blocks = std::min<uint32_t>(size, received / blockLength_);
      for (uint32_t j = 0; j < blocks && status == 0; ++j) {
        const uint8_t* block = buffer_ + static_cast<size_t>(j) * blockLength_;
        const uint32_t first = WordAt(block, 0);
        if (first == kPatternWord) rawPattern = true;
        if (first == kTestWord || rawPattern) {
          const long at = FirstDifference(block, pattern.data(), blockLength_, 24);
          if (at >= 0)
            status = f.CompareQuestion("Data Compare Error",
                                       WordAt(pattern.data(), static_cast<uint32_t>(at)),
                                       WordAt(block, static_cast<uint32_t>(at)), transferLba + j,
                                       static_cast<uint32_t>(at));
        } else {
          status = f.CompareQuestion("Test Media ID Error", kTestWord, first, transferLba + j, 0);
        }
      }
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
  double eccRate = 0, retryRate = 0, byteRate = 0;
  bool reported = false;
  if (total != 0) {
    const StatusCode snap = CounterSnapshot();
    if (snap != 0) {
      ownFailure = snap;
      f.Post(run_, snap);
    } else {
      const Counters& c = counters_;
      if (c.sectorsRead != 0) {
        reported = true;
        eccRate = c.eccSectors / c.sectorsRead * 100.0;
        retryRate = c.readRetries / c.sectorsRead * 100.0;
        byteRate = c.correctedBytes / c.sectorsRead;
        Log("\r\nSectors:  Read=%5.0f, Retried=%4.0f, ECCs=%3.0f, Bytes=%5.0f", c.sectorsRead,
            c.readRetries, c.eccSectors, c.correctedBytes);
        Log("\r\nRead Rates:  ECC=%5.3f,  Retry=%5.3f,  Byte=%5.3f\r\n", eccRate, retryRate,
            byteRate);
        const std::string limits = platform::Format("LIMITS:  ECC=%5.3f,  Retry=%5.3f,  Byte=%5.3f",
                                                    kEccLimit, kReadRetryLimit, kByteLimit);
        limitField.SetText(limits);
        Log(limits);
        f.SetResult(key + "sectorsRead", c.sectorsRead);
        f.SetResult(key + "retries", c.readRetries);
        f.SetResult(key + "eccSectors", c.eccSectors);
        f.SetResult(key + "correctedBytes", c.correctedBytes);
        f.SetResult(key + "limitEccRate", kEccLimit);
        f.SetResult(key + "limitRetryRate", kReadRetryLimit);
        f.SetResult(key + "limitByteRate", kByteLimit);
      }
      f.SetResult(key + "eccRate", eccRate);
      f.SetResult(key + "retryRate", retryRate);
      f.SetResult(key + "byteRate", byteRate);
      piece_ = platform::Format("%5.3f,%5.3f,%5.3f", eccRate, retryRate, byteRate);
      if (eccRate > kEccLimit || retryRate > kReadRetryLimit || byteRate > kByteLimit) {
        status = app::kTestLimitExceeded;
        f.Status("Read Rate Limit ERROR");
        f.Post(run_, status);
      }
    }
  }

  const StatusCode result =
      Verdict(status, ownFailure, statusField, key,
              initial ? "\r\nInitial Read Test Fails\r\n" : "\r\nRead/Written Test Fails\r\n",
              initial ? "\r\nInitial Read Test Passes\r\n" : "\r\nRead/Written Test Passes\r\n",
              "Read Test Complete");
  if (reported)
    resultField.SetText(platform::Format("Rate: ECC=%5.3f, Retry=%5.3f, Byte=%5.3f", eccRate,
                                         retryRate, byteRate));
  return result;
}

}  // namespace drivetests

// The read sub-test of the VXO basic performance test: fifty bands of test
// blocks read back, every block's header checked and its data compared with
// the test pattern, judged by the drive's ECC, retry and corrected-byte
// counts. It runs twice in a run: the initial read of the first run's data
// and the read of the data just written.

#include <string>

#include "drivetests/Basicperformancetest.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

constexpr double kEccLimit = 95.0;
constexpr double kReadRetryLimit = 0.5;
constexpr double kByteLimit = 10.0;

enum Rate { kEcc, kRetry, kByte };

std::string Key(SubTest which) {
  return which == SubTest::InitialRead ? "initialRead." : "read.";
}

}  // namespace

void BasicPerformanceTest::ReadBandCounters(const BandWalk& walk, BandCounters& previous) {
  const Counters& c = counters_;
  Log("LBA=0x%06x, ECCs=%4.0f, Retried=%4.0f, Bytes=%5.0f\r\n", walk.bandStart,
      c.eccSectors - previous[0], c.readRetries - previous[1], c.correctedBytes - previous[2]);
  previous = {c.eccSectors, c.readRetries, c.correctedBytes};
}

bool BasicPerformanceTest::JudgeRead(SubTest which, SubTestRates& rates) {
  const Counters& c = counters_;
  const std::string key = Key(which);
  auto& rate = rates.rate;
  if (c.sectorsRead != 0) {
    rates.reported = true;
    rate[kEcc] = c.eccSectors / c.sectorsRead * 100.0;
    rate[kRetry] = c.readRetries / c.sectorsRead * 100.0;
    rate[kByte] = c.correctedBytes / c.sectorsRead;
    Log("\r\nSectors:  Read=%5.0f, Retried=%4.0f, ECCs=%3.0f, Bytes=%5.0f", c.sectorsRead,
        c.readRetries, c.eccSectors, c.correctedBytes);
    Log("\r\nRead Rates:  ECC=%5.3f,  Retry=%5.3f,  Byte=%5.3f\r\n", rate[kEcc], rate[kRetry],
        rate[kByte]);
    const std::string limits = platform::Format("LIMITS:  ECC=%5.3f,  Retry=%5.3f,  Byte=%5.3f",
                                                kEccLimit, kReadRetryLimit, kByteLimit);
    form_.Row(which).limit->SetText(limits);
    Log(limits);
    form_.SetResult(key + "sectorsRead", c.sectorsRead);
    form_.SetResult(key + "retries", c.readRetries);
    form_.SetResult(key + "eccSectors", c.eccSectors);
    form_.SetResult(key + "correctedBytes", c.correctedBytes);
    form_.SetResult(key + "limitEccRate", kEccLimit);
    form_.SetResult(key + "limitRetryRate", kReadRetryLimit);
    form_.SetResult(key + "limitByteRate", kByteLimit);
  }
  form_.SetResult(key + "eccRate", rate[kEcc]);
  form_.SetResult(key + "retryRate", rate[kRetry]);
  form_.SetResult(key + "byteRate", rate[kByte]);
  piece_ = platform::Format("%5.3f,%5.3f,%5.3f", rate[kEcc], rate[kRetry], rate[kByte]);
  return rate[kEcc] > kEccLimit || rate[kRetry] > kReadRetryLimit || rate[kByte] > kByteLimit;
}

void BasicPerformanceTest::ShowReadRates(SubTest which, const SubTestRates& rates) {
  form_.Row(which).result.SetText(platform::Format("Rate: ECC=%5.3f, Retry=%5.3f, Byte=%5.3f",
                                                   rates.rate[kEcc], rates.rate[kRetry],
                                                   rates.rate[kByte]));
}

}  // namespace drivetests

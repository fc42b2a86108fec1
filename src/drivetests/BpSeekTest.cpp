// The seek sub-test of the VXO basic performance test: 900 timed seeks of
// three kinds and the read retries the drive needed meanwhile.

#include "app/StatusMessages.h"
#include "drivetests/Basicperformancetest.h"
#include "drivetests/BpShared.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

// Stroke averages in milliseconds. An average above its limit fails the sub-test; an average equal
// to its limit passes.
constexpr float kFullStrokeLimit = 80.0f;
constexpr float kThirdStrokeLimit = 50.0f;
constexpr float kRandomLimit = 50.0f;
// Retries per hundred seeks: 900 seeks with 9 retries give 1.00.
constexpr double kSeekRetryLimit = 90.0;

// The strokes array is indexed in the order of Stroke (Full, Third, Random), so the two orders
// must match.
float Average(const SeekWalk& walk, Stroke stroke) {
  return walk.strokes[static_cast<size_t>(stroke)].Average();
}

}  // namespace

// Shows in the status line the LBA whose seek failed.
void BasicPerformanceTest::SeekFailed(uint32_t lba) {
  form_.Status("Seek to LBA %lu Error", static_cast<unsigned long>(lba));
}

// The averages are logged and reported whatever the walk's status. The counters are read, the
// retry rate taken and the limits checked only when the walk ended good or was aborted. A failed
// counter read returns its own status at once, and piece_ is then left unset.
StatusCode BasicPerformanceTest::JudgeSeeks(const SeekWalk& walk) {
  const float fullAvg = Average(walk, Stroke::Full), thirdAvg = Average(walk, Stroke::Third),
              randomAvg = Average(walk, Stroke::Random);
  Log("\r\nAverage Full Stroke Seek time  = %4.2f Ms.", fullAvg);
  Log("\r\nAverage Third Stroke Seek time = %4.2f Ms.", thirdAvg);
  Log("\r\nAverage Random Stroke Seek time = %4.2f Ms.\r\n", randomAvg);
  form_.SetResult("seek.seeks", walk.reached);
  form_.SetResult("seek.fullStrokeMs", FloatFigure(fullAvg));
  form_.SetResult("seek.thirdStrokeMs", FloatFigure(thirdAvg));
  form_.SetResult("seek.randomMs", FloatFigure(randomAvg));
  StatusCode status = walk.status;
  double rate = 0;
  // After a failed seek the counters are not read.
  if (status == 0 || status == app::kTestAborted) {
    if (const StatusCode snap = CounterSnapshot(); snap != 0) return snap;
    // Example: 900 seeks reached with 18 retries gives 18 / 900 * 100 = 2.00.
    rate = counters_.readRetries / walk.reached * 100.0;
    ShowSeekFigures(walk, rate);
    // Any one of the four figures over its limit turns a good or aborted status into the
    // limit-exceeded status.
    if (rate > kSeekRetryLimit || fullAvg > kFullStrokeLimit || thirdAvg > kThirdStrokeLimit ||
        randomAvg > kRandomLimit) {
      status = app::kTestLimitExceeded;
      form_.Status("Seek Rate Limit ERROR");
    }
  }
  // A walk that failed still gives its piece, with a rate of 0.
  piece_ = platform::Format("%lu,%5.2f,%4.2f,%4.2f,%4.2f", static_cast<unsigned long>(walk.reached),
                            rate, fullAvg, thirdAvg, randomAvg);
  return status;
}

// The display and script figures of a judged walk: the result row, the limits row and the retry
// line. Only JudgeSeeks calls it, after the counters are read.
void BasicPerformanceTest::ShowSeekFigures(const SeekWalk& walk, double rate) {
  const auto seeks = static_cast<unsigned long>(walk.reached);
  form_.SeekResultST.SetText(platform::Format(
      "Seeks=%lu,  Full=%4.2f,  Third=%4.2f,  Rand=%4.2f MS", seeks, Average(walk, Stroke::Full),
      Average(walk, Stroke::Third), Average(walk, Stroke::Random)));
  const std::string limits =
      platform::Format("MAX LIMITS:  Full=%4.1f,  Third=%4.1f,  Random=%4.1f MS", kFullStrokeLimit,
                       kThirdStrokeLimit, kRandomLimit);
  form_.SkLimitST.SetText(limits);
  Log(limits);
  Log("\r\nSeeks=%lu, Retries=%3.0f, Rate=%5.2f,  Max Limit=%5.2f", seeks, counters_.readRetries,
      rate, kSeekRetryLimit);
  form_.SetResult("seek.retries", counters_.readRetries);
  form_.SetResult("seek.retryRate", rate);
  // The float limits go through FloatFigure so that scripts read 80 and 50 exactly.
  form_.SetResult("seek.limitFullStrokeMs", FloatFigure(kFullStrokeLimit));
  form_.SetResult("seek.limitThirdStrokeMs", FloatFigure(kThirdStrokeLimit));
  form_.SetResult("seek.limitRandomMs", FloatFigure(kRandomLimit));
  form_.SetResult("seek.limitRetryRate", kSeekRetryLimit);
}

}  // namespace drivetests

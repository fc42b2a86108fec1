// The seek sub-test of the VXO basic performance test: 900 timed seeks of
// three kinds and the read retries the drive needed meanwhile.

#include "app/StatusMessages.h"
#include "commands/TestPattern.h"
#include "drivetests/Basicperformancetest.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

constexpr float kFullStrokeLimit = 80.0f;
constexpr float kThirdStrokeLimit = 50.0f;
constexpr float kRandomLimit = 50.0f;
constexpr double kSeekRetryLimit = 90.0;
constexpr int kRandomStream = 27;

struct SeekKind {
  uint32_t count = 0;
  uint32_t totalMs = 0;
  // A kind without a timed seek averages 0.00.
  float Average() const {
    return count ? static_cast<float>(static_cast<double>(totalMs) / count) : 0.0f;
  }
};

}  // namespace

StatusCode BasicPerformanceTest::SeekTest() {
  TBPTestForm& f = form_;
  piece_.clear();
  // Its own stream table: every run seeks to the same random LBAs.
  commands::TestPattern streams;
  streams.InitStreams();
  Active("Seek");
  f.SeekST.SetText("Running");
  ProgressRange(static_cast<int>(kSeeks));

  uint32_t reached = 0;
  SeekKind full, third, random;
  TestUnitReady();
  StatusCode status = TestUnitReady();
  if (status != 0) {
    f.Status("Drive Not Ready");
  } else if ((status = commands::ClearLogPage37(drive_, address_.hostAdapter, address_.target,
                                                address_.lun, run_.Sense())) != 0) {
    f.Status("Clr LogSns P37 Failed");
  } else if ((status = Capacity()) != 0) {
    f.Status("ReadCapacity ERROR");
  } else {
    const uint32_t oneThird = lastLba_ / 3;
    const uint32_t twoThirds = oneThird * 2;
    platform::Clock& clock = state_.Clock();
    for (uint32_t i = 1; i <= kSeeks && status == 0; ++i) {
      reached = i;
      if (f.AbortRequested()) {
        status = app::kTestAborted;
        break;
      }
      uint32_t lba;
      SeekKind* kind;
      if (i < 300) {
        lba = (i & 1) ? 0 : lastLba_;
        kind = &full;
        f.Status("Full Stroke Seek LBA %lu", static_cast<unsigned long>(lba));
      } else if (i < 600) {
        lba = (i & 1) ? oneThird : twoThirds;
        kind = &third;
        f.Status("Third Stroke Seek LBA %lu", static_cast<unsigned long>(lba));
      } else {
        // trunc of the exact product: a double holds u x last LBA exactly.
        lba = static_cast<uint32_t>(streams.Next(kRandomStream) * static_cast<double>(lastLba_));
        kind = &random;
        f.Status("Random Seek LBA %lu", static_cast<unsigned long>(lba));
      }
      const uint64_t t0 = clock.monotonicMs();
      status = drive_.Seek(address_.hostAdapter, address_.target, address_.lun, false, lba,
                           run_.Sense());
      const uint64_t elapsed = clock.monotonicMs() - t0;
      if (status != 0) {
        f.Status("Seek to LBA %lu Error", static_cast<unsigned long>(lba));
        break;
      }
      if (i != 1) {
        kind->totalMs += static_cast<uint32_t>(elapsed);
        ++kind->count;
      }
      Progress(static_cast<int>(i));
    }
  }

  if (reached != 0) {
    const float fullAvg = full.Average(), thirdAvg = third.Average(), randomAvg = random.Average();
    Log("\r\nAverage Full Stroke Seek time  = %4.2f Ms.", fullAvg);
    Log("\r\nAverage Third Stroke Seek time = %4.2f Ms.", thirdAvg);
    Log("\r\nAverage Random Stroke Seek time = %4.2f Ms.\r\n", randomAvg);
    f.SetResult("seek.seeks", reached);
    f.SetResult("seek.fullStrokeMs", FloatFigure(fullAvg));
    f.SetResult("seek.thirdStrokeMs", FloatFigure(thirdAvg));
    f.SetResult("seek.randomMs", FloatFigure(randomAvg));
    double rate = 0;
    bool snapshotFailed = false;
    if (status == 0 || status == app::kTestAborted) {
      const StatusCode snap = CounterSnapshot();
      if (snap != 0) {
        status = snap;
        snapshotFailed = true;
      } else {
        rate = counters_.readRetries / reached * 100.0;
        f.SeekResultST.SetText(platform::Format("Seeks=%lu,  Full=%4.2f,  Third=%4.2f,  Rand=%4.2f MS",
                                                static_cast<unsigned long>(reached), fullAvg,
                                                thirdAvg, randomAvg));
        const std::string limits =
            platform::Format("MAX LIMITS:  Full=%4.1f,  Third=%4.1f,  Random=%4.1f MS",
                             kFullStrokeLimit, kThirdStrokeLimit, kRandomLimit);
        f.SkLimitST.SetText(limits);
        Log(limits);
        Log("\r\nSeeks=%lu, Retries=%3.0f, Rate=%5.2f,  Max Limit=%5.2f",
            static_cast<unsigned long>(reached), counters_.readRetries, rate, kSeekRetryLimit);
        f.SetResult("seek.retries", counters_.readRetries);
        f.SetResult("seek.retryRate", rate);
        f.SetResult("seek.limitFullStrokeMs", FloatFigure(kFullStrokeLimit));
        f.SetResult("seek.limitThirdStrokeMs", FloatFigure(kThirdStrokeLimit));
        f.SetResult("seek.limitRandomMs", FloatFigure(kRandomLimit));
        f.SetResult("seek.limitRetryRate", kSeekRetryLimit);
        if (rate > kSeekRetryLimit || fullAvg > kFullStrokeLimit || thirdAvg > kThirdStrokeLimit ||
            randomAvg > kRandomLimit) {
          status = app::kTestLimitExceeded;
          f.Status("Seek Rate Limit ERROR");
        }
      }
    }
    if (!snapshotFailed)
      piece_ = platform::Format("%lu,%5.2f,%4.2f,%4.2f,%4.2f", static_cast<unsigned long>(reached),
                                rate, fullAvg, thirdAvg, randomAvg);
  }
  f.ClearAbort();
  if (status == 0) Progress(static_cast<int>(kSeeks));
  return status;
}

}  // namespace drivetests

// The seek sub-test of the MO basic performance test: 600 seeks timed as a
// whole, judged by the read and verify retries the drive needed meanwhile.

#include "app/StatusMessages.h"
#include "drivetests/BpShared.h"
#include "drivetests/Mobasicperf.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

constexpr double kSeekRetryLimit = 10.0;

}  // namespace

StatusCode MOBPTest::JudgeSeeks(const SeekWalk& walk) {
  const auto seeks = static_cast<unsigned long>(walk.reached);
  const float average = static_cast<float>(static_cast<double>(walk.endMs - walk.startMs) / seeks);
  Log("\r\nAverage Seek time = %6.1f Ms.", average);
  form_.SetResult("seek.seeks", walk.reached);
  form_.SetResult("seek.averageMs", FloatFigure(average));
  StatusCode status = walk.status;
  if (const StatusCode pages = ReadCounters(SubTest::Seek); pages != 0) {
    recordedFailure_ = pages;
    return status != 0 ? status : pages;
  }
  const double readRetries = pages_[kReadPage].retries;
  const double verifyRetries = pages_[kVerifyPage].retries;
  double readRate = 0, verifyRate = 0;
  if (readRetries != 0) {
    readRate = readRetries / seeks * 100.0;
    Log("\r\nSeeks=%lu, Read Retries=%3.0f, Rate=%5.2f", seeks, readRetries, readRate);
  }
  if (verifyRetries != 0) {
    verifyRate = verifyRetries / seeks * 100.0;
    Log("\r\nSeeks=%lu, Verify Retries=%3.0f, Rate=%5.2f", seeks, verifyRetries, verifyRate);
  }
  piece_ = platform::Format("%5.2f,%5.2f,%5.2f", readRate, verifyRate, average);
  form_.SetResult("seek.readRetryRate", readRate);
  form_.SetResult("seek.verifyRetryRate", verifyRate);
  form_.SetResult("seek.limitRetryRate", kSeekRetryLimit);
  if (status == 0 && (readRate > kSeekRetryLimit || verifyRate > kSeekRetryLimit)) {
    status = app::kTestLimitExceeded;
    form_.Status("Seek Rate Limit ERROR");
  }
  // The larger of the two counts (the verify retries when they are even).
  const bool readLarger = readRetries > verifyRetries;
  form_.SeekResultST.SetText(platform::Format("Seeks=%lu, Retries=%3.0f, Rate=%5.2f", seeks,
                                              readLarger ? readRetries : verifyRetries,
                                              readLarger ? readRate : verifyRate));
  return status;
}

}  // namespace drivetests

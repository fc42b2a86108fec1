// The read sub-tests of the MO basic performance test: the bands read back
// and checked, judged by the read, verify and blank retries the drive
// counted; and the results both write and read show.

#include <string>

#include "device/Sense.h"
#include "drivetests/Mobasicperf.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

constexpr double kReadRetryLimit = 10.0;
// The blank page counts its processed megabytes in 256 blocks each.
constexpr double kBlankSectorsPerMiB = 256;

enum Rate { kRead, kVerify, kBlank };

}  // namespace

bool MOBPTest::BlankAtStart(bool initial) const {
  // The initial read's first block blank: the first run never wrote.
  return initial && SenseInformation() == 0 &&
         device::ReadSense(run_.SenseData()).key == device::kBlankCheck;
}

bool MOBPTest::JudgeCounters(SubTest which, uint32_t total, SubTestRates& rates) {
  return which == SubTest::Write ? JudgeWrite(total, rates) : JudgeRead(which, total, rates);
}

bool MOBPTest::JudgeRead(SubTest which, uint32_t read, SubTestRates& rates) {
  auto& rate = rates.rate;
  const auto blocks = static_cast<unsigned long>(read);
  if (pages_[kReadPage].processed != 0) {
    rate[kRead] = pages_[kReadPage].retries / read * 100.0;
    Log("\r\nSectors Read     =%lu, Retries =%2.0f, Rate =%5.2f", blocks, pages_[kReadPage].retries,
        rate[kRead]);
  }
  if (pages_[kVerifyPage].processed != 0) {
    rate[kVerify] = pages_[kVerifyPage].retries / read * 100.0;
    Log("\r\nSectors Verified =%lu, Retries =%2.0f, Rate =%5.2f", blocks,
        pages_[kVerifyPage].retries, rate[kVerify]);
  }
  if (pages_[kBlankPage].processed != 0) {
    const double blankSectors = pages_[kBlankPage].processed * kBlankSectorsPerMiB;
    rate[kBlank] = pages_[kBlankPage].retries / blankSectors * 100.0;
    Log("\r\nBlank Sectors =%5.2f, Retries =%3.0f, Rate =%5.2f", blankSectors,
        pages_[kBlankPage].retries, rate[kBlank]);
  }
  piece_ = platform::Format("%5.2f,%5.2f,%5.2f", rate[kRead], rate[kVerify], rate[kBlank]);
  const std::string key = which == SubTest::InitialRead ? "initialRead." : "read.";
  form_.SetResult(key + "sectorsRead", read);
  form_.SetResult(key + "retryRate", rate[kRead]);
  form_.SetResult(key + "verifyRetryRate", rate[kVerify]);
  form_.SetResult(key + "blankRetryRate", rate[kBlank]);
  form_.SetResult(key + "limitRetryRate", kReadRetryLimit);
  return rate[kRead] > kReadRetryLimit || rate[kVerify] > kReadRetryLimit ||
         rate[kBlank] > kReadRetryLimit;
}

void MOBPTest::ShowRates(SubTest which, const SubTestRates& rates, bool passed) {
  // The first rate (write or read retries): the write always shows it, a
  // read only when it passed.
  if (which == SubTest::Write)
    form_.WriteResultST.SetText(platform::Format("Write Rate = %5.2f", rates.rate.front()));
  else if (passed)
    form_.Row(which).result.SetText(platform::Format("Read Rate = %5.2f", rates.rate.front()));
}

}  // namespace drivetests

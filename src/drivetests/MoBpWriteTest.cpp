// The write sub-test of the MO basic performance test: fifty bands of 1 MiB
// worth of test blocks, each band after the first erased and verified blank
// at its start, written with WRITE AND VERIFY and judged by the write,
// verify and erase retries the drive counted.

#include "drivetests/Mobasicperf.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

enum Rate { kWrite, kVerify, kErase };

// The highest retry rate in per cent that passes, by rate.
constexpr double kRetryLimit[] = {8.0, 5.0, 5.0};

}  // namespace

StatusCode MOBPTest::WriteSetUp() {
  erased_ = verified_ = 0;
  return 0;
}

StatusCode MOBPTest::WriteBandBegun(const BandWalk& walk) {
  const auto lba = static_cast<unsigned long>(walk.bandStart);
  Active(platform::Format("Erasing from LBA=%lu", lba));
  StatusCode s = mo_.Erase(address_.hostAdapter, address_.target, address_.lun, false, false,
                           walk.bandStart, kMoEraseLength, run_.Sense());
  if (s != 0) {
    form_.Status("ERASE ERROR LBA %lu", lba);
    Log("\r\nErase Error LBA %lu", lba);
    return s;
  }
  erased_ += kMoEraseLength;
  Active(platform::Format("Verifying Blank LBA=%lu", lba));
  s = mo_.Verify(address_.hostAdapter, address_.target, address_.lun, true, walk.bandStart,
                 kMoEraseLength, run_.Sense());
  if (s != 0) {
    form_.Status("VERIFY ERROR LBA %lu", lba);
    Log("\r\nVerify Blank Error LBA %lu", lba);
    return s;
  }
  verified_ += kMoEraseLength;
  return 0;
}

StatusCode MOBPTest::WriteBlocks(const BandWalk& walk, uint32_t blocks) {
  // The 16-byte header of each block: 5AA55AA5h, the band's first LBA, the
  // band, the blocks of the transfer, the block's index in it, the use count.
  for (uint32_t j = 0; j < blocks; ++j) {
    uint8_t* b = buffer_ + static_cast<size_t>(j) * blockLength_;
    platform::putU32(b, kMoHeaderWord);
    platform::putU32(b + 4, walk.bandStart);
    platform::putU16(b + 8, walk.band);
    platform::putU16(b + 10, blocks);
    platform::putU16(b + 12, j);
    platform::putU16(b + 14, useCount_);
  }
  return mo_.WriteAndVerify(address_.hostAdapter, address_.target, address_.lun, false, false,
                            false, walk.lba, blocks, blockLength_, buffer_, run_.Sense());
}

bool MOBPTest::JudgeWrite(uint32_t written, SubTestRates& rates) {
  auto& rate = rates.rate;
  const auto retries = [&](Page page) { return pages_[page].retries; };
  rate[kWrite] = retries(kWritePage) / written * 100.0;
  Log("\r\nSectors Written =%lu, Retries =%3.0f, Rate =%5.2f", static_cast<unsigned long>(written),
      retries(kWritePage), rate[kWrite]);
  if (verified_ != 0) {
    rate[kVerify] = retries(kVerifyPage) / verified_ * 100.0;
    Log("\r\nSectors Verified =%lu, Retries =%3.0f, Rate =%5.2f",
        static_cast<unsigned long>(verified_), retries(kVerifyPage), rate[kVerify]);
  }
  if (erased_ != 0) {
    rate[kErase] = retries(kErasePage) / erased_ * 100.0;
    Log("\r\nSectors Erased   =%lu, Retries =%3.0f, Rate =%5.2f",
        static_cast<unsigned long>(erased_), retries(kErasePage), rate[kErase]);
  }
  piece_ = platform::Format("%5.2f,%5.2f,%5.2f", rate[kWrite], rate[kVerify], rate[kErase]);
  form_.SetResult("write.sectorsWritten", written);
  form_.SetResult("write.sectorsVerified", verified_);
  form_.SetResult("write.sectorsErased", erased_);
  form_.SetResult("write.retryRate", rate[kWrite]);
  form_.SetResult("write.verifyRetryRate", rate[kVerify]);
  form_.SetResult("write.eraseRetryRate", rate[kErase]);
  form_.SetResult("write.limitRetryRate", kRetryLimit[kWrite]);
  form_.SetResult("write.limitVerifyRetryRate", kRetryLimit[kVerify]);
  form_.SetResult("write.limitEraseRetryRate", kRetryLimit[kErase]);
  return rate[kWrite] > kRetryLimit[kWrite] || rate[kErase] > kRetryLimit[kErase] ||
         rate[kVerify] > kRetryLimit[kVerify];
}

}  // namespace drivetests

// The MO drive's error counters as the MO basic performance test reads them:
// the standard error-counter log pages (write 02h or read 03h, then verify
// 05h, erase 33h and blank 34h), cleared when a sub-test starts and read
// when it is judged, and the per-band lines of "Map each bands Retries".

#include "drivetests/Mobasicperf.h"

namespace drivetests {
namespace {

struct MoPage {
  uint8_t code;
  const char* readError;
  const char* clearError;
};
// In the order of MOBPTest::Page.
constexpr MoPage kMoPages[] = {
    {0x02, "RdLog Pg2 Error", "Clr LogSns Pg2 Failed"},
    {0x03, "RdLog Pg3 Error", "Clr LogSns Pg3 Failed"},
    {0x05, "RdLog P05 Error", "Clr LogSns Pg5 Failed"},
    {0x33, "RdLog P33 Error", "Clr LogSns Pg33 Failed"},
    {0x34, "RdLog P34 Error", "Clr LogSns Pg34 Failed"},
};

constexpr double kBytesPerMiB = 1048576.0;

}  // namespace

StatusCode MOBPTest::ReadPages(bool write) {
  for (Page p : {write ? kWritePage : kReadPage, kVerifyPage, kErasePage, kBlankPage}) {
    commands::MoErrorCounters c;
    const StatusCode s =
        commands::ReadMoErrorLog(mo_, address_.hostAdapter, address_.target, address_.lun, 1,
                                 kMoPages[p].code, c, run_.Sense());
    if (s != 0) {
      form_.Status("%s", kMoPages[p].readError);
      return s;
    }
    pages_[p] = PageCounters{static_cast<double>(c.count1), c.total5 / kBytesPerMiB};
  }
  return 0;
}

void MOBPTest::ClearPages(bool write) {
  for (Page p : {write ? kWritePage : kReadPage, kVerifyPage, kErasePage, kBlankPage})
    if (commands::ClearMoLogPage(mo_, address_.hostAdapter, address_.target, address_.lun,
                                 kMoPages[p].code, run_.Sense()) != 0)
      form_.Status("%s", kMoPages[p].clearError);
}

StatusCode MOBPTest::ClearCounters(SubTest which) {
  // A page that cannot be cleared only shows its text.
  ClearPages(which == SubTest::Write);
  return 0;
}

StatusCode MOBPTest::ReadCounters(SubTest which) {
  return ReadPages(which == SubTest::Write);
}

void MOBPTest::BandCountersDone(SubTest which, const BandWalk& walk, BandCounters& previous) {
  const double retries = pages_[which == SubTest::Write ? kWritePage : kReadPage].retries;
  Log("LBA=%lu, Retries=%lu  ", static_cast<unsigned long>(walk.bandStart),
      static_cast<unsigned long>(retries - previous[0]));
  previous[0] = retries;
  // Three bands a line.
  if ((walk.band + 1) % 3 == 0) Log("\r\n");
}

}  // namespace drivetests

// The Hv-series trace walks on hand-built pages 34h and 33h: every event
// layout, the banner jump, the header word, the end markers and the time
// stamp split, against golden report text.

#include <gtest/gtest.h>

#include "Golden.h"
#include "PageBuilder.h"
#include "decoders/HvTrace.h"

namespace {

using pages::Page;

constexpr uint32_t kOneHour = 36000000;  // in 100 us units

// Page 34h as the library returns it: header 34 00 40 00, the "Log ..."
// banner at byte 4, 16-byte records from byte 72 (fewer bytes than the
// header's length: the walk stops at the bytes received).
Page EventPage() {
  Page p(72);
  p.u32(0, 0x34004000).text(4, "Log controller event trace");
  const uint32_t records[][4] = {
      {kOneHour, 0x00400ABC, 0x11223344, 0x55667788},  // default values, low 12 bits kept
      {12345, 0x00080000, 0x00052400, 0x00000010},     // sense bytes and residual
      {12346, 0x00100005, 0xA5000000, 0x02030000},     // identify, MOVE MEDIUM bytes
      {12400, 0x00020000, 0x70123402, 0x00000001},     // status Check, ERRSC
      {12500, 0x00201000, 0x00000400, 0},              // message in: Disconnect
      {12600, 0x00202000, 0x01030100, 0x00000F19},     // extended: sync transfer
      {12700, 0x00201000, 0x03030100, 0x00000001},     // wide transfer, wrong length
      {12800, 0x00202000, 0x00007700, 0x00000002},     // unknown message
      {12900, 0x00900000, 0x00000001, 0x00008008},     // task state with X-> mark
      {13000, 0x80000000, 0xDEADBEEF, 0x01020304},     // SCSI data bytes
      {13100, 0x00010000, 0x00000029, 0x00000007},     // FAS: receive command
      {13200, 0x00010000, 0x00000077, 0x00000007},     // FAS: unknown
      {13300, 0x0BAD0000, 1, 2},                       // unknown event code
      {13400, 0x00203000, 0x00000005, 0},              // parity error
      {13500, 0x00020000, 0x00000033, 0},              // unknown status
      {13600, 0x00100000, 0x99000000, 0},              // unknown command
      {0, 0x00400000, 1, 1},                           // the end, though more follows
      {13700, 0x00400000, 1, 1},
  };
  size_t at = 72;
  for (const auto& r : records) {
    p.u32(at, r[0]).u32(at + 4, r[1]).u32(at + 8, r[2]).u32(at + 12, r[3]);
    at += 16;
  }
  return p;
}

// Page 33h: header 33 00 40 00, "Log ..." banner, 24-byte records from 72.
struct TaskRecord {
  uint16_t id, priority, state, events, enables, w5, w6, release, flagTask, flags;
  uint32_t time;
};

Page TaskPage(const std::vector<TaskRecord>& records) {
  Page p(72);
  p.u32(0, 0x33004000).text(4, "Log task trace");
  size_t at = 72;
  for (const TaskRecord& r : records) {
    const uint16_t words[] = {r.id, r.priority, r.state, r.events, r.enables,
                              r.w5, r.w6,       r.release, r.flagTask, r.flags};
    for (size_t i = 0; i < 10; ++i) p.u16(at + 2 * i, words[i]);
    p.u32(at + 20, r.time);
    at += 24;
  }
  return p.u16(at, 0);
}

TEST(HvTrace, EventHistoryDecodesEveryLayoutAndStopsAtZeroTime) {
  const Page page = EventPage();
  golden::Expect("hv_events.txt", decoders::DecodeHvEventHistory(page.data(), page.size()));
}

TEST(HvTrace, TaskHistoryDecodesTasksAndInterruptsAndSkipsHighIds) {
  const Page page = TaskPage({
      {0x8000, 0, 0, 0, 0, 0, 0, 0, 0xC000, 0xFFFF, kOneHour},  // system reset, entering ISR
      {0x9000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 100},                 // above 8000h: no line
      {0x0011, 3, 2, 0x0010, 0x00FF, 9, 9, 5, 0x0020, 0x1B, 12345},
      {0x0010, 1, 9, 0, 0, 0, 0, 0, 0x0777, 0, 20000},           // unknown state, bad flag task
      {0x8000, 0, 0, 0, 0, 0, 0, 0, 0xA000, 3, 30000},
      {0x8000, 0, 0, 0, 0, 0, 0, 0, 0x1234, 0x55, 40000},
      {0x0FFF, 0, 5, 0, 0, 0, 0, 0, 0x0000, 0, 0xFFFFFFFF},     // negative time stamp
  });
  golden::Expect("hv_tasks.txt", decoders::DecodeHvTaskHistory(page.data(), page.size()));
}

TEST(HvTrace, TimeStampOfOneHourShowsInBothWalks) {
  const decoders::TraceTime t = decoders::SplitTraceTime(kOneHour);
  EXPECT_EQ(t.hours, 1);
  EXPECT_EQ(t.minutes, 0);
  const decoders::TraceTime u = decoders::SplitTraceTime(12345);  // 1.2345 s
  EXPECT_EQ(u.seconds, 1);
  EXPECT_EQ(u.milliseconds, 234);
  EXPECT_EQ(u.microseconds, 500);
  EXPECT_EQ(decoders::HvEventLine(kOneHour, 0x00400000, 0, 0).substr(0, 16), "\r\n00:00:000.000 ");
}

// A banner word at byte 72 or later is a record like any other: the walk
// goes on and ends (no jump back to 72 for ever).
TEST(HvTrace, BannerWordAtOrAfterRecordStartDoesNotLoop) {
  Page events(72);
  events.u32(0, 0x34004000).text(4, "Log ").text(72, "Log ").u32(76, 0x00400000).u32(88, 0);
  const std::string text = decoders::DecodeHvEventHistory(events.data(), events.size());
  EXPECT_EQ(text, "\r\n37:16:931.200 SCSI Interrupt        00400000     00000000     00000000");

  Page tasks(96);
  tasks.u32(0, 0x33004000).text(4, "Lo").text(72, "Lo");
  const std::string lines = decoders::DecodeHvTaskHistory(tasks.data(), tasks.size());
  EXPECT_NE(lines.find("INVALID_TASK"), std::string::npos) << lines;
}

// A page 34h of another length than 4000h: its first word is still the page
// header, not an event.
TEST(HvTrace, EventPageHeaderOfAnyLengthIsNotAnEvent) {
  Page page(4);
  page.u32(4, 5000).u32(8, 0x00400000);
  page.u32(20, 0);
  page.header(0x34);
  const std::string text = decoders::DecodeHvEventHistory(page.data(), page.size());
  EXPECT_EQ(text, "\r\n00:00:500.000 SCSI Interrupt        00400000     00000000     00000000");
}

}  // namespace

// The libraries' log pages as the report dialogs read them: the H-series
// pages 30h-33h and 35h, the Hv-series pages 30h-36h, staged from the lab and
// filled by what the library does, LOG SELECT and the saved state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LabTestSupport.h"
#include "LibrarySession.h"

namespace {

using libtest::kH;
using libtest::kHv;
using libtest::Reply;

// The clock holder is a base listed before Session, so virtualClock is constructed before
// Session's constructor takes it; swapping the two bases would hand Session an unconstructed
// clock.
class LibraryLogsTest : public testing::Test,
                        private libtest::VirtualClockHolder,
                        public libtest::Session {
 protected:
  // Derived fixtures pass their own lab text. The default lab stages nothing, so counters and logs
  // start empty and show only what a test does.
  explicit LibraryLogsTest(const std::string& text = libtest::LabText())
      : Session(virtualClock, libtest::Options(text)) {}
  // A lab that fails to open stops the test here rather than in each later call.
  void SetUp() override { ASSERT_TRUE(lab); }
};

// Staged H-series values. The power-on time of 1234 h 5 min 6 s comes back on page 30h as hours in
// three bytes at 4, with minutes 5 and seconds 6 at bytes 94 and 95. Picker 1 with invert set
// packs into one byte as 0x03.
const nlohmann::json kHLogs = {
    {"logs",
     {{"clock", "2026-12-14 08:30:15"},
      {"powerOnSeconds", 1234 * 3600 + 5 * 60 + 6},
      {"counters", {{"cycles", 70000}, {"liftMoves", 5}, {"magazineReleases", 3}}},
      {"driveLoads", {1, 2}},
      {"errorStatistics",
       {{{"code", 0x21}, {"count", 300}, {"recoverable", 299}, {"unrecoverable", 1},
         {"hours", 1200}},
        {{"code", 0x40}, {"count", 2}}}},
      {"errorLog",
       {{{"code", 0x33}, {"command", 0xA5}, {"source", 1}, {"destination", 0x320},
         {"picker", 1}, {"invert", 1}, {"recurrences", 4}, {"hours", 1100}, {"component", 9},
         {"subcode", 2}, {"liftState", 1}, {"liftOffset", 70000}, {"year", 26}, {"month", 11},
         {"cycles", 65000}},
        {{"code", 0x34}, {"component", 7}}}},
      {"events",
       {{{"marker", 0xF0}, {"parameters", {0xA5, 0, 1, 0, 2}}},
        {{"marker", 0xFF}, {"parameters", {1}}}}}}}};

// Staged Hv-series values. 10 h and 61 s make 36061 s, which page 30h reports as 10 hours, 1
// minute and 1 second.
const nlohmann::json kHvLogs = {
    {"logs",
     {{"powerOnSeconds", 10 * 3600 + 61},
      {"counters", {{"swaps", 7}, {"overTemperature", 1}, {"fanPower", 2}, {"flipRecoveries", 9}}},
      {"driveLoads", {4, 5, 6, 7}},
      {"traceEvents", {{{"time", 36000000}, {"w1", 0x00400ABC}, {"w2", 1}, {"w3", 2}}}},
      {"tasks", {{{"time", 5}, {"task", 0x11}, {"state", 2}, {"flags", 0x1234}}}},
      {"errorLog",
       {{{"code", 0x0102}, {"severity", 3}, {"file", 7}, {"line", 300}, {"instance", 1},
         {"firmware", 310}, {"timestamp", 99999}, {"text", "Picker jam"}}}}}}};

class StagedLogsTest : public LibraryLogsTest {
 protected:
  // Both staged sets go into one lab text, so each StagedLogsTest sees the H and Hv pages filled.
  StagedLogsTest() : LibraryLogsTest(libtest::LabText(kHLogs, kHvLogs)) {}
};

TEST_F(LibraryLogsTest, EachPageHasTheLengthTheReportsAskForAndIsCutAtTheAllocation) {
  Ready(kH);
  Ready(kHv);
  struct Case {
    uint8_t port, page;
    uint16_t allocation;
    size_t size;
  };
  // Full lengths include the 4-byte header, so page 30h of 140 bytes carries a length of 136 and
  // page 35h of 40004 carries 40000. An allocation below the page cuts it, as with 33h at 10. One
  // above returns only the page, so 30h at 65535 gives 140. An allocation of 0 returns nothing.
  const Case cases[] = {
      {kH, 0x35, 12, 12},       {kH, 0x30, 140, 140},     {kH, 0x31, 104, 104},
      {kH, 0x32, 468, 468},     {kH, 0x33, 2054, 2054},   {kH, 0x33, 10, 10},
      {kH, 0x30, 65535, 140},   {kHv, 0x30, 82, 82},      {kHv, 0x31, 104, 104},
      {kHv, 0x32, 65535, 4},    {kHv, 0x33, 65535, 16388}, {kHv, 0x34, 65535, 16388},
      {kHv, 0x35, 65535, 40004}, {kHv, 0x36, 65535, 16388}, {kHv, 0x36, 0, 0},
  };
  for (const Case& c : cases) {
    const Reply r = LogSense(c.port, c.page, c.allocation);
    ASSERT_EQ(r.code(), 0u) << std::hex << int(c.page);
    EXPECT_EQ(r.data.size(), c.size) << std::hex << int(c.page) << " " << c.allocation;
    // The zero-allocation case returns no bytes, so there is no page code to check.
    if (!r.data.empty()) {
      EXPECT_EQ(r.data[0], c.page);
    }
  }
  // Page 00h lists the pages kept after its length byte: six codes on the H series, eight on the
  // Hv series.
  const Reply h = LogSense(kH, 0x00);
  EXPECT_EQ(h.data, (std::vector<uint8_t>{0, 0, 0, 6, 0x00, 0x30, 0x31, 0x32, 0x33, 0x35}));
  const Reply hv = LogSense(kHv, 0x00);
  EXPECT_EQ(hv.data, (std::vector<uint8_t>{0, 0, 0, 8, 0, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
                                           0x36}));
  const Reply dsp = LogSense(kHv, 0x35);
  EXPECT_EQ(dsp.bytes().u16(2), 40000);
  const Reply nram = LogSense(kHv, 0x36);
  EXPECT_EQ(nram.bytes().text(4, 4), "NRAM");
  EXPECT_EQ(nram.bytes().text(8, 10), "HV00000001");
  // Pages a library does not keep, thresholds, saving and a parameter pointer.
  EXPECT_EQ(LogSense(kH, 0x34).code(), 0x052400u);
  EXPECT_EQ(LogSense(kH, 0x36).code(), 0x052400u);
  EXPECT_EQ(LogSense(kHv, 0x37).code(), 0x052400u);
  EXPECT_EQ(LogSense(kHv, 0x30, 82, 0).code(), 0x052400u);
  EXPECT_EQ(LogSense(kHv, 0x30, 82, 1, 4).code(), 0x052400u);
  // A raw LOG SENSE with byte 1 set to 0x01, the save-parameters bit, is refused like the calls
  // above.
  EXPECT_EQ(Send(kH, {0x4D, 0x01, 0x70, 0, 0, 0, 0, 0, 140, 0}, 140).code(), 0x052400u);
}

TEST_F(StagedLogsTest, HSeriesPagesCarryTheStagedValues) {
  Ready(kH);
  const Reply time = LogSense(kH, 0x35, 12);
  // Bytes 4 to 10 hold seconds, minutes and hour, a zero, then day, month and two-digit year of
  // the staged clock.
  EXPECT_EQ(time.data, (std::vector<uint8_t>{0x35, 0, 0, 8, 15, 30, 8, 0, 14, 12, 26, 0}));

  const Reply unit = LogSense(kH, 0x30, 140);
  const auto u = unit.bytes();
  EXPECT_EQ(u.u16(2), 136);
  EXPECT_EQ(u.u24(4), 1234u);
  EXPECT_EQ(u.u8(94), 5);
  EXPECT_EQ(u.u8(95), 6);
  // Cycles fill three bytes, which is why the lab refuses a count of 0x1000000.
  EXPECT_EQ(u.u24(7), 70000u);
  // Drive loads sit in three-byte fields from byte 10, 3 bytes apart: the staged 1 and 2, then 0
  // for an unstaged third drive.
  EXPECT_EQ(u.u24(10), 1u);
  EXPECT_EQ(u.u24(13), 2u);
  EXPECT_EQ(u.u24(16), 0u);
  EXPECT_EQ(u.u32(50), 5u);
  EXPECT_EQ(u.u32(100), 3u);

  // Error statistics are 10-byte entries from byte 4: code, count, recoverable, unrecoverable,
  // then hours in three bytes. 4 + 10 × 10 gives the 104-byte page, and the lab refuses an
  // eleventh entry.
  const auto s = LogSense(kH, 0x31, 104).bytes();
  EXPECT_EQ(s.u8(4), 0x21);
  EXPECT_EQ(s.u16(5), 300);
  EXPECT_EQ(s.u16(7), 299);
  EXPECT_EQ(s.u16(9), 1);
  EXPECT_EQ(s.u24(11), 1200u);
  EXPECT_EQ(s.u8(14), 0x40);
  EXPECT_EQ(s.u8(24), 0);  // the third entry is unused

  const auto e = LogSense(kH, 0x32, 468).bytes();
  // Error log entries are 16 bytes apart from byte 4, so the second staged error starts at 20.
  EXPECT_EQ(e.u8(4), 0x33);
  EXPECT_EQ(e.u8(5), 0xA5);
  EXPECT_EQ(e.u16(6), 1);
  EXPECT_EQ(e.u16(8), 0x320);
  EXPECT_EQ(e.u8(10), 0x03);  // picker 1 in bits 1-2, invert in bit 0
  EXPECT_EQ(e.u16(13), 4);
  EXPECT_EQ(e.u24(15), 1100u);
  EXPECT_EQ(e.u8(20), 0x34);
  // Detail records from byte 166, 30 bytes apart.
  EXPECT_EQ(e.u8(166), 9);
  EXPECT_EQ(e.u8(167), 2);
  EXPECT_EQ(e.u8(174), 1);
  EXPECT_EQ(e.u32(175), 70000u);
  EXPECT_EQ(e.u8(188), 26);
  EXPECT_EQ(e.u8(189), 11);
  // At a stride of 30 the last byte of a record's cycle count is the next
  // record's component number: a used next record keeps its own.
  EXPECT_EQ(e.u16(194), 65000u >> 8);
  EXPECT_EQ(e.u8(196), 7);

  // Newest first, each event backwards and closed by its marker: the
  // power-on of this run, then the staged bus reset and move.
  const Reply history = LogSense(kH, 0x33, 2054);
  const auto h = history.bytes();
  EXPECT_EQ(h.u16(2), 2050);
  // Used bytes: 2 for the power-on, 2 for the staged FFh event with parameter 1, and 6 for the F0h
  // event with five parameters, 10 in all.
  ASSERT_EQ(h.u16(4), 10);
  EXPECT_EQ(std::vector<uint8_t>(history.data.begin() + 6, history.data.begin() + 16),
            (std::vector<uint8_t>{0x00, 0xFF, 0x01, 0xFF, 0x02, 0x00, 0x01, 0x00, 0xA5, 0xF0}));
}

TEST_F(LibraryLogsTest, HSeriesHistoryAndCountersFollowWhatTheLibraryDoes) {
  Ready(kH);
  ASSERT_EQ(Move(kH, 0x0001, 0x0003).code(), 0u);
  ASSERT_EQ(Send(kH, {0x0C, 0, 0, 0, 1, 0}).code(), 0u);
  ASSERT_EQ(Send(kH, {0x0C, 0, 0, 0, 0, 0}).code(), 0u);
  // The two commands leave a unit attention, which the next TUR reports.
  EXPECT_EQ(Tur(kH).code(), 0x062800u);
  ASSERT_EQ(Move(kH, 0x0005, 0x0006).code(), 0x053B0Eu);  // refused: nothing recorded
  const Reply history = LogSense(kH, 0x33, 2054);
  // Fourteen bytes, newest first. 00 0C F0 and 01 0C F0 are the two commands. 03 00 01 00 A5 F0 is
  // the move: opcode A5h, source 0001h and destination 0003h, reversed. 00 FF is the power-on. The
  // refused move adds nothing.
  ASSERT_EQ(history.bytes().u16(4), 14);
  EXPECT_EQ(std::vector<uint8_t>(history.data.begin() + 6, history.data.begin() + 20),
            (std::vector<uint8_t>{0x00, 0x0C, 0xF0, 0x01, 0x0C, 0xF0, 0x03, 0x00, 0x01, 0x00,
                                  0xA5, 0xF0, 0x00, 0xFF}));
  // Counters start at zero in the unstaged lab, so each value is this test's own: the one
  // successful move makes the cycle count 1.
  const auto u = LogSense(kH, 0x30, 140).bytes();
  EXPECT_EQ(u.u24(7), 1u);
  EXPECT_EQ(u.u32(50), 1u);
  EXPECT_EQ(u.u32(54), 1u);
  EXPECT_EQ(u.u32(70), 1u);
  EXPECT_EQ(u.u32(86), 3u);

  ASSERT_EQ(Move(kH, 0x0002, 0x0320).code(), 0u);
  EXPECT_EQ(LogSense(kH, 0x30, 140).bytes().u24(10), 1u);  // drive 1 loaded once

  // The library's clock and power-on time run on the modelled time.
  clock.sleepMs(3600 * 1000);
  // After the modelled hour the clock's hour byte reads 1 and its minutes read 0.
  const auto t = LogSense(kH, 0x35, 12).bytes();
  EXPECT_EQ(t.u8(6), 1);
  EXPECT_EQ(t.u8(5), 0);
  EXPECT_EQ(t.u8(8), 1);
  EXPECT_EQ(t.u8(9), 12);
  EXPECT_EQ(t.u8(10), 26);
  // Power-on hours run on the same modelled time: 3600 s gives 1.
  EXPECT_EQ(LogSense(kH, 0x30, 140).bytes().u24(4), 1u);
}

TEST_F(StagedLogsTest, HvSeriesPagesCarryTheStagedValues) {
  Ready(kHv);
  const auto u = LogSense(kHv, 0x30, 82).bytes();
  // 78 is the 82-byte page less its 4-byte header.
  EXPECT_EQ(u.u16(2), 78);
  EXPECT_EQ(u.u24(4), 10u);
  EXPECT_EQ(u.u8(76), 1);
  EXPECT_EQ(u.u8(77), 1);
  EXPECT_EQ(u.u24(7), 7u);
  EXPECT_EQ(u.u24(16), 4u);
  // Hv drive loads are three-byte fields from byte 16, so the fourth staged count, 7, sits at 16 +
  // 3 × 3 = 25.
  EXPECT_EQ(u.u24(25), 7u);
  EXPECT_EQ(u.u8(28), 0x80);
  EXPECT_EQ(u.u8(31), 2);
  EXPECT_EQ(u.u32(72), 9u);

  const Reply errors = LogSense(kHv, 0x32);
  // 68 bytes: a 4-byte header and one 64-byte entry for the single staged error.
  ASSERT_EQ(errors.data.size(), 68u);
  const auto e = errors.bytes();
  EXPECT_EQ(e.u16(2), 64);
  EXPECT_EQ(e.u16(4), 0x0102);
  EXPECT_EQ(e.u8(6), 3);
  EXPECT_EQ(e.u16(7), 7);
  EXPECT_EQ(e.u16(9), 300);
  EXPECT_EQ(e.u16(11), 1);
  EXPECT_EQ(e.u16(13), 310);
  EXPECT_EQ(e.u32(15), 99999u);
  // The 10-character text ends in a NUL, making 11 bytes from byte 20.
  EXPECT_EQ(e.text(20, 11), std::string("Picker jam") + '\0');

  // Event trace: header, "Log " text, records of 16 bytes from byte 72; the
  // staged record, then this run's restart.
  const Reply events = LogSense(kHv, 0x34);
  const auto ev = events.bytes();
  // Page code 34h is followed by a length of 4000h (16384), which with the header gives the 16388
  // bytes in the length table.
  EXPECT_EQ(ev.u32(0), 0x34004000u);
  EXPECT_EQ(ev.u32(4), 0x4C6F6720u);
  EXPECT_EQ(ev.u32(72), 36000000u);
  EXPECT_EQ(ev.u32(76), 0x00400ABCu);
  EXPECT_EQ(ev.u32(80), 1u);
  EXPECT_EQ(ev.u32(84), 2u);
  EXPECT_EQ(ev.u32(92), 0x0A090000u);
  // Records are 16 bytes apart from 72: the staged one, the restart at 88, and nothing at 104.
  EXPECT_EQ(ev.u32(104), 0u);

  const Reply tasks = LogSense(kHv, 0x33);
  const auto ts = tasks.bytes();
  EXPECT_EQ(ts.u16(0), 0x3300);
  EXPECT_EQ(ts.u16(4), 0x4C6F);
  // Task records are 24 bytes apart from byte 72, with task at +0, state at +4, flags at +18 and
  // time at +20. The next record, the power-on, therefore starts at 96.
  EXPECT_EQ(ts.u16(72), 0x11);
  EXPECT_EQ(ts.u16(76), 2);
  EXPECT_EQ(ts.u16(90), 0x1234);
  EXPECT_EQ(ts.u32(92), 5u);
  // The power-on: an interrupt record of the system reset, entering its ISR.
  EXPECT_EQ(ts.u16(96), 0x8000);
  EXPECT_EQ(ts.u16(112), 0xC000);
  EXPECT_EQ(ts.u16(114), 0xFFFF);
}

TEST_F(LibraryLogsTest, HvSeriesTracesRecordEachMoveInOrder) {
  Ready(kHv);
  // The second of modelled time gives the move's record a later time than the power-on's.
  clock.sleepMs(1000);
  ASSERT_EQ(Move(kHv, 0x0001, 0x0320).code(), 0u);
  const auto ev = LogSense(kHv, 0x34).bytes();
  EXPECT_EQ(ev.u32(76), 0x0A090000u);  // the power-on first
  // The command (identified with its bytes) and its status.
  EXPECT_EQ(ev.u32(88), 10001u);  // 1 s after power-on, in 100 us units
  EXPECT_EQ(ev.u32(92), 0x00100000u);
  // The move's CDB is packed big-endian into two words: opcode A5h and transport 0000h, then
  // source 0001h and destination 0320h.
  EXPECT_EQ(ev.u32(96), 0xA5000000u);
  EXPECT_EQ(ev.u32(100), 0x00010320u);
  EXPECT_EQ(ev.u32(108), 0x00020000u);
  // The status record at 104 is stamped after the command it ends, and a fourth record at 120 is
  // empty.
  EXPECT_GT(ev.u32(104), ev.u32(88));
  EXPECT_EQ(ev.u32(120), 0u);
  const auto ts = LogSense(kHv, 0x33).bytes();
  // The move's task record follows the power-on's at 96.
  EXPECT_EQ(ts.u16(96), 0x0010);
  EXPECT_EQ(ts.u16(96 + 14), 1);
  EXPECT_EQ(ts.u16(96 + 16), 0x0020);
  EXPECT_EQ(ts.u16(96 + 18), 0xA5);
  const auto u = LogSense(kHv, 0x30, 82).bytes();
  EXPECT_EQ(u.u24(7), 1u);   // a swap into a drive
  EXPECT_EQ(u.u24(16), 1u);  // drive 1 loaded
  EXPECT_EQ(u.u32(32), 1u);
  EXPECT_EQ(u.u32(36), 1u);
}

TEST_F(StagedLogsTest, LogSelectClearsAsTheDrivesDo) {
  Session& s = *this;
  s.Ready(kH);
  // A list naming page 31h clears the error statistics only.
  EXPECT_EQ(s.Send(kH, {0x4C, 0, 0x40, 0, 0, 0, 0, 0, 4, 0}, 0, {0x31, 0, 0, 0}).code(), 0u);
  EXPECT_EQ(s.LogSense(kH, 0x31, 104).bytes().u8(4), 0);
  EXPECT_EQ(s.LogSense(kH, 0x30, 140).bytes().u24(7), 70000u);
  // Refused: PCR with a list, a page the library does not keep, a list that
  // its page length does not cover, a list shorter than announced.
  EXPECT_EQ(s.Send(kH, {0x4C, 0x02, 0x40, 0, 0, 0, 0, 0, 4, 0}, 0, {0x30, 0, 0, 0}).code(),
            0x052400u);
  // The H series does not keep page 34h.
  EXPECT_EQ(s.Send(kH, {0x4C, 0, 0x40, 0, 0, 0, 0, 0, 4, 0}, 0, {0x34, 0, 0, 0}).code(),
            0x052600u);
  // The header's page length of 0 covers only 4 of the 6 bytes sent.
  EXPECT_EQ(s.Send(kH, {0x4C, 0, 0x40, 0, 0, 0, 0, 0, 6, 0}, 0, {0x30, 0, 0, 0, 0, 0}).code(),
            0x052600u);
  // The CDB announces 8 bytes but only 4 are sent.
  EXPECT_EQ(s.Send(kH, {0x4C, 0, 0x40, 0, 0, 0, 0, 0, 8, 0}, 0, {0x30, 0, 0, 0}).code(),
            0x051A00u);
  // Parameter code reset without a list: every counter, error and event.
  EXPECT_EQ(s.Send(kH, {0x4C, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}).code(), 0u);
  const auto u = s.LogSense(kH, 0x30, 140).bytes();
  // The staged counters, from cycles at 7 to magazine releases at 100, read 0 after the reset.
  EXPECT_EQ(u.u24(7), 0u);
  EXPECT_EQ(u.u32(100), 0u);
  EXPECT_EQ(u.u24(4), 1234u);  // the power-on time is not a counter
  EXPECT_EQ(s.LogSense(kH, 0x32, 468).bytes().u8(4), 0);
  // The history is emptied too, leaving no event even for the power-on.
  EXPECT_EQ(s.LogSense(kH, 0x33, 2054).bytes().u16(4), 0);
}

TEST(LibraryLogsLabTest, RawPagesAreSentAsStaged) {
  platform::VirtualClock clock;
  // A raw page is given as hex bytes and returned as staged, header included.
  const nlohmann::json hv = {{"logs", {{"pages", {{"32", "32 00 00 04 aa bb cc dd"}}}}}};
  libtest::Session s(clock, libtest::Options(libtest::LabText({}, hv)));
  s.Ready(kHv);
  EXPECT_EQ(s.LogSense(kHv, 0x32).data,
            (std::vector<uint8_t>{0x32, 0, 0, 4, 0xAA, 0xBB, 0xCC, 0xDD}));
  // The allocation of 6 cuts the 8 staged bytes.
  EXPECT_EQ(s.LogSense(kHv, 0x32, 6).data.size(), 6u);
}

TEST(LibraryLogsLabTest, FaultyLogDescriptionsAreRefusedWithTheirPlace) {
  struct Case {
    nlohmann::json logs;
    const char* message;
  };
  // Each message is matched as a substring of the error, which names the key's place. The limits
  // follow the pages: a three-byte counter, 10 statistics entries, a 16-bit task field, and a
  // 4-byte minimum, which is the header.
  const Case cases[] = {
      {{{"clock", "2026-13-01 00:00:00"}}, "logs.clock: must be"},
      {{{"counters", {{"bogus", 1}}}}, "logs.counters.bogus: unknown counter"},
      {{{"counters", {{"cycles", 0x1000000}}}}, "logs.counters.cycles"},
      {{{"events", {{{"marker", 0xF0}, {"parameters", {0xA5, 0xF3}}}}}},
       "logs.events[0].parameters: bytes 0..255 other than a marker"},
      {{{"events", {{{"marker", 0x20}}}}}, "logs.events[0].marker"},
      {{{"errorStatistics", std::vector<nlohmann::json>(11, {{"code", 1}})}},
       "logs.errorStatistics: must be a list of at most 10"},
      {{{"errorLog", {{{"code", 1}, {"colour", 2}}}}}, "logs.errorLog[0].colour: unknown key"},
      {{{"pages", {{"37", "37000000"}}}}, "logs.pages.37: page codes"},
      {{{"pages", {{"30", "30 0"}}}}, "logs.pages.30: must be 4 to 65535 bytes"},
      {{{"tasks", {{{"task", 0x10000}}}}}, "logs.tasks[0].task"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh clock and lab, so no case depends on another.
    platform::VirtualClock clock;
    sim::LabOpening opened =
        sim::Lab::Open(clock, libtest::Options(libtest::LabText({{"logs", c.logs}})));
    EXPECT_FALSE(opened.lab) << c.logs.dump();
    EXPECT_NE(opened.error.find(c.message), std::string::npos) << opened.error;
  }
}

TEST(LibraryLogsStateTest, TheNextProgramFindsTheLogsAndTheClockWhereTheyWere) {
  labtest::TempDir dir;
  platform::VirtualClock clock;
  // The work directory is where the closed lab keeps its state for the next one.
  const auto options = libtest::Options(libtest::LabText(kHLogs, kHvLogs), dir.path());
  std::vector<std::vector<uint8_t>> pages;
  nlohmann::json savedH, savedHv;
  {
    libtest::Session s(clock, options);
    s.Ready(kH);
    s.Ready(kHv);
    ASSERT_EQ(s.Move(kH, 0x0001, 0x0003).code(), 0u);
    ASSERT_EQ(s.Move(kHv, 0x0001, 0x0005).code(), 0u);
    // Two hours pass before the pages are read, so both the pages and the saved state carry the
    // later time.
    clock.sleepMs(7200 * 1000);
    for (uint8_t page : {0x30, 0x31, 0x32, 0x33, 0x35}) pages.push_back(s.LogSense(kH, page).data);
    for (uint8_t page : {0x30, 0x31, 0x32, 0x33, 0x34}) pages.push_back(s.LogSense(kHv, page).data);
    savedH = s.Library(kH)->SaveState();
    savedHv = s.Library(kHv)->SaveState();
    std::string error;
    // Closing must succeed so that the next session, opened with the same directory, finds the
    // state.
    ASSERT_TRUE(s.lab->Close(error)) << error;
  }
  libtest::Session next(clock, options);
  ASSERT_TRUE(next.lab);
  // The TUR results are not checked. The state compared after them still equals the saved one.
  next.Tur(kH);
  next.Tur(kHv);
  EXPECT_EQ(next.Library(kH)->SaveState(), savedH);
  EXPECT_EQ(next.Library(kHv)->SaveState(), savedHv);
  // The libraries stayed on: no power-on in this run, the same pages.
  std::vector<std::vector<uint8_t>> again;
  for (uint8_t page : {0x30, 0x31, 0x32, 0x33, 0x35}) again.push_back(next.LogSense(kH, page).data);
  for (uint8_t page : {0x30, 0x31, 0x32, 0x33, 0x34})
    again.push_back(next.LogSense(kHv, page).data);
  // Identical pages mean the history gained no power-on event and neither clocks nor counters
  // changed across the restart.
  EXPECT_EQ(again, pages);
}

}  // namespace

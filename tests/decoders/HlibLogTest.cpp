// The H-series log pages: the event history's markers and byte order (the
// examples of the event decoding), the error statistics and the error log
// with its detail records 30 bytes apart, against golden text.

#include <gtest/gtest.h>

#include <vector>

#include "Golden.h"
#include "PageBuilder.h"
#include "decoders/HlibLog.h"

namespace {

using pages::Page;

// Page 33h: bytes 4-5 the number of event bytes, the bytes from 6.
Page EventPage(const std::vector<uint8_t>& stored) {
  Page p(6);
  for (size_t i = 0; i < stored.size(); ++i) p.u8(6 + i, stored[i]);
  return p.header(0x33).u16(4, static_cast<uint32_t>(stored.size()));
}

std::string Events(const std::vector<uint8_t>& stored) {
  const Page p = EventPage(stored);
  return decoders::DecodeHlibEvents(p.data(), p.size());
}

std::vector<uint8_t> Repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

TEST(HlibEvents, EachMarkerDecodesItsEvent) {
  const struct {
    std::vector<uint8_t> stored;
    const char* text;
  } cases[] = {
      // Four bytes of a move: decimal parameters; five: hexadecimal.
      {{0x01, 0x02, 0xA5, 0xF0}, "\r\n   Move Medium   02 01"},
      {{0x01, 0x02, 0x03, 0xA5, 0xF0}, "\r\n   Move Medium   03h 02h 01h"},
      {{0x01, 0x2B, 0xF0}, "\r\n   Position to Element   01"},
      {{0x02, 0x01, 0x2B, 0xF0}, "\r\n   Position to Element   01h 02h"},
      {{0x07, 0xF0}, "\r\n   Initialize Element Status  "},
      {{0x33, 0xF0}, "\r\n   Unknown Command = 0x33  "},
      {{0x00, 0xFF}, "\r\n   POWER-ON"},
      {{0x01, 0xFF}, "\r\n   SCSI bus or Device Reset"},
      {{0x02, 0xFF}, "\r\n   Unknown Event:  ff 02"},
      {{0x00, 0x44, 0xF3}, "\r\n   Library Error: ASC/ASCQ from Library = 44 00"},
      {{0x01, 0x3A, 0xF4}, "\r\n   Drive Error: ASC/ASCQ from Library = 3a 01"},
      {{0x05, 0x03, 0xF1}, "\r\n   Start Init/Recovery Sequence:   03 05"},
      {{0xF2, 1, 2, 3, 4, 5, 6, 7, 8, 0x0B},
       "\r\n   End Init/Recovery Sequence:\r\n       0b 08 07 06 05 04 03 02 01"},
      // Fewer bytes than a line prints: the missing ones read as 0.
      {{0xF3}, "\r\n   Library Error: ASC/ASCQ from Library = 00 00"},
      {{0xF0}, "\r\n   Test Unit Ready  "},
      {{0xF2, 0x07, 0x0B}, "\r\n   End Init/Recovery Sequence:\r\n       0b 07 00 00 00 00 00 00 00"},
      // An F2h sequence without 0Bh within 12 bytes: its bytes, last first.
      {{0xF2, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x00, 0xFF},
       "\r\n   Unknown Event:  2c 2b 2a 29 28 27 26 25 24 23 22 21\r\n   POWER-ON"},
      // Bytes after the last marker, and an F2h sequence the page cuts: nothing.
      {{0x00, 0xFF, 0x05, 0x06}, "\r\n   POWER-ON"},
      {{0xF2, 0x01, 0x02}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Events(c.stored), c.text) << c.text;
}

// More event bytes than the accumulator holds: the event shows its first
// thirteen bytes (as a decode looks at no more), and the next one is whole.
TEST(HlibEvents, RunLongerThanTheAccumulatorEndsAndTheNextEventIsWhole) {
  std::vector<uint8_t> stored = Repeat(0x01, 40);
  stored.push_back(0xF0);
  stored.push_back(0x00);
  stored.push_back(0xFF);
  std::string expected = "\r\n   Unknown Event: ";
  for (int i = 0; i < 13; ++i) expected += " 01";
  EXPECT_EQ(Events(stored), expected + "\r\n   POWER-ON");
}

// The event count beyond the bytes received: the walk stops at the last byte.
TEST(HlibEvents, CountBeyondTheReceivedBytesStopsAtTheLastByte) {
  Page p = EventPage({0x00, 0xFF, 0x01, 0xFF});
  p.u16(4, 2048);
  EXPECT_EQ(decoders::DecodeHlibEvents(p.data(), p.size()),
            "\r\n   POWER-ON\r\n   SCSI bus or Device Reset");
}

// Page 31h with `used` entries (and the eleventh position set, never shown).
Page ErrorStatistics(int used) {
  Page p(104);
  for (int k = 0; k < used; ++k) {
    const size_t e = 4 + 10 * static_cast<size_t>(k);
    p.u8(e, static_cast<uint8_t>(0x10 + k)).u16(e + 1, 100 - k).u16(e + 3, 7 * k).u16(e + 5, k);
    p.u24(e + 7, 1000 + k);
  }
  return p.header(0x31).u8(104, 0x55);
}

TEST(HlibPages, ErrorStatisticsOfThreeAndTenEntries) {
  const Page three = ErrorStatistics(3);
  golden::Expect("error_statistics_3.txt", decoders::ErrorStatisticsEntries(three.data(), three.size()));
  const Page ten = ErrorStatistics(10);
  const std::string text = decoders::ErrorStatisticsEntries(ten.data(), ten.size());
  EXPECT_NE(text.find("\r\nError #  10\r\n   Error Code:           19h (91 times)"), std::string::npos);
  EXPECT_EQ(text.find("Error #  11"), std::string::npos);
}

// Page 32h with `used` summaries and their detail records.
Page ErrorLog(int used) {
  Page p(468);
  for (int k = 0; k < used; ++k) {
    const size_t s = 4 + 16 * static_cast<size_t>(k);
    const size_t d = decoders::ErrorDetailOffset(static_cast<size_t>(k));
    p.u8(s, static_cast<uint8_t>(0x40 + k)).u8(s + 1, k == 2 ? 0x77 : 0xA5).u16(s + 2, 0x100 + k);
    p.u16(s + 4, 0x200 + k).u8(s + 6, static_cast<uint8_t>(k & 7)).u16(s + 7, 0x300 + k);
    p.u16(s + 9, k + 1).u24(s + 11, 5000 + k);
    p.u8(d, static_cast<uint8_t>(k + 1)).u8(d + 1, 0x0A).u8(d + 3, 4).u16(d + 4, 17 + k);
    p.u8(d + 8, static_cast<uint8_t>(k));  // lift states 0 to 4 and on: the last "Unknown state"
    p.u32(d + 9, 123456 + k).u16(d + 13, 250).u16(d + 15, 90).u8(d + 17, k & 1);
    p.u16(d + 18, 12).u16(d + 20, 33).u8(d + 22, 26).u8(d + 23, 12).u8(d + 24, 1 + k);
    p.u8(d + 25, 8).u8(d + 26, 5).u8(d + 27, 9).u16(d + 28, 0x0102);
    // The cycle count's low byte is the next record's component number.
  }
  return p.header(0x32);
}

TEST(HlibPages, ErrorLogOfThreeAndTenEntriesWithDetailRecords30BytesApart) {
  const Page three = ErrorLog(3);
  golden::Expect("error_log_3.txt", decoders::HlibErrorLog(three.data(), three.size()));
  const Page ten = ErrorLog(10);
  golden::Expect("error_log_10.txt", decoders::HlibErrorLog(ten.data(), ten.size()));
}

TEST(HlibPages, UnitStatistics) {
  Page p(140);
  p.u24(4, 1234).u8(94, 5).u8(95, 6).u24(7, 4321);
  for (int d = 1; d <= 12; ++d) p.u24(10 + 3 * (d - 1), 10 * d);
  for (size_t at = 50; at <= 86; at += 4) p.u32(at, static_cast<uint32_t>(at * 1000));
  p.u32(100, 0xFFFFFFFF);
  p.header(0x30);
  golden::Expect("hlib_unit_statistics.txt", decoders::HlibUnitStatistics(p.data(), p.size()));
}

}  // namespace

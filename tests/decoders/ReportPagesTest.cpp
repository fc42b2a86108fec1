// The defect list and the Hv-series counter, error and dump pages.

#include <gtest/gtest.h>

#include "Golden.h"
#include "PageBuilder.h"
#include "decoders/DefectList.h"
#include "decoders/HlibLog.h"
#include "decoders/HvLog.h"

namespace {

using pages::Page;

// READ DEFECT DATA reply: header with the list length, then the entries.
Page DefectReply(size_t entries, bool longForm) {
  // Entries are 16 bytes in the long form and 4 in the short form, after an 8-byte header whose
  // word at byte 4 counts entry bytes; for example, 3 short entries give a count of 12 in a
  // 20-byte page.
  const size_t entrySize = longForm ? 16 : 4;
  Page p(8 + entries * entrySize);
  p.u32(4, static_cast<uint32_t>(entries * entrySize));
  for (size_t i = 0; i < entries; ++i) {
    const size_t e = 8 + i * entrySize;
    const uint32_t pba = 0x1000 + static_cast<uint32_t>(i);
    if (longForm) {
      // The long entry holds PBA, then LBA (PBA minus 0x800), then RPBA at byte 8, a flag byte at
      // 12 and a 24-bit value at 13; odd entries set bit 7 of the flag byte.
      p.u32(e, pba).u32(e + 4, pba - 0x800).u32(e + 8, 0x7F0000 + static_cast<uint32_t>(i));
      p.u8(e + 12, static_cast<uint8_t>((i % 2 ? 0x80 : 0) | 0x05)).u24(e + 13, 42);
    } else {
      // The short entry is the flag byte (bit 7 on odd entries, low bits 03h) followed by the
      // 24-bit PBA.
      p.u8(e, static_cast<uint8_t>((i % 2 ? 0x80 : 0) | 0x03)).u24(e + 1, pba);
    }
  }
  return p;
}

TEST(DefectList, ShortAndLongFormsAndAnEmptyList) {
  const Page shortForm = DefectReply(3, false);
  const Page longForm = DefectReply(2, true);
  const Page empty = DefectReply(0, true);
  golden::Expect("defects_short.txt",
                 decoders::DecodeDefectList("00a1b2c3d4", false, shortForm.data(), shortForm.size()));
  golden::Expect("defects_long.txt",
                 decoders::DecodeDefectList("00a1b2c3d4", true, longForm.data(), longForm.size()));
  // With a zero list length, only the banner and the column heading remain.
  EXPECT_EQ(decoders::DecodeDefectList("00a1b2c3d4", true, empty.data(), empty.size()),
            "\r\n***  Disc 00a1b2c3d4, DEFECT DATA  ***\r\n"
            "\r\nDefect Prime Code   PBA       LBA       RPBA      Drive\r\n");
}

TEST(DefectList, NumbersGrowToFiveDigitsAndStopAtTheBytesReceived) {
  const Page many = DefectReply(10001, false);
  const std::string text = decoders::DecodeDefectList("x", false, many.data(), many.size());
  // Entry 9999 has PBA 0x1000 + 9999 = 0x370F and is odd, so it shows 1; entry 10000 is even (0)
  // with PBA 0x3710, and its number widens to five digits.
  EXPECT_NE(text.find("\r\n9999    1,   0x03,   0x00370f"), std::string::npos);
  EXPECT_NE(text.find("\r\n10000    0,   0x03,   0x003710"), std::string::npos);
  // A list length beyond the reply: only whole entries received are shown.
  Page cut = DefectReply(5, true);
  cut.u32(4, 1000 * 16);
  // The page is 8 + 5 * 16 = 88 bytes and is cut to 85. Entries 0 to 3 end at byte 72 and are
  // shown. Entry 4 lacks its last 3 bytes, so it is dropped even though the length field claims
  // 1000 entries.
  const std::string lines = decoders::DecodeDefectList("x", true, cut.data(), cut.size() - 3);
  EXPECT_NE(lines.find("\r\n0003 "), std::string::npos);
  EXPECT_EQ(lines.find("\r\n0004 "), std::string::npos);
}

TEST(HvPages, UnitStatisticsErrorStatisticsAndErrorLog) {
  Page stats(82);
  stats.u24(4, 321).u8(76, 7).u8(77, 59).u24(7, 11).u24(10, 12).u24(13, 13);
  for (int d = 1; d <= 4; ++d) stats.u24(16 + 3 * (d - 1), 100 * d);
  stats.u8(28, 0x80).u8(29, 0x0F).u8(31, 3);
  for (size_t at = 32; at <= 72; at += 4) stats.u32(at, static_cast<uint32_t>(at));
  // The header is written after the fields.
  stats.header(0x30);

  // 196 bytes: a 4-byte header and three 64-byte entries starting at bytes 4, 68 and 132.
  Page log(4 + 3 * 64);
  log.u16(4, 0x1234).u8(6, 2).u16(7, 10).u16(9, 200).u16(11, 3).u16(13, 0x0102).u32(15, 99999);
  // The text has a control byte before "tail"; the golden file fixes how that is rendered.
  log.text(20, "Picker jam at slot 12\x01tail");
  log.u16(68, 0x0042);
  // 48 repeating letters fill the second entry from byte 84 up to 131.
  for (size_t i = 0; i < 48; ++i) log.u8(68 + 16 + i, static_cast<uint8_t>('A' + i % 26));
  log.u16(132, 0);  // ends the list
  log.header(0x32);
  // The header was written before these two words, so the page length it records covers only the
  // three entries.
  log.u16(196, 0x7777).u16(200, 0);  // past the page length: not shown

  golden::Expect("hv_pages.txt", decoders::HvUnitStatistics(stats.data(), stats.size()) +
                                     decoders::HvErrorLog(log.data(), log.size()));
}

TEST(HvPages, HexDumpCoversWholeLinesBelowTheCount) {
  Page p(40);
  for (size_t i = 0; i < 40; ++i) p.u8(i, static_cast<uint8_t>(i));
  // A count of 36 starts lines at 0, 16 and 32. The third line runs past the 40 bytes received, so
  // bytes 40 to 47 read as 00.
  const std::string text = decoders::HexDumpLines(p.data(), p.size(), 36);
  EXPECT_EQ(text,
            "\r\n00000000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
            "\r\n00000010: 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f"
            "\r\n00000020: 20 21 22 23 24 25 26 27 00 00 00 00 00 00 00 00");
}

}  // namespace

// The command helpers on a scripted device through the real executor: the
// commands they send and the records they decode from small replies.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "CommandBench.h"
#include "commands/CommandHelpers.h"

namespace commands::testing {
namespace {

// Short aliases of the bench's three address constants, passed as the address arguments of every
// helper call below.
constexpr uint8_t A = CommandBench::kHa, T = CommandBench::kTarget, L = CommandBench::kLun;

// Keeps only the first cdbLength bytes of the recorded CDB, so the expected hex gives the exact
// command length and nothing past it.
std::vector<uint8_t> Cdb(const sim::RecordedCommand& c) {
  return {c.request.cdb.begin(), c.request.cdb.begin() + c.request.cdbLength};
}

// 56 bytes of VXO drive inquiry data.
std::vector<uint8_t> VxoInquiry() {
  // The 8-byte header plus texts of 8, 16, 4, 4, 10 and 6 bytes make 56; byte 4 (33h = 51) plus
  // the 5 bytes before the additional data gives the same 56.
  return Concat({Hex("07 80 12 02 33 00 00 B3"), Text("VARNHOLT"), Text("VXO-8000 DRIVE  "),
                 Text("UC03"), Text("0325"), Text("SN12345678"), Text("ID0042")});
}

TEST(GetInquiryData, DecodesTheStandardData) {
  CommandBench bench;
  bench.Reply(VxoInquiry());
  InquiryRecord r;
  EXPECT_EQ(GetInquiryData(*bench.drive, A, T, L, r, bench.sense.data()), 0);
  // The allocation length 38h is 56, so the whole VxoInquiry reply fits.
  EXPECT_EQ(Cdb(bench.Commands().at(0)), Hex("12 00 00 00 38 00"));
  EXPECT_EQ(r.peripheral, 0x07);
  EXPECT_TRUE(r.removable);
  // Byte 2 is 12h = 00 010 010b: bits 7-6 give ISO 0, bits 5-3 give ECMA 2, bits 2-0 give ANSI 2.
  EXPECT_EQ(r.isoVersion, 0);
  EXPECT_EQ(r.ecmaVersion, 2);
  EXPECT_EQ(r.ansiVersion, 2);
  EXPECT_EQ(r.responseFormat, 2);
  EXPECT_EQ(r.additionalLength, 0x33);
  // B3h = 1011 0011b
  EXPECT_TRUE(r.relativeAddressing);
  // Bit 7 gives relative addressing, bit 6 is the clear 32-bit bus flag, then bit 5 is 16-bit bus,
  // bit 4 synchronous, bit 3 linked (clear), bit 1 queuing and bit 0 soft reset.
  EXPECT_FALSE(r.wideBus32);
  EXPECT_TRUE(r.wideBus16);
  EXPECT_TRUE(r.synchronous);
  EXPECT_FALSE(r.linked);
  EXPECT_TRUE(r.commandQueuing);
  EXPECT_TRUE(r.softReset);
  EXPECT_STREQ(r.vendor, "VARNHOLT");
  EXPECT_STREQ(r.product, "VXO-8000 DRIVE  ");  // nothing is trimmed
  EXPECT_STREQ(r.revision, "UC03");
  EXPECT_STREQ(r.dateCode, "0325");
  EXPECT_STREQ(r.serial, "SN12345678");
  EXPECT_STREQ(r.identifier, "ID0042");
}

// A device node that cannot be opened (EPERM from a device cgroup or a
// security module, EACCES ...) is a failure, never an empty success.
TEST(GetInquiryData, NodeThatCannotBeOpenedFails) {
  // Each open errno gets a fresh bench, so no queued reply leaks into the next case.
  for (const int error : {EPERM, EACCES, ENOENT}) {
    SCOPED_TRACE(std::strerror(error));
    CommandBench bench;
    sim::ScriptedReply refused;
    refused.openErrno = error;
    // The first refusal is consumed by TestUnitReady; the second is queued for the inquiry that
    // follows.
    bench.device->Queue(refused);
    EXPECT_NE(bench.drive->TestUnitReady(A, T, L, bench.sense.data()), 0);
    bench.device->Queue(refused);
    InquiryRecord r;
    EXPECT_NE(GetInquiryData(*bench.drive, A, T, L, r, bench.sense.data()), 0);
    // The failed open must not leave any decoded text in the record.
    EXPECT_STREQ(r.vendor, "");
  }
}

TEST(GetInquiryData, ShortRepliesCountAsSuccessAndDecodeOnlyWhatCame) {
  CommandBench bench;
  // 36 bytes: 18 from the executor, 0 from the helper; the drive's own fields
  // beyond byte 35 were not received.
  std::vector<uint8_t> reply = VxoInquiry();
  // Cut to 36 bytes the reply still holds the header, vendor, product and the 4-byte revision (8 +
  // 8 + 16 + 4), so revision is the last whole field.
  reply.resize(36);
  bench.Reply(reply);
  InquiryRecord r;
  EXPECT_EQ(GetInquiryData(*bench.drive, A, T, L, r, bench.sense.data()), 0);
  EXPECT_STREQ(r.revision, "UC03");
  EXPECT_STREQ(r.dateCode, "");
  EXPECT_STREQ(r.serial, "");
  EXPECT_STREQ(r.identifier, "");

  // 5 bytes: empty texts, the flags of byte 7 clear.
  bench.Reply(Hex("08 00 02 02 1F"));
  EXPECT_EQ(GetInquiryData(*bench.drive, A, T, L, r, bench.sense.data()), 0);
  EXPECT_EQ(r.peripheral, 0x08);
  // The additional length is reported as received (1Fh = 31, a 36-byte claim) even though only 5
  // bytes came.
  EXPECT_EQ(r.additionalLength, 0x1F);
  EXPECT_FALSE(r.softReset);
  EXPECT_STREQ(r.vendor, "");
  EXPECT_STREQ(r.product, "");

  // A failure is returned; the record holds what was decoded (nothing here).
  bench.ReplyCheck(0x02, 0x04, 0x01);
  // ReplyCheck makes the device answer with sense data, and the helper returns 263 for it.
  EXPECT_EQ(GetInquiryData(*bench.drive, A, T, L, r, bench.sense.data()), 263);
  // The record still held peripheral 08h from the call before, so reading 0 shows it is cleared
  // before the failing command.
  EXPECT_EQ(r.peripheral, 0);
  EXPECT_STREQ(r.vendor, "");
}

TEST(GetInquiryData, BytesBeyondTheReportedCountAreNotDecoded) {
  // The device fills the buffer but reports only 5 bytes moved.
  CommandBench bench;
  sim::ScriptedReply reply;
  reply.data = VxoInquiry();
  // The buffer holds all 56 bytes, but decoding follows the reported count of 5 and not the buffer
  // contents.
  reply.transferred = 5;
  bench.device->Queue(reply);
  InquiryRecord r;
  EXPECT_EQ(GetInquiryData(*bench.drive, A, T, L, r, bench.sense.data()), 0);
  EXPECT_EQ(r.peripheral, 0x07);
  EXPECT_STREQ(r.vendor, "");
  EXPECT_STREQ(r.serial, "");
}

TEST(GetMoInquiryData, DecodesTheMoRecord) {
  CommandBench bench;
  // Byte 3 82h sets the asynchronous-events bit and response format 2, byte 7 12h sets synchronous
  // and queuing, and 8 + 8 + 16 + 4 + 8 + 4 bytes make the 48 that byte 4 (2Bh + 5) announces.
  bench.Reply(Concat({Hex("07 80 02 82 2B 00 00 12"), Text("VARNHOLT"), Text("MO-650          "),
                      Text("2.10"), Text("MO650-01"), Hex("5A 00 00 00")}));
  MoInquiryRecord r;
  EXPECT_EQ(GetMoInquiryData(*bench.mo, A, T, L, r, bench.sense.data()), 0);  // 48 asked, 48 came
  // Allocation length 30h is 48, the size of the MO record.
  EXPECT_EQ(Cdb(bench.Commands().at(0)), Hex("12 00 00 00 30 00"));
  // The MO commands here carry a 32-second timeout.
  EXPECT_EQ(bench.Commands().at(0).request.timeoutSeconds, 32u);
  EXPECT_TRUE(r.asynchronousEvents);
  EXPECT_EQ(r.responseFormat, 2);
  EXPECT_TRUE(r.synchronous);
  EXPECT_TRUE(r.commandQueuing);
  EXPECT_STREQ(r.product, "MO-650          ");
  EXPECT_STREQ(r.revision, "2.10");
  EXPECT_STREQ(r.vendorText, "MO650-01");
  EXPECT_EQ(r.byte44, 0x5A);

  bench.Reply(Hex("07 00 02 02"));  // 18 counts as success
  EXPECT_EQ(GetMoInquiryData(*bench.mo, A, T, L, r, bench.sense.data()), 0);
  // With only 4 bytes the vendor and byte 44 read as empty and 0, not as the values left from the
  // call before.
  EXPECT_STREQ(r.vendor, "");
  EXPECT_EQ(r.byte44, 0);
}

TEST(GetUnitSerialNumber, TrimsThePageText) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    const char* serial;
  };
  // The allocation is 24 bytes, 4 of header and 20 of text. The cases show the text skips leading
  // spaces and control bytes, stops at a control byte, a 'z' or trailing spaces, and is cut by the
  // smallest of page length, 20 and the bytes received.
  const Case cases[] = {
      {"space, eight characters, two spaces", Concat({Hex("00 80 00 0B"), Text(" ABCD1234  ")}),
       "ABCD1234"},
      {"control bytes before, a control byte after",
       Concat({Hex("00 80 00 0A"), Hex("00 0D"), Text("XY12"), Hex("09"), Text("ZZZ")}), "XY12"},
      {"'z' ends the text", Concat({Hex("00 80 00 06"), Text("ab9zcd")}), "ab9"},
      {"page length shorter than the text", Concat({Hex("00 80 00 04"), Text("123456789")}),
       "1234"},
      {"page length beyond the 24 bytes",
       Concat({Hex("00 80 00 FF"), Text("ABCDEFGHIJKLMNOPQRST")}), "ABCDEFGHIJKLMNOPQRST"},
      {"page length beyond the reply", Concat({Hex("00 80 00 14"), Text("AB12")}), "AB12"},
      {"empty page", Hex("00 80 00 00"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandBench bench;
    bench.Reply(c.reply);
    UnitSerialRecord r;
    EXPECT_EQ(GetUnitSerialNumber(*bench.drive, A, T, L, r, bench.sense.data()), 0);
    EXPECT_STREQ(r.serial, c.serial);
    EXPECT_EQ(r.pageCode, 0x80);
    // pageLength is byte 3 as received, even when it claims more than came (FFh or 14h).
    EXPECT_EQ(r.pageLength, c.reply[3]);
    // EVPD bit set with page 80h and allocation 18h = 24.
    EXPECT_EQ(Cdb(bench.Commands().at(0)), Hex("12 01 80 00 18 00"));
  }
  CommandBench bench;
  bench.ReplyCheck(0x05, 0x24, 0x00);
  UnitSerialRecord r;
  // A stale value is planted so the check below proves a failure clears the serial.
  std::strcpy(r.serial, "OLD");
  EXPECT_EQ(GetUnitSerialNumber(*bench.drive, A, T, L, r, bench.sense.data()), 263);
  EXPECT_STREQ(r.serial, "");
}

TEST(GetMediaSerialNumber, HexOfBytes7To11OnlyOnResult0) {
  CommandBench bench;
  bench.Reply(Hex("00 C1 00 08 00 00 00 12 AB 00 FF 07"));
  MediaSerialRecord r;
  EXPECT_EQ(GetMediaSerialNumber(*bench.drive, A, T, L, r, bench.sense.data()), 0);
  // Page C1h with allocation 0Ch = 12, so bytes 7 to 11 are the last five received.
  EXPECT_EQ(Cdb(bench.Commands().at(0)), Hex("12 01 C1 00 0C 00"));
  // Five bytes give ten lowercase hex digits.
  EXPECT_STREQ(r.text, "12ab00ff07");
  EXPECT_EQ(r.pageCode, 0xC1);
  EXPECT_EQ(r.pageLength, 0x08);

  // A short reply gives 18, which is a failure here: the text stays empty.
  bench.Reply(Hex("00 C1 00 08 00 00 00 12 AB 00"));
  // Unlike the inquiry helpers, this helper treats the short-reply result 18 as a failure and
  // returns it.
  EXPECT_EQ(GetMediaSerialNumber(*bench.drive, A, T, L, r, bench.sense.data()), 18);
  EXPECT_STREQ(r.text, "");
}

TEST(GetCapacity, DecodesWhateverTheResult) {
  CommandBench bench;
  // Bytes 0-3 are the last LBA and bytes 4-7 the block length, both big-endian: 2000h = 8192.
  bench.Reply(Hex("00 3A 5F FF 00 00 20 00"));
  uint32_t lastLba = 0, blockLength = 0;
  EXPECT_EQ(GetCapacity(*bench.drive, A, T, L, lastLba, blockLength, bench.sense.data()), 0);
  EXPECT_EQ(lastLba, 0x003A5FFFu);
  EXPECT_EQ(blockLength, 8192u);
  // A 10-byte READ CAPACITY CDB, all fields zero.
  EXPECT_EQ(Cdb(bench.Commands().at(0)), Hex("25 00 00 00 00 00 00 00 00 00"));

  bench.Reply(Hex("00 01 00 00"));  // 18 is returned unchanged
  EXPECT_EQ(GetCapacity(*bench.drive, A, T, L, lastLba, blockLength, bench.sense.data()), 18);
  // The 4 bytes received still fill lastLba, while blockLength, not received, reads 0.
  EXPECT_EQ(lastLba, 0x00010000u);
  EXPECT_EQ(blockLength, 0u);

  bench.Reply(Hex("00 04 00 00 00 00 08 00"));
  EXPECT_EQ(GetMoCapacity(*bench.mo, A, T, L, lastLba, blockLength, bench.sense.data()), 0);
  EXPECT_EQ(lastLba, 0x00040000u);
  EXPECT_EQ(blockLength, 2048u);
  EXPECT_EQ(bench.Commands().back().request.timeoutSeconds, 32u);
}

// A caller's record that embeds the page 37h counters.
struct CallerRecord {
  int before = 11;
  LogPage37Counters counters;
  int after = 22;
};

TEST(ReadLogPage37, DecodesTheWordsAndTheValueAt1708) {
  // 4048 bytes is 0FD0h, the allocation length in the CDB.
  std::vector<uint8_t> page(4048, 0);
  page[0] = 0x37;
  // Word k sits at byte 4 + 4k with value 3k + 1; 405 words end at byte 4 + 1620 - 1 = 1623.
  for (size_t k = 0; k < 405; ++k) platform::putU32(&page[4 + 4 * k], uint32_t(k * 3 + 1));
  page[1708] = 0xBE;  // after the words, which end at byte 1623
  page[1709] = 0xEF;
  CommandBench bench;
  bench.Reply(page);
  CallerRecord rec;
  EXPECT_EQ(ReadLogPage37(*bench.drive, A, T, L, rec.counters, bench.sense.data()), 0);
  // Byte 2 77h is 40h ORed with page 37h.
  EXPECT_EQ(Cdb(bench.Commands().at(0)), Hex("4D 00 77 00 00 00 00 0F D0 00"));
  EXPECT_EQ(rec.counters.words[0], 1u);
  EXPECT_EQ(rec.counters.words[404], 404u * 3 + 1);
  EXPECT_EQ(rec.counters.value1708, 0xBEEF);
  EXPECT_EQ(rec.before, 11);
  EXPECT_EQ(rec.after, 22);

  // A short reply (18) counts as success; words beyond it read 0.
  page.resize(12);
  bench.Reply(page);
  EXPECT_EQ(ReadLogPage37(*bench.drive, A, T, L, rec.counters, bench.sense.data()), 0);
  EXPECT_EQ(rec.counters.words[0], 1u);
  EXPECT_EQ(rec.counters.words[1], 4u);
  EXPECT_EQ(rec.counters.words[2], 0u);
  EXPECT_EQ(rec.counters.value1708, 0);

  // A failure leaves the counters as they were.
  rec.counters.words[7] = 77;
  bench.ReplyCheck(0x05, 0x24, 0x00);
  EXPECT_EQ(ReadLogPage37(*bench.drive, A, T, L, rec.counters, bench.sense.data()), 263);
  EXPECT_EQ(rec.counters.words[7], 77u);
}

TEST(ClearLogs, LogSelectParameterLists) {
  CommandBench bench;
  EXPECT_EQ(ClearLogPage37(*bench.drive, A, T, L, bench.sense.data()), 0);
  auto commands = bench.Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(Cdb(commands[0]), Hex("4C 00 40 00 00 00 00 00 0C 00"));
  // Page 37h, page length 8, parameter code 8000h, a zero byte, parameter length 4 and four zero
  // bytes: 12 bytes, as in CDB byte 8 (0Ch).
  EXPECT_EQ(commands[0].dataOut, Hex("37 00 00 08 80 00 00 04 00 00 00 00"));

  // Clears the recorded commands so each call's commands are counted alone.
  bench.device->ClearCommands();
  EXPECT_EQ(ClearDriveLogs(*bench.drive, A, T, L, bench.sense.data()), 0);
  commands = bench.Commands();
  // The drive pages in the order the helper sends them.
  const uint8_t drivePages[] = {0x02, 0x03, 0x05, 0x07, 0x33, 0x34, 0x35, 0x36, 0x37};
  ASSERT_EQ(commands.size(), 9u);
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Cdb(commands[i]), Hex("4C 00 40 00 00 00 00 00 0C 00"));
    std::vector<uint8_t> list = Hex("00 00 00 08 80 00 00 04 00 00 00 00");
    list[0] = drivePages[i];
    // Page 07h is cleared with parameter code 1000h instead of 8000h.
    if (drivePages[i] == 0x07) list[4] = 0x10;
    EXPECT_EQ(commands[i].dataOut, list);
  }

  // The clear stops at the first page that fails.
  bench.device->ClearCommands();
  bench.Reply({});
  bench.Reply({});
  // The third page fails after two empty successes.
  bench.ReplyCheck(0x05, 0x24, 0x00);
  EXPECT_EQ(ClearDriveLogs(*bench.drive, A, T, L, bench.sense.data()), 263);
  EXPECT_EQ(bench.Commands().size(), 3u);

  bench.device->ClearCommands();
  EXPECT_EQ(ClearMoLogs(*bench.mo, A, T, L, bench.sense.data()), 0);
  commands = bench.Commands();
  ASSERT_EQ(commands.size(), 6u);
  // The MO lists carry parameter length 0 where the drive lists carry 4.
  EXPECT_EQ(commands[3].dataOut, Hex("07 00 00 08 10 00 00 00 00 00 00 00"));
  EXPECT_EQ(commands[5].dataOut, Hex("34 00 00 08 80 00 00 00 00 00 00 00"));
  EXPECT_EQ(commands[5].request.timeoutSeconds, 32u);
}

TEST(ClearMoLogPage, ListedAndUnlistedPages) {
  CommandBench bench;
  // Listed pages get their parameter code (07h → 1000h, 33h → 8000h); an unlisted page such as 10h
  // is sent with page code 0.
  EXPECT_EQ(ClearMoLogPage(*bench.mo, A, T, L, 0x07, bench.sense.data()), 0);
  EXPECT_EQ(ClearMoLogPage(*bench.mo, A, T, L, 0x33, bench.sense.data()), 0);
  EXPECT_EQ(ClearMoLogPage(*bench.mo, A, T, L, 0x10, bench.sense.data()), 0);
  const auto commands = bench.Commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(Cdb(commands[0]), Hex("4C 00 40 00 00 00 00 00 0C 00"));
  EXPECT_EQ(commands[0].dataOut, Hex("07 00 00 08 10 00 00 00 00 00 00 00"));  // code 1000h
  EXPECT_EQ(commands[1].dataOut, Hex("33 00 00 08 80 00 00 00 00 00 00 00"));
  EXPECT_EQ(commands[2].dataOut, Hex("00 00 00 08 80 00 00 00 00 00 00 00"));  // page code 0
}

TEST(ReadMoErrorLog, ScansTheParameterHeaders) {
  const std::vector<uint8_t> page =
      Hex("33 00 00 2A"                    // page 33h, length 42
          "00 01 00 04 00 00 00 0A"        // 0001h = 10
          "00 02 00 04 00 00 01 14"        // 0002h = 276
          "00 05 00 06 00 00 00 01 00 02"  // 0005h = 1 * 65536 + 2
          "FF"                             // not a header: skipped
          "00 06 00 04 00 01 00 00"        // 0006h = 65536
          "00 00 00"                       // filler
          "00 03 00 04");                  // header at 42: its value was not received
  // 4 header bytes plus the page length 42 make 46, the allocation in the CDB.
  ASSERT_EQ(page.size(), 46u);
  CommandBench bench;
  bench.Reply(page);
  MoErrorCounters c;
  EXPECT_EQ(ReadMoErrorLog(*bench.mo, A, T, L, 1, 0x33, c, bench.sense.data()), 0);
  // Byte 2 73h is 40h ORed with page 33h.
  EXPECT_EQ(Cdb(bench.Commands().at(0)), Hex("4D 00 73 00 00 00 00 00 2E 00"));
  EXPECT_EQ(c.pageLength, 0x2A);
  EXPECT_EQ(c.count1, 10u);
  EXPECT_EQ(c.count2, 276u);
  // The header for 0003h starts at byte 42 but its 4 value bytes lie past byte 45, so count3 stays
  // 0.
  EXPECT_EQ(c.count3, 0u);
  EXPECT_EQ(c.count6, 65536u);
  // The 6-byte value 00 00 00 01 00 02 is 65536 + 2, kept as a double.
  EXPECT_DOUBLE_EQ(c.total5, 65538.0);

  // The 48-bit counter beyond 32 bits, and a value that itself looks like a header.
  bench.Reply(Concat({Hex("05 00 00 2A  00 05 00 06 80 00 00 00 FF FF  00 01 00 04 00 02 00 04"),
                      std::vector<uint8_t>(24, 0)}));
  EXPECT_EQ(ReadMoErrorLog(*bench.mo, A, T, L, 1, 0x05, c, bench.sense.data()), 0);
  EXPECT_DOUBLE_EQ(c.total5, 2147483648.0 * 65536.0 + 65535.0);
  EXPECT_EQ(c.count1, 0x00020004u);
  // The scan steps over each whole value, so 00 02 00 04 is read as count1 and never as a header.
  EXPECT_EQ(c.count2, 0u);

  // Only result 0 is decoded: a short page gives 18 and zeroed counters.
  bench.Reply(Hex("02 00 00 08 00 01 00 04 00 00 00 05"));
  EXPECT_EQ(ReadMoErrorLog(*bench.mo, A, T, L, 1, 0x02, c, bench.sense.data()), 18);
  // c held the previous page's counters, so 0 shows they are zeroed before a failing decode.
  EXPECT_EQ(c.count1, 0u);
  EXPECT_EQ(c.total5, 0.0);

  // Argument checks of the MO LogSense pass through.
  EXPECT_EQ(ReadMoErrorLog(*bench.mo, A, T, L, 4, 0x02, c, bench.sense.data()), 514);
}

TEST(GetDeviceSerial, DriveAndChanger) {
  CommandBench bench;
  const device::DeviceAddress address{A, T, L};
  std::string serial;

  bench.Reply(VxoInquiry());
  EXPECT_EQ(GetDeviceSerial(*bench.drive, *bench.changer, address, serial, bench.sense.data()), 0);
  // Peripheral 07h takes the serial from the inquiry text, with no second command.
  EXPECT_EQ(serial, "SN12345678");
  EXPECT_EQ(bench.Commands().size(), 1u);

  // A medium changer: the unit serial number page through the changer set.
  bench.device->ClearCommands();
  std::vector<uint8_t> library = VxoInquiry();
  // Peripheral 08h marks a medium changer, which sends a second command for the serial page.
  library[0] = 0x08;
  bench.Reply(library);
  // 4 + 12 bytes of the 24 asked gives 18, which still counts as success; the spaces are trimmed.
  bench.Reply(Concat({Hex("08 80 00 0C"), Text("  LIB0042   ")}));  // 16 of 24 bytes: 18
  EXPECT_EQ(GetDeviceSerial(*bench.drive, *bench.changer, address, serial, bench.sense.data()), 0);
  EXPECT_EQ(serial, "LIB0042");
  auto commands = bench.Commands();
  ASSERT_EQ(commands.size(), 2u);
  // Same page 80h and 24 bytes as the drive's serial request, but with 40h in the last CDB byte.
  EXPECT_EQ(Cdb(commands[1]), Hex("12 01 80 00 18 40"));
  EXPECT_EQ(commands[1].request.timeoutSeconds, 32u);

  // A serial page that fills all 24 bytes gives all 20 characters.
  bench.Reply(library);
  bench.Reply(Concat({Hex("08 80 00 14"), Text("ABCDEFGHIJKLMNOPQRST")}));
  EXPECT_EQ(GetDeviceSerial(*bench.drive, *bench.changer, address, serial, bench.sense.data()), 0);
  EXPECT_EQ(serial, "ABCDEFGHIJKLMNOPQRST");

  // Failures are returned: the inquiry's at once, then the serial page's.
  bench.ReplyCheck(0x02, 0x04, 0x00);
  EXPECT_EQ(GetDeviceSerial(*bench.drive, *bench.changer, address, serial, bench.sense.data()),
            263);
  // The inquiry's failure returns at once and leaves the serial empty.
  EXPECT_EQ(serial, "");
  bench.Reply(library);
  bench.ReplyCheck(0x05, 0x24, 0x00);
  EXPECT_EQ(GetDeviceSerial(*bench.drive, *bench.changer, address, serial, bench.sense.data()),
            263);
}

TEST(GetAdapterCount, PortsOfThePassThrough) {
  CommandBench bench;
  bench.host.AddPort(sim::SimPort{});
  bench.spti->Enumerate();
  // After the added port is enumerated, the pass-through reports 2 adapters.
  EXPECT_EQ(GetAdapterCount(*bench.drive, 0), 2);
}

}  // namespace
}  // namespace commands::testing

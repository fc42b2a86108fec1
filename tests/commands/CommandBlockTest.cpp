// Byte-exact command blocks of every operation of the three command sets, as
// they reach the pass-through service: opcode, flags, field truncation,
// direction, transfer length and time-out.

#include <gtest/gtest.h>

#include <functional>

#include "CommandBench.h"
#include "commands/VendorConstants.h"
#include "TestPaths.h"

namespace commands::testing {
namespace {

using Dir = platform::DataDirection;
// Short names for the three directions the tables expect. The drive and MO sets mark commands that
// move no data as In or Out (TestUnitReady is In with length 0, Reserve is Out), while the changer
// set uses None for them.
constexpr Dir kIn = Dir::In;
constexpr Dir kOut = Dir::Out;
constexpr Dir kNone = Dir::None;

// One expected command per operation: the lambda that issues it, the block as 12 hex bytes
// (zero-padded past cdbLength), and the direction, byte count and time-out the request must carry.
struct Row {
  const char* name;
  // Gets a fresh bench, a 0x20000-byte data buffer and the bench's sense buffer, and returns the
  // operation's status unchanged.
  std::function<device::StatusCode(CommandBench&, uint8_t* buffer, uint8_t* sense)> call;
  const char* cdb;  // 12 bytes
  uint8_t cdbLength;
  Dir direction;
  // Bytes the request asks to move, not the block's count field. The drive set moves 8192 bytes
  // per block (Read10 of 8 blocks gives 65536), while the MO set multiplies by the block size
  // passed in.
  uint32_t length;
  // Seconds, compared with the request's timeoutSeconds; each operation has its own fixed value
  // (Erase on the drive set is 14500).
  uint32_t timeout;
};

// Runs every row on its own bench, so the device's record holds only that row's command and no
// earlier reply is still queued.
void CheckTable(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The bench's default reply fills any data-in transfer up to 0x20000 bytes, so every row
    // should complete in full with status 0.
    CommandBench bench;
    // Large enough for the biggest length in the tables (65536 and 0x00010004), so no command
    // outruns the buffer.
    std::vector<uint8_t> buffer(0x20000);
    EXPECT_EQ(row.call(bench, buffer.data(), bench.sense.data()), 0);
    const auto commands = bench.Commands();
    // Exactly one command must reach the device; ASSERT stops the row before commands[0] is read
    // when none was sent.
    ASSERT_EQ(commands.size(), 1u);
    const platform::ScsiRequest& sent = commands[0].request;
    const std::vector<uint8_t> expected = Hex(row.cdb);
    // Hex drops a trailing odd digit and skips blanks, so a mistyped table string shows up here as
    // a wrong byte count.
    ASSERT_EQ(expected.size(), 12u);
    // All 12 bytes are compared whatever cdbLength is, so bytes past a 6- or 10-byte block must
    // match the zeros listed in the row.
    EXPECT_EQ(std::vector<uint8_t>(sent.cdb.begin(), sent.cdb.begin() + 12), expected);
    EXPECT_EQ(sent.cdbLength, row.cdbLength);
    EXPECT_EQ(sent.direction, row.direction);
    EXPECT_EQ(sent.length, row.length);
    EXPECT_EQ(sent.timeoutSeconds, row.timeout);
    // Every lambda passes T, so the request must be addressed to the bench's scripted device at
    // target 3.
    EXPECT_EQ(sent.target, CommandBench::kTarget);
  }
}

// The bench's kHa, kTarget and kLun under short names for the lambdas.
constexpr uint8_t A = CommandBench::kHa, T = CommandBench::kTarget, L = CommandBench::kLun;

TEST(DriveCommandSet, CommandBlocks) {
  CheckTable({
      {"TestUnitReady", [](auto& b, auto*, auto* s) { return b.drive->TestUnitReady(A, T, L, s); },
       "00 00 00 00 00 00 00 00 00 00 00 00", 6, kIn, 0, 30},
      {"RequestSense",
       [](auto& b, auto* d, auto* s) { return b.drive->RequestSense(A, T, L, 18, d, s); },
       "03 00 00 00 12 00 00 00 00 00 00 00", 6, kIn, 18, 30},
      {"Inquiry standard",
       [](auto& b, auto* d, auto* s) { return b.drive->Inquiry(A, T, L, false, 0, 56, d, s); },
       "12 00 00 00 38 00 00 00 00 00 00 00", 6, kIn, 56, 60},
      {"Inquiry page 80h",
       [](auto& b, auto* d, auto* s) { return b.drive->Inquiry(A, T, L, true, 0x80, 24, d, s); },
       "12 01 80 00 18 00 00 00 00 00 00 00", 6, kIn, 24, 60},
      {"ModeSelect page format",
       [](auto& b, auto* d, auto* s) {
         // First flag sets 0x10 in byte 1; the length 14 goes to byte 4 as 0E and is also the Out
         // transfer. With the second flag also set (next row), byte 1 becomes 0x11.
         return b.drive->ModeSelect(A, T, L, true, false, 14, d, s);
       },
       "15 10 00 00 0E 00 00 00 00 00 00 00", 6, kOut, 14, 60},
      {"ModeSelect save pages",
       [](auto& b, auto* d, auto* s) { return b.drive->ModeSelect(A, T, L, true, true, 20, d, s); },
       "15 11 00 00 14 00 00 00 00 00 00 00", 6, kOut, 20, 60},
      {"Reserve", [](auto& b, auto*, auto* s) { return b.drive->Reserve(A, T, L, 0, s); },
       "16 00 00 00 00 00 00 00 00 00 00 00", 6, kOut, 0, 30},
      {"Release", [](auto& b, auto*, auto* s) { return b.drive->Release(A, T, L, 0x01, s); },
       "17 01 00 00 00 00 00 00 00 00 00 00", 6, kOut, 0, 60},
      {"ModeSense pc 1 page 20h",
       [](auto& b, auto* d, auto* s) {
         // Byte 2 is page control shifted into the top two bits, ORed with the page: 1<<6 | 0x20 =
         // 0x60. The first flag gives 0x08 in byte 1.
         return b.drive->ModeSense(A, T, L, true, 1, 0x20, 14, d, s);
       },
       "1A 08 60 00 0E 00 00 00 00 00 00 00", 6, kIn, 14, 60},
      {"ModeSense defaults page 21h",
       [](auto& b, auto* d, auto* s) {
         // Page control 2 with page 0x21: 0x80 | 0x21 = 0xA1, and the cleared first flag leaves
         // byte 1 at zero.
         return b.drive->ModeSense(A, T, L, false, 2, 0x21, 14, d, s);
       },
       "1A 00 A1 00 0E 00 00 00 00 00 00 00", 6, kIn, 14, 60},
      {"StartStopUnit immediate eject",
       [](auto& b, auto*, auto* s) {
         // Immediate sets bit 0 of byte 1; eject gives 0x02 in byte 4. No data moves, yet the
         // direction is still Out.
         return b.drive->StartStopUnit(A, T, L, true, true, false, s);
       },
       "1B 01 00 00 02 00 00 00 00 00 00 00", 6, kOut, 0, 240},
      {"StartStopUnit start",
       [](auto& b, auto*, auto* s) {
         // Only the start flag: byte 4 is 0x01 and byte 1 stays zero.
         return b.drive->StartStopUnit(A, T, L, false, false, true, s);
       },
       "1B 00 00 00 01 00 00 00 00 00 00 00", 6, kOut, 0, 240},
      {"ReadCapacity",
       [](auto& b, auto* d, auto* s) { return b.drive->ReadCapacity(A, T, L, 8, d, s); },
       "25 00 00 00 00 00 00 00 00 00 00 00", 10, kIn, 8, 60},
      {"Read10 8 blocks FUA",
       [](auto& b, auto* d, auto* s) {
         // FUA gives 0x08 in byte 1, the address goes big-endian into bytes 2-5, and the count 8
         // goes into bytes 7-8. The transfer is 8 x 8192 = 65536.
         return b.drive->Read10(A, T, L, true, 0x01020304, 8, d, s);
       },
       "28 08 01 02 03 04 00 00 08 00 00 00", 10, kIn, 65536, 1200},
      {"Read10 0 blocks",
       [](auto& b, auto* d, auto* s) { return b.drive->Read10(A, T, L, false, 5, 0, d, s); },
       "28 00 00 00 00 05 00 00 00 00 00 00", 10, kIn, 0, 1200},
      {"Seek vendor",
       [](auto& b, auto*, auto* s) { return b.drive->Seek(A, T, L, true, 0x00ABCDEF, s); },
       "2B 00 00 AB CD EF 00 00 00 80 00 00", 10, kIn, 0, 600},
      {"Erase all, count cut to 16 bits",
       [](auto& b, auto*, auto* s) { return b.drive->Erase(A, T, L, true, 0x10, 0x12345, s); },
       "2C 04 00 00 00 10 00 23 45 00 00 00", 10, kOut, 0, 14500},
      {"WriteAndVerify",
       [](auto& b, auto* d, auto* s) { return b.drive->WriteAndVerify(A, T, L, 0x20, 2, d, s); },
       "2E 00 00 00 00 20 00 00 02 00 00 00", 10, kOut, 16384, 1200},
      {"Verify blank",
       [](auto& b, auto*, auto* s) { return b.drive->Verify(A, T, L, true, 7, 3, s); },
       "2F 04 00 00 00 07 00 00 03 00 00 00", 10, kOut, 0, 960},
      {"SynchronizeCache immediate",
       [](auto& b, auto* d, auto* s) {
         // Immediate gives 0x02 in byte 1; address 0x100 fills bytes 2-5 and the count 4 fills
         // bytes 7-8. The buffer is not used: length 0.
         return b.drive->SynchronizeCache(A, T, L, true, 0x100, 4, d, s);
       },
       "35 02 00 00 01 00 00 00 04 00 00 00", 10, kOut, 0, 1200},
      {"WriteBuffer, offset cut to 24 bits",
       [](auto& b, auto* d, auto* s) {
         // Mode goes to byte 1 and buffer id to byte 2; only the low 24 bits of the offset fit
         // bytes 3-5 (0x1234567 becomes 23 45 67). Length 0x10 fills bytes 6-8 and is the
         // transfer.
         return b.drive->WriteBuffer(A, T, L, 5, 0x1C, 0x1234567, 0x10, d, s);
       },
       "3B 05 1C 23 45 67 00 00 10 00 00 00", 10, kOut, 16, 60},
      {"ReadBuffer",
       [](auto& b, auto* d, auto* s) {
         // Mode 2, id 1, offset 0x10 in bytes 3-5, allocation 0x400 in bytes 6-8 as 00 04 00, so
         // 1024 bytes come in.
         return b.drive->ReadBuffer(A, T, L, 2, 1, 0x10, 0x400, d, s);
       },
       "3C 02 01 00 00 10 00 04 00 00 00 00", 10, kIn, 1024, 60},
      {"LogSelect",
       [](auto& b, auto* d, auto* s) { return b.drive->LogSelect(A, T, L, 0x40, 12, d, s); },
       "4C 00 40 00 00 00 00 00 0C 00 00 00", 10, kOut, 12, 60},
      {"LogSense page 37h",
       [](auto& b, auto* d, auto* s) { return b.drive->LogSense(A, T, L, 0x77, 0, 4048, d, s); },
       "4D 00 77 00 00 00 00 0F D0 00 00 00", 10, kIn, 4048, 240},
      {"LogSense 65534",
       [](auto& b, auto* d, auto* s) {
         // The page byte 0x78 is copied to byte 2 unchanged, the parameter pointer 0x0102 fills
         // bytes 5-6, and the allocation fills bytes 7-8. 65534 fits as FF FE; the next row's
         // 65536 is sent as FF FF while the request still asks for 65536 bytes.
         return b.drive->LogSense(A, T, L, 0x78, 0x0102, 65534, d, s);
       },
       "4D 00 78 00 00 01 02 FF FE 00 00 00", 10, kIn, 65534, 240},
      {"LogSense 65536 sends FFFFh",
       [](auto& b, auto* d, auto* s) { return b.drive->LogSense(A, T, L, 0x78, 3, 65536, d, s); },
       "4D 00 78 00 00 00 03 FF FF 00 00 00", 10, kIn, 65536, 240},
      {"ReadDefectData both lists, format low 3 bits",
       [](auto& b, auto* d, auto* s) {
         // First flag gives 0x10 and second 0x08; only format bits 0-2 are kept (0x0D & 7 = 5), so
         // byte 2 is 0x1D. The 32-bit allocation fills bytes 6-9 and is the transfer length.
         return b.drive->ReadDefectData(A, T, L, true, true, 0x0D, 0x00010004, d, s);
       },
       "B7 00 1D 00 00 00 00 01 00 04 00 00", 12, kIn, 0x00010004, 360},
      {"ReadDefectData grown list",
       [](auto& b, auto* d, auto* s) {
         // Only the second flag: byte 2 is 0x08 with format 0, and 4 bytes are requested.
         return b.drive->ReadDefectData(A, T, L, false, true, 0, 4, d, s);
       },
       "B7 00 08 00 00 00 00 00 00 04 00 00", 12, kIn, 4, 360},
  });
}

// Changer commands that move no data use direction None and time-outs that vary by operation.
TEST(ChangerCommandSet, CommandBlocks) {
  CheckTable({
      {"InitializeElementStatus slow",
       [](auto& b, auto*, auto* s) {
         // The named constant lands in byte 5 as C0; the next row passes 0 and leaves the block
         // all zeros.
         return b.changer->InitializeElementStatus(A, T, L, kInitializeWithMediaType, s);
       },
       "07 00 00 00 00 C0 00 00 00 00 00 00", 6, kNone, 0, 1800},
      {"InitializeElementStatus normal",
       [](auto& b, auto*, auto* s) { return b.changer->InitializeElementStatus(A, T, L, 0, s); },
       "07 00 00 00 00 00 00 00 00 00 00 00", 6, kNone, 0, 1800},
      {"InquirySerialNumber",
       [](auto& b, auto* d, auto* s) { return b.changer->InquirySerialNumber(A, T, L, d, s); },
       "12 01 80 00 18 40 00 00 00 00 00 00", 6, kIn, 24, 32},
      {"MoveMedium invert, library's picker",
       [](auto& b, auto*, auto* s) {
         // Transport address in bytes 2-3, source in bytes 4-5 (10 01), destination in bytes 6-7
         // (01 00); invert sets bit 0 of byte 10.
         return b.changer->MoveMedium(A, T, L, 0, 0x1001, 0x0100, true, s);
       },
       "A5 00 00 00 10 01 01 00 00 00 01 00", 12, kNone, 0, 300},
      {"MoveMedium",
       [](auto& b, auto*, auto* s) {
         // A non-zero transport address 0x0002 shows up in bytes 2-3, and with invert false byte
         // 10 stays zero.
         return b.changer->MoveMedium(A, T, L, 0x0002, 0x0010, 0x0020, false, s);
       },
       "A5 00 00 02 00 10 00 20 00 00 00 00", 12, kNone, 0, 300},
      {"OpenCloseDoor open",
       [](auto& b, auto*, auto* s) { return b.changer->OpenCloseDoor(A, T, L, true, s); },
       "0C 00 00 00 01 00 00 00 00 00 00 00", 6, kNone, 0, 180},
      {"OpenCloseDoor close",
       [](auto& b, auto*, auto* s) { return b.changer->OpenCloseDoor(A, T, L, false, s); },
       "0C 00 00 00 00 00 00 00 00 00 00 00", 6, kNone, 0, 180},
      {"PositionToElement invert",
       [](auto& b, auto*, auto* s) {
         // The element 0x0123 goes in bytes 4-5 and invert in byte 8, in a 10-byte block.
         return b.changer->PositionToElement(A, T, L, 0x0123, true, s);
       },
       "2B 00 00 00 01 23 00 00 01 00 00 00", 10, kNone, 0, 180},
      {"ReadElementStatus slots with tags, 65536",
       [](auto& b, auto* d, auto* s) {
         // Byte 1 is 0x10 for tags ORed with the element type (0x12 here, 0x04 for drives below).
         // Start fills bytes 2-3, count 256 fills bytes 4-5, and allocation 65536 fills bytes 7-9
         // as 01 00 00.
         return b.changer->ReadElementStatus(A, T, L, kElementSlot, 0, 256, true, 65536, d, s);
       },
       "B8 12 00 00 01 00 00 01 00 00 00 00", 12, kIn, 65536, 300},
      {"ReadElementStatus drives",
       [](auto& b, auto* d, auto* s) {
         // Start 0x10, count 12, allocation 2048 as 00 08 00, with no tag bit in byte 1.
         return b.changer->ReadElementStatus(A, T, L, kElementDrive, 0x10, 12, false, 2048, d, s);
       },
       "B8 04 00 10 00 0C 00 00 08 00 00 00", 12, kIn, 2048, 300},
      {"Release", [](auto& b, auto*, auto* s) { return b.changer->Release(A, T, L, s); },
       "17 00 00 00 00 00 00 00 00 00 00 00", 6, kNone, 0, 32},
      {"ReleaseMagazine",
       [](auto& b, auto*, auto* s) { return b.changer->ReleaseMagazine(A, T, L, s); },
       "C3 00 00 00 00 00 00 00 00 00 00 00", 6, kNone, 0, 180},
      {"RezeroUnit", [](auto& b, auto*, auto* s) { return b.changer->RezeroUnit(A, T, L, s); },
       "01 00 00 00 00 80 00 00 00 00 00 00", 6, kNone, 0, 1200},
      {"SetLibraryConfiguration",
       [](auto& b, auto*, auto* s) {
         // The first argument goes to byte 1 and the 32-bit value big-endian to bytes 2-5. Bytes
         // 6-9 are fixed and match the UnlockLibrary row.
         return b.changer->SetLibraryConfiguration(A, T, L, 1, 0x01020304, s);
       },
       "E0 01 01 02 03 04 56 58 4F 4C 00 00", 10, kNone, 0, 32},
      {"UnlockLibrary",
       [](auto& b, auto*, auto* s) { return b.changer->UnlockLibrary(A, T, L, s); },
       "E0 55 55 4E 4C 4B 56 58 4F 4C 00 00", 10, kNone, 0, 32},
  });
}

// The MO set takes block size, page control and page as separate arguments, and most of its
// time-outs are 32, 310, 610 or 1200 seconds.
TEST(MoCommandSet, CommandBlocks) {
  CheckTable({
      {"TestUnitReady", [](auto& b, auto*, auto* s) { return b.mo->TestUnitReady(A, T, L, s); },
       "00 00 00 00 00 00 00 00 00 00 00 00", 6, kIn, 0, 32},
      {"Inquiry",
       [](auto& b, auto* d, auto* s) { return b.mo->Inquiry(A, T, L, false, 0, 48, d, s); },
       "12 00 00 00 30 00 00 00 00 00 00 00", 6, kIn, 48, 32},
      {"Inquiry page 80h",
       [](auto& b, auto* d, auto* s) { return b.mo->Inquiry(A, T, L, true, 0x80, 24, d, s); },
       "12 01 80 00 18 00 00 00 00 00 00 00", 6, kIn, 24, 32},
      {"Reserve", [](auto& b, auto*, auto* s) { return b.mo->Reserve(A, T, L, 0x02, 0x05, s); },
       "16 02 05 00 00 00 00 00 00 00 00 00", 6, kOut, 0, 32},
      {"Release", [](auto& b, auto*, auto* s) { return b.mo->Release(A, T, L, 0, 0, s); },
       "17 00 00 00 00 00 00 00 00 00 00 00", 6, kOut, 0, 32},
      {"StartStopUnit all flags",
       [](auto& b, auto*, auto* s) { return b.mo->StartStopUnit(A, T, L, true, true, true, s); },
       "1B 01 00 00 03 00 00 00 00 00 00 00", 6, kOut, 0, 1200},
      {"ReadCapacity",
       [](auto& b, auto* d, auto* s) { return b.mo->ReadCapacity(A, T, L, 8, d, s); },
       "25 00 00 00 00 00 00 00 00 00 00 00", 10, kIn, 8, 32},
      {"Read10 16 x 2048",
       [](auto& b, auto* d, auto* s) {
         // The first flag gives 0x08 in byte 1 and the second 0x80 in byte 9; the transfer is 16 x
         // 2048 = 32768.
         return b.mo->Read10(A, T, L, true, true, 0x100, 16, 2048, d, s);
       },
       "28 08 00 00 01 00 00 00 10 80 00 00", 10, kIn, 32768, 1200},
      {"Seek", [](auto& b, auto*, auto* s) { return b.mo->Seek(A, T, L, false, 0xFFFFFFFF, s); },
       "2B 00 FF FF FF FF 00 00 00 00 00 00", 10, kIn, 0, 610},
      {"Erase both flags",
       [](auto& b, auto*, auto* s) { return b.mo->Erase(A, T, L, true, true, 1, 2, s); },
       "2C 04 00 00 00 01 00 00 02 80 00 00", 10, kOut, 0, 1200},
      {"WriteAndVerify all flags",
       [](auto& b, auto* d, auto* s) {
         // Flags give 0x04 in byte 1 and 0x80 | 0x40 = 0xC0 in byte 9; the transfer is 4 x 512 =
         // 2048.
         return b.mo->WriteAndVerify(A, T, L, true, true, true, 2, 4, 512, d, s);
       },
       "2E 04 00 00 00 02 00 00 04 C0 00 00", 10, kOut, 2048, 1200},
      {"WriteAndVerify control bit 6",
       [](auto& b, auto* d, auto* s) {
         // Only the third flag: byte 9 is 0x40 and byte 1 stays zero; the transfer is 1 x 1024.
         return b.mo->WriteAndVerify(A, T, L, false, false, true, 0, 1, 1024, d, s);
       },
       "2E 00 00 00 00 00 00 00 01 40 00 00", 10, kOut, 1024, 1200},
      {"Verify blank, count cut to 16 bits",
       [](auto& b, auto*, auto* s) { return b.mo->Verify(A, T, L, true, 3, 0x10005, s); },
       "2F 04 00 00 00 03 00 00 05 00 00 00", 10, kOut, 0, 610},
      {"WriteBuffer data",
       [](auto& b, auto* d, auto* s) {
         // Offset 0x8000 fills bytes 3-5 as 00 80 00 and length 0x4000 fills bytes 6-8 as 00 40
         // 00, so 16384 bytes go out.
         return b.mo->WriteBuffer(A, T, L, 2, 0, 0x8000, 0x4000, d, s);
       },
       "3B 02 00 00 80 00 00 40 00 00 00 00", 10, kOut, 16384, 310},
      {"WriteBuffer largest offset",
       [](auto& b, auto*, auto* s) {
         // Mode 7 and offset 0xFFFFFF are the largest values the argument checks accept. A null
         // buffer passes because length 0 moves nothing.
         return b.mo->WriteBuffer(A, T, L, 7, 0x1C, 0xFFFFFF, 0, nullptr, s);
       },
       "3B 07 1C FF FF FF 00 00 00 00 00 00", 10, kOut, 0, 310},
      {"ChangeDefinition download",
       [](auto& b, auto* d, auto* s) {
         // The vendor constant is placed in byte 3 and the length 13 in byte 8, which is also the
         // Out transfer.
         return b.mo->ChangeDefinition(A, T, L, vendor::kMoDownloadDefinition, 13, d, s);
       },
       "40 00 00 44 00 00 00 00 0D 00 00 00", 10, kOut, 13, 310},
      {"LogSelect",
       [](auto& b, auto* d, auto* s) { return b.mo->LogSelect(A, T, L, 0x02, 0x40, 12, d, s); },
       "4C 02 40 00 00 00 00 00 0C 00 00 00", 10, kOut, 12, 32},
      {"LogSense pc 1 page 33h",
       [](auto& b, auto* d, auto* s) { return b.mo->LogSense(A, T, L, 1, 0x33, 0, 46, d, s); },
       "4D 00 73 00 00 00 00 00 2E 00 00 00", 10, kIn, 46, 610},
      {"LogSense largest values",
       [](auto& b, auto* d, auto* s) {
         // Page control 3 with page 0x3F gives 3<<6 | 0x3F = 0xFF in byte 2, and 0xFFFF is the
         // largest allocation the 16-bit field holds.
         return b.mo->LogSense(A, T, L, 3, 0x3F, 0x0102, 0xFFFF, d, s);
       },
       "4D 00 FF 00 00 01 02 FF FF 00 00 00", 10, kIn, 0xFFFF, 610},
  });
}

// Out-of-range arguments return a distinct status and nothing reaches the device.
TEST(MoCommandSet, ArgumentChecksSendNothing) {
  struct Case {
    const char* name;
    std::function<device::StatusCode(MoCommandSet&, uint8_t* buffer, uint8_t* sense)> call;
    device::StatusCode expected;
  };
  // When several arguments are bad, the codes show which one is reported: a bad page beats a bad
  // page control, and a bad length beats a bad offset, which beats a bad mode. Page control 4,
  // page 0x40, mode 8 and 24-bit overflow are the first rejected values.
  const Case cases[] = {
      {"page control 4",
       [](auto& m, auto* d, auto* s) { return m.LogSense(A, T, L, 4, 0x10, 0, 46, d, s); }, 514},
      {"page 40h",
       [](auto& m, auto* d, auto* s) { return m.LogSense(A, T, L, 1, 0x40, 0, 46, d, s); }, 513},
      {"both", [](auto& m, auto* d, auto* s) { return m.LogSense(A, T, L, 4, 0x40, 0, 46, d, s); },
       513},
      {"mode 8",
       [](auto& m, auto* d, auto* s) { return m.WriteBuffer(A, T, L, 8, 0, 0, 16, d, s); }, 516},
      {"offset",
       [](auto& m, auto* d, auto* s) { return m.WriteBuffer(A, T, L, 2, 0, 0x1000000, 16, d, s); },
       517},
      {"length",
       [](auto& m, auto* d, auto* s) { return m.WriteBuffer(A, T, L, 2, 0, 0, 0x1000000, d, s); },
       518},
      {"mode and offset",
       [](auto& m, auto* d, auto* s) { return m.WriteBuffer(A, T, L, 9, 0, 0x1000000, 16, d, s); },
       517},
      {"mode and length",
       [](auto& m, auto* d, auto* s) { return m.WriteBuffer(A, T, L, 9, 0, 0, 0x1000000, d, s); },
       518},
      {"all three",
       [](auto& m, auto* d, auto* s) {
         return m.WriteBuffer(A, T, L, 9, 0, 0x1000000, 0x1000000, d, s);
       },
       518},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandBench bench;
    // A 64-byte buffer is enough because the device must never be asked for data.
    uint8_t buffer[64] = {};
    EXPECT_EQ(c.call(*bench.mo, buffer, bench.sense.data()), c.expected);
    // The refusal happens before the executor, so the device records nothing.
    EXPECT_TRUE(bench.Commands().empty());
  }
}

// A transfer whose length does not fit its field in the block (or 32 bits,
// or has no buffer) is refused before anything is sent: the block never asks
// for another amount than the transfer moves.
TEST(CommandSets, TransferThatDoesNotFitIsRefused) {
  using Call = std::function<device::StatusCode(CommandBench&, uint8_t*, uint8_t*, uint32_t*)>;
  // The call also gets a pointer for the received count; lambdas whose operation has no such
  // parameter ignore it.
  struct Case {
    const char* name;
    Call call;
    device::StatusCode expected;
  };
  // The largest counts that fit are sent unchanged (the command block tables).
  const Case cases[] = {
      {"VXO Read10 65536 blocks",
       [](auto& b, auto* d, auto* s, auto* n) {
         // 0x10000 blocks do not fit the 16-bit count in bytes 7-8. Erase and Verify instead cut
         // their counts silently, since they move no data.
         return b.drive->Read10(A, T, L, false, 0, 0x10000, d, s, n);
       },
       518},
      {"VXO WriteAndVerify 65536 blocks",
       [](auto& b, auto* d, auto* s, auto*) {
         return b.drive->WriteAndVerify(A, T, L, 0, 0x10000, d, s);
       },
       518},
      {"VXO WriteAndVerify without a buffer",
       [](auto& b, auto*, auto* s, auto*) {
         // One block means 8192 bytes to send, so a null buffer is refused rather than passed on.
         return b.drive->WriteAndVerify(A, T, L, 0, 1, nullptr, s);
       },
       518},
      {"VXO WriteBuffer length above 24 bits",
       [](auto& b, auto* d, auto* s, auto*) {
         // 0x1000000 needs 25 bits, one more than the length field in bytes 6-8 holds.
         return b.drive->WriteBuffer(A, T, L, 5, 0, 0, 0x1000000, d, s);
       },
       518},
      {"VXO ReadBuffer allocation above 24 bits",
       [](auto& b, auto* d, auto* s, auto* n) {
         return b.drive->ReadBuffer(A, T, L, 2, 0, 0, 0x1000000, d, s, n);
       },
       518},
      {"VXO LogSelect length above 16 bits",
       [](auto& b, auto* d, auto* s, auto*) {
         // 0x10000 is one past the 16-bit length field in bytes 7-8.
         return b.drive->LogSelect(A, T, L, 0x40, 0x10000, d, s);
       },
       518},
      {"VXO Inquiry without a buffer",
       [](auto& b, auto*, auto* s, auto* n) {
         // A data-in request of 36 bytes with no buffer to receive them.
         return b.drive->Inquiry(A, T, L, false, 0, 36, nullptr, s, n);
       },
       518},
      {"MO Read10 65536 blocks",
       [](auto& b, auto* d, auto* s, auto* n) {
         // The block count, not the byte total, overflows here: 0x10000 does not fit bytes 7-8.
         return b.mo->Read10(A, T, L, false, false, 0, 0x10000, 512, d, s, n);
       },
       518},
      {"MO Read10 blocks x size wraps 32 bits",
       [](auto& b, auto* d, auto* s, auto* n) {
         // 0x8000 x 0x20000 = 0x100000000, which wraps to 0 in 32 bits although each factor fits
         // its field.
         return b.mo->Read10(A, T, L, false, false, 0, 0x8000, 0x20000, d, s, n);
       },
       518},
      {"MO WriteAndVerify blocks x size wraps 32 bits",
       [](auto& b, auto* d, auto* s, auto*) {
         // 0x10 x 0x10000000 = 0x100000000 also wraps to 0, so the write is refused too.
         return b.mo->WriteAndVerify(A, T, L, false, false, false, 0, 0x10, 0x10000000, d, s);
       },
       518},
      {"MO LogSelect length above 16 bits",
       [](auto& b, auto* d, auto* s, auto*) {
         return b.mo->LogSelect(A, T, L, 0, 0x40, 0x10000, d, s);
       },
       518},
      {"changer ReadElementStatus allocation above 24 bits",
       [](auto& b, auto* d, auto* s, auto* n) {
         // The allocation field in bytes 7-9 holds 24 bits; 0x1000000 needs 25.
         return b.changer->ReadElementStatus(A, T, L, 0, 0, 1, false, 0x1000000, d, s, n);
       },
       518},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandBench bench;
    std::vector<uint8_t> buffer(0x10000);
    // A sentinel that shows whether a refused call wrote the received count.
    uint32_t received = 12345;
    EXPECT_EQ(c.call(bench, buffer.data(), bench.sense.data(), &received), c.expected);
    EXPECT_TRUE(bench.Commands().empty());
    // Operations that report a received count report nothing received.
    EXPECT_TRUE(received == 12345 || received == 0) << received;
  }
}

TEST(CommandSets, ResultOfExecuteIsReturnedUnchanged) {
  CommandBench bench;
  // CHECK CONDITION with sense key 6 and ASC 29h for the next command.
  bench.ReplyCheck(0x06, 0x29, 0x00);
  // The executor's status for the check condition comes back as is, and the device's sense bytes
  // are copied into the caller's sense buffer (key at byte 2, ASC at byte 12).
  EXPECT_EQ(bench.drive->TestUnitReady(A, T, L, bench.sense.data()), 263);
  EXPECT_EQ(bench.sense[2], 0x06);
  EXPECT_EQ(bench.sense[12], 0x29);

  // A data-in command that moves fewer bytes than asked: 18, and the number
  // of bytes received is handed back.
  bench.Reply(Hex("08 80 02 02 1F"));
  uint8_t inquiry[56] = {};
  uint32_t received = 0;
  EXPECT_EQ(bench.drive->Inquiry(A, T, L, false, 0, 56, inquiry, bench.sense.data(), &received),
            18);
  EXPECT_EQ(received, 5u);
  // On the SPTI path each command set's InitStatus is 0, and the shared useSpti flag is still true
  // after commands run.
  EXPECT_EQ(bench.drive->InitStatus(), 0);
  EXPECT_EQ(bench.changer->InitStatus(), 0);
  EXPECT_EQ(bench.mo->InitStatus(), 0);
  EXPECT_TRUE(bench.useSpti.load());
}

// The short-reply status and the received count must be the same whether the request goes through
// SPTI or the ASPI library.
TEST(CommandSets, ReceivedCountOfAShortReplyOnBothTransports) {
  struct Transport {
    const char* name;
    const char* aspiLibrary;
  };
  struct Reply {
    const char* name;
    size_t bytes;  // the device has this many bytes to give
    device::StatusCode status;
    uint32_t received;
  };
  const Reply replies[] = {
      {"short", 5, 18, 5},
      {"one byte", 1, 18, 1},
      {"full", 56, 0, 56},
  };
  // An empty library name selects SPTI; the ASPI case loads the library named by VXO_ASPI_LIBRARY.
  for (const Transport t : {Transport{"SPTI", ""}, Transport{"ASPI", VXO_ASPI_LIBRARY}}) {
    for (const Reply& r : replies) {
      SCOPED_TRACE(::testing::Message() << t.name << ", " << r.name);
      CommandBench bench(t.aspiLibrary);
      ASSERT_EQ(bench.drive->InitStatus(), 0);
      // The bench sets useSpti only when the library name is empty.
      ASSERT_EQ(bench.useSpti.load(), *t.aspiLibrary == 0);
      // The device offers r.bytes bytes of 0x33 against the 56 the Inquiry asks for.
      bench.Reply(std::vector<uint8_t>(r.bytes, 0x33));
      uint8_t inquiry[56] = {};
      // The sentinel must be replaced with the exact count: 5 or 1 for a short reply with status
      // 18, or 56 with status 0 when the reply fills the request.
      uint32_t received = 12345;
      EXPECT_EQ(bench.drive->Inquiry(A, T, L, false, 0, 56, inquiry, bench.sense.data(), &received),
                r.status);
      EXPECT_EQ(received, r.received);
    }
  }
}

}  // namespace
}  // namespace commands::testing

/*
 * Issues identification, capacity and log commands through the drive, MO and changer command sets
 * into fixed-size local buffers, and decodes the replies into the header's records. ReadInquiry
 * and ReadVpdPage share the INQUIRY path. Received bounds every decode by the smaller of the
 * buffer size and the byte count returned. AcceptShort turns a data over- or under-run into
 * success where a reply may vary in length. Log resets build a 12-byte list with MakeLogResetList
 * and send it one page at a time, stopping at the first failure.
 */
#include "commands/CommandHelpers.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "device/Status.h"
#include "platform/BigEndian.h"

namespace commands {

namespace {

// Callers of variable-length reads take a data over/under-run as success.
StatusCode AcceptShort(StatusCode status) { return device::ShortReplyIsGood(status); }

// A reader over the bytes the device returned into a local buffer.
platform::ByteReader Received(const uint8_t* buffer, size_t capacity, uint32_t received) {
  // The smaller of the two sizes sets the reader's length, so a device that reports more bytes
  // than the buffer holds cannot widen the reads. For example, a 56-byte buffer with 36 bytes
  // received yields a 36-byte reader: vendor, product and revision fill, and everything later
  // reads as 0.
  return platform::ByteReader(buffer, std::min<size_t>(capacity, received));
}

bool Bit(uint8_t byte, int bit) {
  // Shifts the wanted bit down to bit 0 and masks it, so the result is 0 or 1 (for example, byte
  // 0x80 and bit 7 give 1).
  return (byte >> bit) & 1;
}

// Copies N-1 bytes from offset byte for byte and terminates; bytes not
// received read as 0.
template <size_t N>
void CopyText(char (&dst)[N], const platform::ByteReader& r, size_t offset) {
  // Trailing padding bytes such as spaces are kept as they are; only the last slot is forced to
  // NUL.
  for (size_t i = 0; i + 1 < N; ++i) dst[i] = static_cast<char>(r.u8(offset + i));
  dst[N - 1] = 0;
}

// The standard fields of an inquiry reply.
void DecodeInquiryCommon(const platform::ByteReader& r, StandardInquiry& rec) {
  rec.peripheral = r.u8(0);
  rec.removable = Bit(r.u8(1), 7);
  // Byte 2 packs three version numbers. For example, 0x02 gives ISO 0, ECMA 0 and ANSI 2.
  rec.isoVersion = (r.u8(2) >> 6) & 0x03;
  rec.ecmaVersion = (r.u8(2) >> 3) & 0x07;
  rec.ansiVersion = r.u8(2) & 0x07;
  rec.responseFormat = r.u8(3) & 0x07;
  rec.additionalLength = r.u8(4);
  // Byte 7 is read once and tested bit by bit; bit 2 is not decoded.
  const uint8_t b7 = r.u8(7);
  rec.relativeAddressing = Bit(b7, 7);
  rec.wideBus32 = Bit(b7, 6);
  rec.wideBus16 = Bit(b7, 5);
  rec.synchronous = Bit(b7, 4);
  rec.linked = Bit(b7, 3);
  rec.commandQueuing = Bit(b7, 1);
  rec.softReset = Bit(b7, 0);
  CopyText(rec.vendor, r, 8);
  CopyText(rec.product, r, 16);
  CopyText(rec.revision, r, 32);
}

// Parameter list that resets one log page: page code, page length 8, one
// parameter (1000h for page 07h, 8000h for the others) with a 4-byte value of 0.
using LogResetList = std::array<uint8_t, 12>;
constexpr uint8_t kResetPageByte = 0x40;  // page control 01b, no PCR, no save

// The list has a 4-byte page header and one 8-byte parameter. Byte 0 holds the page code, bytes
// 2-3 the page length 0008h, byte 4 the high byte of the parameter code and byte 7 the value
// length. Every other byte, including the 4-byte value, stays 0 from the value-initialised array.
LogResetList MakeLogResetList(uint8_t page, uint8_t parameterLength) {
  LogResetList list{};
  list[0] = page;
  list[3] = 0x08;
  // Only the high byte is set, so the code is 1000h or 8000h. Page 0 (see ClearMoLogPage) takes
  // 8000h.
  list[4] = page == 0x07 ? 0x10 : 0x80;
  list[7] = parameterLength;
  return list;
}

// ClearDriveLogs sends these pages in this order. The MO table also serves ClearMoLogPage as its
// list of accepted page codes.
constexpr uint8_t kDriveLogPages[] = {0x02, 0x03, 0x05, 0x07, 0x33, 0x34, 0x35, 0x36, 0x37};
constexpr uint8_t kMoLogPages[] = {0x02, 0x03, 0x05, 0x07, 0x33, 0x34};

// The parameters of an MO error counter page: code, value length, counter.
struct MoParameter {
  uint16_t code;
  uint8_t length;
  // A pointer to member, so one loop in ReadMoErrorLog can store any 32-bit counter.
  uint32_t MoErrorCounters::*counter;  // null: the 48-bit total
};
// The 6-byte parameter 0005h is the only entry without a counter; its value is combined into
// total5 instead.
constexpr MoParameter kMoParameters[] = {
    {0x0001, 4, &MoErrorCounters::count1}, {0x0002, 4, &MoErrorCounters::count2},
    {0x0003, 4, &MoErrorCounters::count3}, {0x0005, 6, nullptr},
    {0x0006, 4, &MoErrorCounters::count6},
};

// The standard inquiry data of a drive or MO command set into `buffer`: its
// status, the standard fields decoded into `record` (emptied first) and a
// reader over what came.
template <class CommandSet, class Record, size_t N>
std::pair<StatusCode, platform::ByteReader> ReadInquiry(CommandSet& set, uint8_t ha, uint8_t t,
                                                        uint8_t lun, uint8_t (&buffer)[N],
                                                        Record& record, uint8_t* sense) {
  // The record is decoded even when the command fails; with nothing received, every field reads 0.
  uint32_t received = 0;
  const StatusCode status =
      AcceptShort(set.Inquiry(ha, t, lun, false, 0, N, buffer, sense, &received));
  const platform::ByteReader r = Received(buffer, N, received);
  // Resetting before decoding clears any fields left from an earlier call that the new reply does
  // not reach.
  record = Record{};
  DecodeInquiryCommon(r, record);
  // The reader views the caller's buffer, so it is valid only while that array lives. Callers
  // decode their own fields from it.
  return {status, r};
}

// A vital product data page of the drive into `buffer`: the status and a
// reader over what came (nothing when the command failed).
template <size_t N>
std::pair<StatusCode, platform::ByteReader> ReadVpdPage(DriveCommandSet& drive, uint8_t ha,
                                                        uint8_t t, uint8_t lun, uint8_t page,
                                                        uint8_t (&buffer)[N], uint8_t* sense,
                                                        bool shortIsGood) {
  uint32_t received = 0;
  // VPD reads without shortIsGood need an exact-length transfer; otherwise a short reply is
  // already a failure here.
  StatusCode status = drive.Inquiry(ha, t, lun, true, page, N, buffer, sense, &received);
  if (shortIsGood) status = AcceptShort(status);
  // On a nonzero status, the reader is built over 0 bytes, so any decode from it yields zeros.
  return {status, Received(buffer, N, status ? 0 : received)};
}

}  // namespace

StatusCode GetInquiryData(DriveCommandSet& drive, uint8_t ha, uint8_t t, uint8_t lun,
                          InquiryRecord& record, uint8_t* sense) {
  // 56 bytes covers bytes 0-55, the span of InquiryRecord.
  uint8_t buffer[56] = {};
  const auto [status, r] = ReadInquiry(drive, ha, t, lun, buffer, record, sense);
  // Device-specific fields: the date code in bytes 36-39, the serial in bytes 40-49 and the
  // identifier in bytes 50-55.
  CopyText(record.dateCode, r, 36);
  CopyText(record.serial, r, 40);
  CopyText(record.identifier, r, 50);
  return status;
}

StatusCode GetUnitSerialNumber(DriveCommandSet& drive, uint8_t ha, uint8_t t, uint8_t lun,
                               UnitSerialRecord& record, uint8_t* sense) {
  uint8_t buffer[24] = {};
  // Emptied first so a failing call leaves an empty string; the other record fields stay as they
  // were.
  record.serial[0] = 0;
  const auto [status, r] = ReadVpdPage(drive, ha, t, lun, 0x80, buffer, sense, true);
  if (status) return status;
  record.peripheral = r.u8(0);
  record.pageCode = r.u8(1);
  record.pageLength = r.u8(3);
  // The text starts at the first digit or letter and ends before the first
  // space or control character, within the page and the bytes received.
  const size_t end = std::min<size_t>(4 + size_t{record.pageLength}, r.size());
  size_t p = 4;
  while (p < end && r.u8(p) < '0') ++p;
  size_t n = 0;
  // Copying stops at a space or control character, at 0x7A or above, at end, or after 20
  // characters. For example, "  AB12 X" yields "AB12".
  while (p < end && n + 1 < sizeof record.serial && r.u8(p) > 0x20 && r.u8(p) < 0x7A)
    record.serial[n++] = static_cast<char>(r.u8(p++));
  record.serial[n] = 0;
  return status;
}

StatusCode GetMediaSerialNumber(DriveCommandSet& drive, uint8_t ha, uint8_t t, uint8_t lun,
                                MediaSerialRecord& record, uint8_t* sense) {
  uint8_t buffer[12] = {};
  record.text[0] = 0;
  const auto [status, r] = ReadVpdPage(drive, ha, t, lun, 0xC1, buffer, sense, false);
  if (status) return status;
  // Five bytes at two hex digits each give 10 characters plus NUL, exactly the 11-byte text. Bytes
  // 7-11 are the last five of the 12-byte buffer.
  std::snprintf(record.text, sizeof record.text, "%02x%02x%02x%02x%02x", r.u8(7), r.u8(8), r.u8(9),
                r.u8(10), r.u8(11));
  record.peripheral = r.u8(0);
  record.pageCode = r.u8(1);
  record.pageLength = r.u8(3);
  return status;
}

StatusCode GetCapacity(DriveCommandSet& drive, uint8_t ha, uint8_t t, uint8_t lun,
                       uint32_t& lastLba, uint32_t& blockLength, uint8_t* sense) {
  uint8_t buffer[8] = {};
  uint32_t received = 0;
  // There is no AcceptShort here, so any under-run is returned as the caller's status while the
  // fields are still decoded.
  const StatusCode status = drive.ReadCapacity(ha, t, lun, sizeof buffer, buffer, sense, &received);
  const platform::ByteReader r = Received(buffer, sizeof buffer, received);
  // Both values are read big-endian from bytes 0-3 and 4-7; either one is 0 when its bytes were
  // not received.
  lastLba = r.u32(0);
  blockLength = r.u32(4);
  return status;
}

StatusCode ClearLogPage37(DriveCommandSet& drive, uint8_t ha, uint8_t t, uint8_t lun,
                          uint8_t* sense) {
  // A single LOG SELECT with a 4-byte value length; the status is returned unchanged.
  const LogResetList list = MakeLogResetList(0x37, 4);
  return drive.LogSelect(ha, t, lun, kResetPageByte, list.size(), list.data(), sense);
}

StatusCode ReadLogPage37(DriveCommandSet& drive, uint8_t ha, uint8_t t, uint8_t lun,
                         LogPage37Counters& counters, uint8_t* sense) {
  // 4048 bytes cover the words (bytes 4-1623) and value1708 (bytes 1708-1709). The vector keeps
  // this buffer off the stack.
  constexpr uint32_t kAllocation = 4048;
  std::vector<uint8_t> buffer(kAllocation);
  uint32_t received = 0;
  const StatusCode status = AcceptShort(
      drive.LogSense(ha, t, lun, 0x77, 0, kAllocation, buffer.data(), sense, &received));
  if (status) return status;
  const platform::ByteReader r = Received(buffer.data(), buffer.size(), received);
  counters.value1708 = r.u16(1708);
  // For example, k = 404 reads bytes 1620-1623. Words past the received length come out 0.
  for (size_t k = 0; k < counters.words.size(); ++k) counters.words[k] = r.u32(4 + 4 * k);
  return status;
}

StatusCode ClearDriveLogs(DriveCommandSet& drive, uint8_t ha, uint8_t t, uint8_t lun,
                          uint8_t* sense) {
  // Pages reset before a failure stay reset; the failing status is returned and later pages are
  // not sent.
  for (const uint8_t page : kDriveLogPages) {
    const LogResetList list = MakeLogResetList(page, 4);
    if (const StatusCode status =
            drive.LogSelect(ha, t, lun, kResetPageByte, list.size(), list.data(), sense))
      return status;
  }
  return 0;
}

StatusCode ClearMoLogs(MoCommandSet& mo, uint8_t ha, uint8_t t, uint8_t lun, uint8_t* sense) {
  for (const uint8_t page : kMoLogPages)
    if (const StatusCode status = ClearMoLogPage(mo, ha, t, lun, page, sense)) return status;
  return 0;
}

StatusCode GetMoInquiryData(MoCommandSet& mo, uint8_t ha, uint8_t t, uint8_t lun,
                            MoInquiryRecord& record, uint8_t* sense) {
  uint8_t buffer[48] = {};
  const auto [status, r] = ReadInquiry(mo, ha, t, lun, buffer, record, sense);
  // Byte 3 bit 7 and bytes 36-44 are MO-specific additions to the common fields.
  record.asynchronousEvents = Bit(r.u8(3), 7);
  CopyText(record.vendorText, r, 36);
  record.byte44 = r.u8(44);
  return status;
}

StatusCode GetMoCapacity(MoCommandSet& mo, uint8_t ha, uint8_t t, uint8_t lun, uint32_t& lastLba,
                         uint32_t& blockLength, uint8_t* sense) {
  uint8_t buffer[8] = {};
  uint32_t received = 0;
  // Mirrors GetCapacity on the MO set: the status comes back unchanged, and the fields are decoded
  // from whatever arrived.
  const StatusCode status = mo.ReadCapacity(ha, t, lun, sizeof buffer, buffer, sense, &received);
  const platform::ByteReader r = Received(buffer, sizeof buffer, received);
  lastLba = r.u32(0);
  blockLength = r.u32(4);
  return status;
}

StatusCode ReadMoErrorLog(MoCommandSet& mo, uint8_t ha, uint8_t t, uint8_t lun, uint8_t pageControl,
                          uint8_t page, MoErrorCounters& counters, uint8_t* sense) {
  // Zeroed first so that a failure, or a parameter absent from the reply, reads as 0.
  counters = MoErrorCounters{};
  uint8_t buffer[46] = {};
  uint32_t received = 0;
  const StatusCode status =
      mo.LogSense(ha, t, lun, pageControl, page, 0, sizeof buffer, buffer, sense, &received);
  if (status) return status;
  const platform::ByteReader r = Received(buffer, sizeof buffer, received);
  counters.pageLength = r.u16(2);
  // Scan for the parameter headers (code, control byte 0, length); a match
  // is taken with its value only when both were received.
  size_t pos = 4;
  // The scan advances one byte at a time until a header matches. A match then skips its whole
  // parameter. For example, 0001h with length 4 at pos 4 sets count1 from bytes 8-11 and moves pos
  // to 12.
  while (pos < sizeof buffer) {
    const MoParameter* match = nullptr;
    for (const MoParameter& p : kMoParameters) {
      // r.has requires the 4-byte header and the whole value to lie within the bytes received, so
      // a parameter cut short is never taken.
      if (r.has(pos, 4 + size_t{p.length}) && r.u16(pos) == p.code && r.u8(pos + 2) == 0 &&
          r.u8(pos + 3) == p.length) {
        match = &p;
        break;
      }
    }
    if (!match) {
      ++pos;
      continue;
    }
    if (match->counter)
      counters.*(match->counter) = r.u32(pos + 4);
    else
      counters.total5 = double(r.u32(pos + 4)) * 65536.0 + double(r.u16(pos + 8));
    pos += 4 + size_t{match->length};
  }
  return status;
}

StatusCode ClearMoLogPage(MoCommandSet& mo, uint8_t ha, uint8_t t, uint8_t lun, uint8_t page,
                          uint8_t* sense) {
  const bool listed =
      std::find(std::begin(kMoLogPages), std::end(kMoLogPages), page) != std::end(kMoLogPages);
  // A page outside kMoLogPages becomes page code 0. Since 0 is not 07h, it is sent with parameter
  // code 8000h.
  const LogResetList list = MakeLogResetList(listed ? page : 0, 0);
  return mo.LogSelect(ha, t, lun, 0, kResetPageByte, list.size(), list.data(), sense);
}

StatusCode GetDeviceSerial(DriveCommandSet& drive, ChangerCommandSet& changer,
                           const device::DeviceAddress& address, std::string& serial,
                           uint8_t* sense) {
  // Cleared first so every failing path returns an empty string.
  serial.clear();
  InquiryRecord inquiry;
  StatusCode status =
      GetInquiryData(drive, address.hostAdapter, address.target, address.lun, inquiry, sense);
  if (status) return status;
  // Byte 0 is compared whole, so 08h matches only with qualifier bits 0. The drive path returns
  // the inquiry serial field as copied, padding included.
  if (inquiry.peripheral != 0x08) {
    serial = inquiry.serial;
    return 0;
  }
  uint8_t buffer[24] = {};
  uint32_t received = 0;
  // The changer path uses its own serial-number inquiry into a 24-byte buffer; a short reply
  // counts as success.
  status = AcceptShort(changer.InquirySerialNumber(address.hostAdapter, address.target, address.lun,
                                                   buffer, sense, &received));
  if (status) return status;
  const platform::ByteReader r = Received(buffer, sizeof buffer, received);
  size_t p = 4;
  while (p < r.size() && r.u8(p) == 0x20) ++p;
  while (p < r.size() && r.u8(p) > 0x20) serial.push_back(static_cast<char>(r.u8(p++)));
  return 0;
}

uint8_t GetAdapterCount(DriveCommandSet& drive, uint8_t hostAdapter) {
  device::HostAdapterInfo info;
  // Any nonzero result from the host adapter inquiry falls back to 6; otherwise the reported count
  // is returned as is, 0 included.
  if (drive.Executor().HostAdapterInquiry(hostAdapter, info) != 0) return 6;
  return info.adapterCount;
}

}  // namespace commands

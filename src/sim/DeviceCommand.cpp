/*
 * Decodes the command fields the simulated devices share and builds their common answers. The
 * data-in copy is bounded three ways: by the page size, by the allocation length and by the
 * request's buffer. List pages and INQUIRY data are laid out in place. Modelled microseconds
 * become whole milliseconds, with the remainder carried in a value the caller keeps between
 * commands.
 */
#include "sim/DeviceCommand.h"

#include <algorithm>
#include <cstring>

namespace sim {

InquiryFields InquiryFieldsOf(const DeviceCommand& c) {
  const auto cdb = c.cdb();
  // Bit 0 of byte 1 is the EVPD flag; byte 2 is the page code and byte 4 the one-byte allocation
  // length.
  return {(cdb.u8(1) & 0x01) != 0, cdb.u8(2), cdb.u8(4)};
}

LogSenseFields LogSenseFieldsOf(const DeviceCommand& c) {
  const auto cdb = c.cdb();
  // Byte 2 carries the page control in bits 7..6 and the page code in bits 5..0; the 16-bit fields
  // at bytes 5..6 and 7..8 give the parameter pointer and the allocation length.
  return {static_cast<uint8_t>(cdb.u8(2) >> 6), static_cast<uint8_t>(cdb.u8(2) & 0x3F), cdb.u16(5),
          cdb.u16(7)};
}

BufferFields BufferFieldsOf(const DeviceCommand& c) {
  const auto cdb = c.cdb();
  // The mode is the low five bits of byte 1; the offset and the length are 24-bit fields at bytes
  // 3..5 and 6..8.
  return {static_cast<uint8_t>(cdb.u8(1) & 0x1F), cdb.u8(2), cdb.u24(3), cdb.u24(6)};
}

void DataIn(const platform::ScsiRequest& req, platform::ScsiResult& res, const uint8_t* data,
            size_t size, size_t allocation) {
  size_t n = std::min(size, allocation);
  // A request that is not data-in, or that has no buffer, moves nothing even when the device has
  // data to give.
  if (req.direction != platform::DataDirection::In || !req.data) n = 0;
  n = std::min<size_t>(n, req.length);
  if (n) std::memcpy(req.data, data, n);
  res.transferred = static_cast<uint32_t>(n);
}

void DataIn(DeviceCommand& c, const uint8_t* data, size_t size, size_t allocation) {
  DataIn(c.req, c.res, data, size, allocation);
}

std::vector<uint8_t> ListPage(uint8_t byte0, uint8_t byte1, std::span<const uint8_t> list) {
  std::vector<uint8_t> d(4 + list.size(), 0);
  d[0] = byte0;
  d[1] = byte1;
  platform::putU16(&d[2], static_cast<uint32_t>(list.size()));
  std::copy(list.begin(), list.end(), d.begin() + 4);
  return d;
}

void PutText(uint8_t* dst, const std::string& text, size_t width) {
  // The field is blank-filled first, so a short text ends in blanks and a long one is cut at
  // `width`.
  std::memset(dst, ' ', width);
  std::memcpy(dst, text.data(), std::min(width, text.size()));
}

void PutStandardInquiry(uint8_t* d, size_t size, uint8_t peripheral, const std::string& vendor,
                        const std::string& product, const std::string& revision) {
  d[0] = peripheral;
  d[2] = 0x02;
  d[3] = 0x02;
  // The additional length counts the bytes after byte 4, so 36 bytes of data give 31.
  d[4] = static_cast<uint8_t>(size - 5);
  PutText(d + 8, vendor, 8);
  PutText(d + 16, product, 16);
  PutText(d + 32, revision, 4);
}

uint64_t TakeWholeMs(uint64_t& carryUs, uint64_t us) {
  // Example: a carry of 700 plus 1500 us gives 2200; the function returns 2 and keeps 200 for the
  // next command.
  carryUs += us;
  const uint64_t ms = carryUs / 1000;
  carryUs %= 1000;
  return ms;
}

}  // namespace sim

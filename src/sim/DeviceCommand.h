#pragma once
// One command on its way through a simulated device, and what the simulated
// devices decode and answer alike: the fields of INQUIRY, LOG SENSE and READ
// or WRITE BUFFER, the data-in phase, blank-padded texts, the standard INQUIRY
// data and the modelled time in whole milliseconds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/BigEndian.h"
#include "platform/ScsiHost.h"

namespace sim {

struct DeviceCommand {
  const platform::ScsiRequest& req;
  platform::ScsiResult& res;
  uint64_t nowMs;
  uint64_t us = 0;  // modelled duration so far
  uint8_t op() const { return req.cdb[0]; }
  platform::ByteReader cdb() const { return {req.cdb.data(), req.cdb.size()}; }
  // Bytes the host sent with a data-out command (never past its buffer).
  platform::ByteReader out(size_t listLength) const {
    if (req.direction != platform::DataDirection::Out || !req.data) return {nullptr, 0};
    return {req.data, listLength < req.length ? listLength : req.length};
  }
};

// INQUIRY: vital product data asked for, its page code, the allocation length.
struct InquiryFields {
  bool evpd;
  uint8_t page;
  uint8_t allocation;
};
InquiryFields InquiryFieldsOf(const DeviceCommand& c);

// LOG SENSE: page control, page code, parameter pointer, allocation length.
struct LogSenseFields {
  uint8_t pc;
  uint8_t page;
  uint16_t pointer;
  uint16_t allocation;
};
LogSenseFields LogSenseFieldsOf(const DeviceCommand& c);

// READ BUFFER and WRITE BUFFER: mode, buffer id, offset, and the allocation
// (READ) or parameter list (WRITE) length.
struct BufferFields {
  uint8_t mode;
  uint8_t id;
  uint32_t offset;
  uint32_t length;
};
BufferFields BufferFieldsOf(const DeviceCommand& c);

// Data in: at most `allocation` bytes of `size`, within the request's buffer;
// sets the transferred count (0 without a data-in buffer).
void DataIn(DeviceCommand& c, const uint8_t* data, size_t size, size_t allocation);
void DataIn(const platform::ScsiRequest& req, platform::ScsiResult& res, const uint8_t* data,
            size_t size, size_t allocation);

// A page that is a list of bytes after a 4-byte header: `byte0` (the
// peripheral device type of a VPD page, the page code of a log page), `byte1`
// (the page code of a VPD page), the list's length in bytes 2..3.
std::vector<uint8_t> ListPage(uint8_t byte0, uint8_t byte1, std::span<const uint8_t> list);
// The bytes of a text.
inline std::span<const uint8_t> TextBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// `text` in a field of `width` bytes, cut or padded with blanks.
void PutText(uint8_t* dst, const std::string& text, size_t width);

// Bytes 0..35 of standard INQUIRY data of `size` bytes: the peripheral
// device type, SCSI-2 version and response format, the additional length,
// vendor, product and revision. Byte 1 and bytes 5..7 are left as they are.
void PutStandardInquiry(uint8_t* d, size_t size, uint8_t peripheral, const std::string& vendor,
                        const std::string& product, const std::string& revision);

// Adds a command's modelled time to the sub-millisecond rest carried from the
// commands before; gives the whole milliseconds and keeps the new rest.
uint64_t TakeWholeMs(uint64_t& carryUs, uint64_t us);

}  // namespace sim

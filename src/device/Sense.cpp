/*
 * Reads SCSI sense data in fixed format (70h, 71h) or descriptor format (72h, 73h).
 * DecodeSenseFields picks the key, ASC, ASCQ and deferred flag by response code. ReadSense adds
 * the information field, taken from fixed bytes 3-6 or from the first information descriptor.
 * FixedFormatSense rebuilds descriptor data as a fixed block with additional length 10. Every
 * descriptor walk starts at byte 8 and stops at the first descriptor that does not fit inside the
 * reply.
 */
#include "device/Sense.h"

#include <algorithm>
#include <cstring>

#include "platform/BigEndian.h"

namespace device {

namespace {

constexpr uint8_t kInformationDescriptor = 0x00;

// The information field of descriptor-format sense: the first information
// descriptor that lies whole inside the reply.
void ReadInformationDescriptor(const platform::ByteReader& reply, Sense& out) {
  for (size_t at = 8; reply.has(at, 2);) {
    // A descriptor is a type byte, an additional-length byte, then that many bytes: additional
    // length 10 spans 12 bytes, so the next descriptor starts at at + 12.
    const size_t length = size_t{reply.u8(at + 1)} + 2;
    if (!reply.has(at, length)) return;
    // A length of 12 is the information descriptor's full size: VALID in bit 7 of byte 2, the
    // 8-byte value in bytes 4-11; a shorter one is skipped.
    if (reply.u8(at) == kInformationDescriptor && length >= 12) {
      out.informationValid = (reply.u8(at + 2) & 0x80) != 0;
      out.information = reply.u64(at + 4);
      return;
    }
    at += length;
  }
}

}  // namespace

Sense ReadSense(const uint8_t* bytes, size_t count) {
  Sense out;
  SenseFields f;
  if (!DecodeSenseFields(bytes, count, f)) return out;
  out.present = true;
  out.key = f.key;
  out.asc = f.asc;
  out.ascq = f.ascq;
  out.deferred = f.deferred;
  const platform::ByteReader reply(bytes, count);
  // Decoding succeeded, so the response code is 70h-73h; up to 71h is fixed format, whose
  // information field is bytes 3-6 with VALID in bit 7 of byte 0.
  if ((reply.u8(0) & 0x7F) <= 0x71) {
    out.informationValid = (reply.u8(0) & 0x80) != 0;
    out.information = reply.u32(3);
  } else {
    ReadInformationDescriptor(reply, out);
  }
  return out;
}

Sense ReadSense(const uint8_t* buffer) {
  if (!buffer) return {};
  // The device gives its additional length in byte 7: a value of 10 means 18 bytes to read, capped
  // at the buffer size.
  return ReadSense(buffer, std::min(size_t{buffer[7]} + 8, kSenseBufferSize));
}

void ClearSense(uint8_t* buffer) {
  if (buffer) std::memset(buffer, 0, kSenseBufferSize);
}

bool DecodeSenseFields(const uint8_t* sense, size_t count, SenseFields& fields) {
  fields = SenseFields{};
  if (!sense || count == 0) return false;
  // Bit 7 is the VALID bit, not part of the response code, so F0h decodes like 70h.
  const uint8_t response = sense[0] & 0x7F;
  switch (response) {
    case 0x70:
    case 0x71:
      if (count < 3) return false;
      // Only the low nibble is the key; the upper bits of fixed byte 2 are filemark, EOM and ILI.
      fields.key = sense[2] & 0x0F;
      // The codes lie beyond a short reply's end: read as 0.
      fields.asc = count > 12 ? sense[12] : 0;
      fields.ascq = count > 13 ? sense[13] : 0;
      fields.deferred = response == 0x71;
      return true;
    case 0x72:
    case 0x73:
      if (count < 4) return false;
      // Descriptor format keeps key, ASC and ASCQ in bytes 1-3, with no filler bytes between them.
      fields.key = sense[1] & 0x0F;
      fields.asc = sense[2];
      fields.ascq = sense[3];
      fields.deferred = response == 0x73;
      return true;
    default:
      return false;
  }
}

SenseBuffer FixedFormatSense(const SenseBuffer& sense) {
  const uint8_t response = sense[0] & 0x7F;
  if (response != 0x72 && response != 0x73) return sense;
  // Only the reply's own bytes (byte 7 + 8) are walked, even when the buffer is longer.
  const size_t end = std::min(size_t{sense[7]} + 8, sense.size());
  SenseFields f;
  // The result is not checked; a failed decode leaves all fields 0.
  DecodeSenseFields(sense.data(), end, f);
  SenseBuffer fixed{};
  fixed[0] = response == 0x73 ? 0x71 : 0x70;
  fixed[2] = f.key;
  fixed[7] = 10;
  fixed[12] = f.asc;
  fixed[13] = f.ascq;
  auto u32At = [&](size_t at) {
    return uint32_t{sense[at]} << 24 | uint32_t{sense[at + 1]} << 16 |
           uint32_t{sense[at + 2]} << 8 | sense[at + 3];
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) fixed[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  // Descriptors from byte 8: type, additional length, then their bytes; one
  // that runs past the reply is not read.
  for (size_t at = 8; at + 2 <= end;) {
    const uint8_t type = sense[at];
    const size_t length = size_t{sense[at + 1]} + 2;
    if (at + length > end) break;
    switch (type) {
      case 0x00:  // information: bytes 4..11
      case 0x01:  // command-specific information: bytes 4..11
        // Only a value whose upper 4 bytes are 0 fits the fixed format's 32-bit fields; a larger
        // one is dropped and VALID stays clear.
        if (length >= 12 && u32At(at + 4) == 0) {
          const uint32_t value = u32At(at + 8);
          if (type == 0x00) {
            put32(3, value);
            if (sense[at + 2] & 0x80) fixed[0] = static_cast<uint8_t>(fixed[0] | 0x80);
          } else {
            put32(8, value);
          }
        }
        break;
      case 0x02:  // sense key specific: bytes 4..6
        if (length >= 7)
          for (size_t i = 0; i < 3; ++i) fixed[15 + i] = sense[at + 4 + i];
        break;
      case 0x04:  // stream commands: filemark, EOM, ILI in byte 3
      case 0x05:  // block commands: ILI in byte 3
        if (length >= 4) {
          // Stream descriptors carry filemark, EOM and ILI (bits 7-5), block descriptors only ILI
          // (bit 5); they are ORed above the key in fixed byte 2.
          const uint8_t bits = type == 0x04 ? 0xE0 : 0x20;
          fixed[2] = static_cast<uint8_t>(fixed[2] | (sense[at + 3] & bits));
        }
        break;
      default:
        break;
    }
    at += length;
  }
  return fixed;
}

}  // namespace device

#pragma once
// Sense data as the dialogs read it: one reader for fixed-format (70h, 71h)
// and descriptor-format (72h, 73h) sense, so the same answer leads to the
// same decision everywhere. Only the (byte 7 + 8) bytes the device returned
// are read; a field beyond them reads as 0.

#include <cstddef>
#include <cstdint>

#include "device/Status.h"
#include "device/Types.h"

namespace device {

// Sense keys.
enum : uint8_t {
  kNoSense = 0x0,
  kRecoveredError = 0x1,
  kNotReady = 0x2,
  kMediumError = 0x3,
  kHardwareError = 0x4,
  kIllegalRequest = 0x5,
  kUnitAttention = 0x6,
  kDataProtect = 0x7,
  kBlankCheck = 0x8,
  kAbortedCommand = 0xB,
};

struct Sense {
  bool present = false;  // the bytes hold sense data of either format
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool deferred = false;           // response code 71h or 73h
  bool informationValid = false;   // the VALID bit of the information field
  uint64_t information = 0;        // fixed bytes 3-6, or the information descriptor
};

// The sense data in a caller's sense buffer (kSenseBufferSize bytes).
Sense ReadSense(const uint8_t* buffer);
inline Sense ReadSense(const SenseBuffer& buffer) { return ReadSense(buffer.data()); }
// The same for `count` bytes of sense data (a trace record, a raw reply).
Sense ReadSense(const uint8_t* bytes, size_t count);

// The command ended CHECK CONDITION with sense data of this key.
inline bool CheckedWith(StatusCode status, const uint8_t* buffer, uint8_t key) {
  if (status != kCheckCondition) return false;
  const Sense sense = ReadSense(buffer);
  return sense.present && sense.key == key;
}

// Empties a caller's sense buffer before a command, so nothing of an earlier
// answer stands in for this one's.
void ClearSense(uint8_t* buffer);

// Sense key, additional sense code and qualifier of fixed-format (70h, 71h)
// or descriptor-format (72h, 73h) sense data. False when the bytes hold no
// sense data of either format or are too short for the fields.
struct SenseFields {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool deferred = false;  // response code 71h or 73h
};
bool DecodeSenseFields(const uint8_t* sense, size_t count, SenseFields& fields);

// The fixed-format view of sense data, for displays laid out by the fixed
// format. Descriptor-format data (72h, 73h) become a 70h (71h) block with
// the key, ASC and ASCQ, the ILI, EOM and filemark bits of a stream or block
// commands descriptor, the information and command-specific descriptors
// (information with VALID set when it was valid and fits 32 bits) and the
// sense-key-specific bytes, additional length 10. Anything else comes back
// unchanged. Only the (byte 7 + 8) bytes of the reply are read.
SenseBuffer FixedFormatSense(const SenseBuffer& sense);

}  // namespace device

#include "device/CommandTrace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace device {

namespace {

struct OpcodeEntry {
  uint8_t code;
  const char* name;
};

// The opcodes of the drive, changer and MO command sets and the few standard
// ones a device or a log may show besides. Where a library and a drive give
// one opcode different meanings, both names are given.
constexpr OpcodeEntry kOpcodeNames[] = {
    {0x00, "TEST UNIT READY"},
    {0x01, "REZERO UNIT"},
    {0x03, "REQUEST SENSE"},
    {0x04, "FORMAT UNIT"},
    {0x07, "INITIALIZE ELEMENT STATUS"},
    {0x08, "READ(6)"},
    {0x0A, "WRITE(6)"},
    {0x0C, "OPEN/CLOSE DOOR"},
    {0x12, "INQUIRY"},
    {0x15, "MODE SELECT(6)"},
    {0x16, "RESERVE(6)"},
    {0x17, "RELEASE(6)"},
    {0x1A, "MODE SENSE(6)"},
    {0x1B, "START STOP UNIT"},
    {0x1C, "RECEIVE DIAGNOSTIC RESULTS"},
    {0x1D, "SEND DIAGNOSTIC"},
    {0x1E, "PREVENT ALLOW MEDIUM REMOVAL"},
    {0x25, "READ CAPACITY"},
    {0x28, "READ(10)"},
    {0x2A, "WRITE(10)"},
    {0x2B, "SEEK(10)/POSITION TO ELEMENT"},
    {0x2C, "ERASE(10)"},
    {0x2E, "WRITE AND VERIFY(10)"},
    {0x2F, "VERIFY(10)"},
    {0x35, "SYNCHRONIZE CACHE(10)"},
    {0x37, "READ DEFECT DATA(10)"},
    {0x3B, "WRITE BUFFER"},
    {0x3C, "READ BUFFER"},
    {0x40, "CHANGE DEFINITION"},
    {0x4C, "LOG SELECT"},
    {0x4D, "LOG SENSE"},
    {0x55, "MODE SELECT(10)"},
    {0x56, "RESERVE(10)"},
    {0x57, "RELEASE(10)"},
    {0x5A, "MODE SENSE(10)"},
    {0xA5, "MOVE MEDIUM"},
    {0xB7, "READ DEFECT DATA(12)"},
    {0xB8, "READ ELEMENT STATUS"},
    {0xC3, "RELEASE MAGAZINE"},
    {0xE0, "LIBRARY CONFIGURATION/UNLOCK"},
};

// "OPCODE 0xNN" for every opcode, built at compile time so OpcodeName can hand
// out a stable pointer for the ones the table does not name.
struct UnknownNames {
  char text[256][12];
};

constexpr UnknownNames MakeUnknownNames() {
  constexpr char kHex[] = "0123456789ABCDEF";
  constexpr char kPrefix[] = "OPCODE 0x";
  UnknownNames names{};
  for (int code = 0; code < 256; ++code) {
    char* t = names.text[code];
    for (int i = 0; i < 9; ++i) t[i] = kPrefix[i];
    t[9] = kHex[code >> 4];
    t[10] = kHex[code & 0x0F];
    t[11] = 0;
  }
  return names;
}

constexpr UnknownNames kUnknownNames = MakeUnknownNames();

struct DirectionEntry {
  uint8_t direction;
  const char* name;
};

constexpr DirectionEntry kDirectionNames[] = {
    {kNoData, "none"},
    {kDataIn, "in"},
    {kDataOut, "out"},
};

constexpr StatusCode kCheckCondition = 263;
constexpr uint8_t kRequestSense = 0x03;

// Appends with snprintf; the text is cut at the buffer's end.
template <class... Args>
void Append(std::string& out, const char* format, Args... args) {
  char piece[160];
  const int n = std::snprintf(piece, sizeof piece, format, args...);
  if (n > 0) out.append(piece, std::min(static_cast<size_t>(n), sizeof piece - 1));
}

void AppendHexBytes(std::string& out, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) Append(out, i ? " %02X" : "%02X", unsigned{bytes[i]});
}

// " sense KEY/ASC/ASCQ"; without sense data " sense not captured" when
// sense was expected, nothing otherwise.
void AppendSense(std::string& out, const uint8_t* sense, size_t count, bool expected) {
  SenseFields f;
  if (!DecodeSenseFields(sense, count, f)) {
    if (expected) out += " sense not captured";
    return;
  }
  Append(out, " sense %X/%02X/%02X", unsigned{f.key}, unsigned{f.asc}, unsigned{f.ascq});
  if (f.deferred) out += " deferred";
}

}  // namespace

const char* OpcodeName(uint8_t opcode) {
  for (const OpcodeEntry& e : kOpcodeNames)
    if (e.code == opcode) return e.name;
  return kUnknownNames.text[opcode];
}

bool DecodeSenseFields(const uint8_t* sense, size_t count, SenseFields& fields) {
  fields = SenseFields{};
  if (!sense || count == 0) return false;
  const uint8_t response = sense[0] & 0x7F;
  switch (response) {
    case 0x70:
    case 0x71:
      if (count < 3) return false;
      fields.key = sense[2] & 0x0F;
      // The codes lie beyond a short reply's end: read as 0.
      fields.asc = count > 12 ? sense[12] : 0;
      fields.ascq = count > 13 ? sense[13] : 0;
      fields.deferred = response == 0x71;
      return true;
    case 0x72:
    case 0x73:
      if (count < 4) return false;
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
  const size_t end = std::min(size_t{sense[7]} + 8, sense.size());
  SenseFields f;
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

std::string FormatCommandTrace(const CommandRecord& r, bool withData) {
  std::string line;
  Append(line, "%u:%u:%u %s [", unsigned{r.address.hostAdapter}, unsigned{r.address.target},
         unsigned{r.address.lun}, OpcodeName(r.cdb[0]));
  AppendHexBytes(line, r.cdb.data(), std::min<size_t>(r.cdbLength, r.cdb.size()));
  line += "] ";
  const char* direction = nullptr;
  for (const DirectionEntry& e : kDirectionNames)
    if (e.direction == r.direction) direction = e.name;
  if (direction)
    line += direction;
  else
    Append(line, "dir 0x%02X", unsigned{r.direction});
  Append(line, " %" PRIu32 "/%" PRIu32 " -> %u (%" PRIu64 " ms)", r.lengthMoved, r.lengthAsked,
         unsigned{r.status}, r.durationMs);

  if (r.status == kCheckCondition)
    AppendSense(line, r.sense.data(), r.senseCount, true);
  else if (r.cdb[0] == kRequestSense)
    AppendSense(line, r.data, r.dataCount, false);  // the sense data it read

  if (!withData || !r.data || r.dataCount == 0) return line;
  const uint32_t shown = std::min(r.dataCount, kTraceDumpLimit);
  for (uint32_t offset = 0; offset < shown; offset += 16) {
    Append(line, "\n  %04" PRIX32 ":", offset);
    const uint32_t n = std::min<uint32_t>(16, shown - offset);
    for (uint32_t i = 0; i < n; ++i) Append(line, " %02X", unsigned{r.data[offset + i]});
  }
  if (r.dataCount > shown) Append(line, "\n  ... %" PRIu32 " more bytes", r.dataCount - shown);
  return line;
}

}  // namespace device

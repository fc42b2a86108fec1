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

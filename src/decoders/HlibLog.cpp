/*
 * Renders the log pages of an H-series library as text. Unit statistics, error statistics and the
 * error log read fixed offsets through a ByteReader, and the error log pairs each 16-byte summary
 * entry with its detail record. The event history walks the event bytes once and gathers each
 * event's bytes in an accumulator until a marker byte closes it. It then reverses them so the
 * marker comes first and hands them to EventLine, which picks the line by marker. One command-name
 * table serves both the error log and command events.
 */
#include "decoders/HlibLog.h"

#include <algorithm>
#include <array>

#include "decoders/CodeTable.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace decoders {
namespace {

using platform::Format;

// Opcode to name. Mode Select and Mode Sense each appear under both their short and long opcodes,
// and FindText returns the first match.
constexpr CodeText kCommandNames[] = {
    {0x00, "Test Unit Ready"},
    {0x01, "Rezero Unit"},
    {0x03, "Request Sense"},
    {0x07, "Initialize Element Status"},
    {0x0C, "Open/Close Mailslot"},
    {0x12, "Inquiry"},
    {0x15, "Mode Select"},
    {0x55, "Mode Select"},
    {0x16, "Reserve Element"},
    {0x17, "Release Element"},
    {0x1A, "Mode Sense"},
    {0x5A, "Mode Sense"},
    {0x1D, "Send Diagnostic"},
    {0x1E, "Allow Medium Removal"},
    {0x2B, "Position to Element"},
    {0x3B, "Write Buffer"},
    {0x3C, "Read Buffer"},
    {0x4C, "Log Select"},
    {0x4D, "Log Sense"},
    {0xA5, "Move Medium"},
    {0xA6, "Exchange Medium"},
    {0xB5, "Request Volume Elem Addr"},
    {0xB6, "Send Volume Tag"},
    {0xB8, "Read Element Status"},
    {0xB9, "Read Magazine Status"},
    {0xC0, "Service Drive Pair"},
    {0xC1, "Restore Drive Pair"},
    {0xC2, "Swap Transport Assys"},
    {0xC3, "Release Magazine"},
    {0xC7, "Initialize Single Element"},
    {0xE0, "Clear NVRAM"},
    {0xF8, "Drive Power-Up"},
    {0xF9, "Library Initialization"},
    {0xFA, "Operator Initiated Action"},
    {0xFB, "Sensor and Cable Checks"},
    {0xFC, "Remote Initiated Action"},
    {0xFD, "On-line Menu Operation"},
    {0xFE, "Library Setup Mode"},
    {0xFF, "Library Maintenance Mode"},
};

// Lift elevator states of the error log's detail record.
constexpr CodeText kLiftStates[] = {
    {0, "Pick from slot"},
    {1, "Store to slot"},
    {2, "Load a drive"},
    {3, "Unload a drive"},
};

// At most ten entries are read from each of the error statistics and error log pages.
constexpr size_t kEntries = 10;
constexpr size_t kStatisticsEntry = 10;
// Entry sizes in bytes: error statistics entries start at 4 + 10k, and error log summaries at 4 +
// 16k.
constexpr size_t kSummaryEntry = 16;

unsigned long UL(uint32_t v) { return static_cast<unsigned long>(v); }

std::string YesNo(const char* line, bool yes) { return std::string(line) + (yes ? "YES" : "NO"); }

// Entry k (0-based, shown as k + 1) mixes the summary at s with the detail record at d; for k = 1
// those are bytes 20 and 196. The date prints bytes d+23, d+24 and d+22 in that order. The lift
// state falls back to "Unknown state" when the byte at d+8 is outside 0..3.
std::string ErrorLogEntry(const platform::ByteReader& r, size_t k) {
  const size_t s = 4 + kSummaryEntry * k;
  const size_t d = ErrorDetailOffset(k);
  const char* lift = FindText(kLiftStates, r.u8(d + 8));
  std::string t = Format("\r\nError #  %d", static_cast<int>(k + 1));
  t += Format("\r\n   Error Code:            %02xh", r.u8(s));
  t += Format("\r\n   Error Subcode:         %02xh", r.u8(d + 1));
  t += Format("\r\n   Component Number:      %d", r.u8(d));
  t += "\r\n   SCSI Command:          " + HlibCommandName(r.u8(s + 1));
  t += Format("\r\n   Source Address:        %u", r.u16(s + 2));
  t += Format("\r\n   Destination Address:   %u", r.u16(s + 4));
  t += Format("\r\n   Failure Elem Address:  %u", r.u16(s + 7));
  t += Format("\r\n    + Lift Offset:        %lu", UL(r.u32(d + 9)));
  t += Format("\r\n    + Pivot Offset:       %u", r.u16(d + 15));
  // Byte s+6 packs the picker number in bits 1-2 and the invert flag in bit 0.
  t += Format("\r\n   Picker in Use:         %u", (r.u8(s + 6) >> 1) & 0x03);
  t += YesNo("\r\n   Invert during move:    ", r.u8(s + 6) & 0x01);
  t += Format("\r\n   Flipper side up:       %d", r.u8(d + 17) & 0x01);
  t += Format("\r\n    + Flip Offset:        %u", r.u16(d + 18));
  t += Format("\r\n   Recurrence Count:      %u", r.u16(s + 9));
  t += Format("\r\n   Firmware Location:     %04u", r.u16(d + 4));
  t += Format("\r\n   Error Context:         %d", r.u8(d + 3));
  t += std::string("\r\n   Lift elev state:       ") + (lift ? lift : "Unknown state");
  t += Format("\r\n   Picker Motor pos:      %d steps", r.u16(d + 13));
  t += Format("\r\n   Mailslot Motor Pos:    %d steps", r.u16(d + 20));
  t += Format("\r\n   POH at 1st Occurance:  %lu", UL(r.u24(s + 11)));
  t += Format("\r\n   Cycles 1st Ocurrance:  %lu", UL(r.u24(d + 28)));
  t += Format("\r\n   Time 1st Ocurrence:    %d/%02d/%02d  %d:%02d:%02d\r\n", r.u8(d + 23),
              r.u8(d + 24), r.u8(d + 22), r.u8(d + 25), r.u8(d + 26), r.u8(d + 27));
  return t;
}

// ---- the event history ---------------------------------------------------------

constexpr uint8_t kCommandEvent = 0xF0;
constexpr uint8_t kSequenceStart = 0xF1;
constexpr uint8_t kSequenceOpen = 0xF2;
constexpr uint8_t kLibraryError = 0xF3;
constexpr uint8_t kDriveError = 0xF4;
constexpr uint8_t kSequenceEnd = 0x0B;
constexpr uint8_t kPowerEvent = 0xFF;
// The accumulator of one event, and the most of it a decode looks at.
constexpr size_t kAccumulator = 32;
constexpr size_t kDecoded = 13;
constexpr size_t kSequenceBytes = 12;
constexpr size_t kEventBytesStart = 6;

// Marker bytes F0h-F4h and FFh close an event. 0Bh is not one; it only ends a sequence opened by
// F2h.
bool IsMarker(uint8_t b) { return (b >= 0xF0 && b <= 0xF4) || b == 0xFF; }

// One collected event, marker first; bytes it lacks read as 0.
struct Event {
  std::array<uint8_t, kDecoded> bytes{};
  size_t size = 0;
  uint8_t operator[](size_t i) const { return i < size ? bytes[i] : 0; }
};

// The bytes from position min(last, 12) down to 0, reversed.
Event Collected(const std::array<uint8_t, kAccumulator>& acc, size_t last) {
  Event e;
  // With last = 3 the event is acc[3], acc[2], acc[1], acc[0]. A run past 12 keeps only acc[12]
  // down to acc[0].
  const size_t top = std::min(last, kDecoded - 1);
  e.size = top + 1;
  for (size_t j = 0; j < e.size; ++j) e.bytes[j] = acc[top - j];
  return e;
}

// Formats each byte from index `from` up to the event's size with the same format.
std::string Each(const Event& e, size_t from, const char* format) {
  std::string t;
  for (size_t j = from; j < e.size; ++j) t += Format(format, e[j]);
  return t;
}

// Move Medium, Exchange Medium and Position to Element show their parameters in hex once the event
// is longer than 4, 5 and 3 bytes. Every other command event, and those three when shorter, show
// two-digit decimals.
bool HexParameters(uint8_t command, size_t size) {
  return (command == 0xA5 && size > 4) || (command == 0xA6 && size > 5) ||
         (command == 0x2B && size > 3);
}

// e[0] is the marker and e[1] the byte stored just before it. An FFh event with any other e[1],
// and any marker without a case, fall to the raw "Unknown Event" line.
std::string EventLine(const Event& e) {
  switch (e[0]) {
    case kCommandEvent:
      return "\r\n   " + HlibCommandName(e[1]) + "  " +
             Each(e, 2, HexParameters(e[1], e.size) ? " %02Xh" : " %02d");
    case kLibraryError:
      return Format("\r\n   Library Error: ASC/ASCQ from Library = %02x %02x", e[1], e[2]);
    case kDriveError:
      return Format("\r\n   Drive Error: ASC/ASCQ from Library = %02x %02x", e[1], e[2]);
    case kSequenceStart:
      return "\r\n   Start Init/Recovery Sequence:  " + Each(e, 1, " %02d");
    case kSequenceEnd:
      // Always prints nine bytes, the 0Bh first; positions the sequence did not fill print as 00
      // through operator[].
      return "\r\n   End Init/Recovery Sequence:\r\n       " +
             Format("%02x %02x %02x %02x %02x %02x %02x %02x %02x", e[0], e[1], e[2], e[3], e[4],
                    e[5], e[6], e[7], e[8]);
    case kPowerEvent:
      if (e[1] == 0) return "\r\n   POWER-ON";
      if (e[1] == 1) return "\r\n   SCSI bus or Device Reset";
      [[fallthrough]];
    default:
      return "\r\n   Unknown Event: " + Each(e, 0, " %02x");
  }
}

}  // namespace

std::string HlibCommandName(uint8_t opcode) {
  const char* name = FindText(kCommandNames, opcode);
  return name ? std::string(name) : Format("Unknown Command = 0x%02X", opcode);
}

std::string HlibUnitStatistics(const uint8_t* page, size_t size) {
  const platform::ByteReader r(page, size);
  // Hours come from the 24-bit count at byte 4, minutes and seconds from bytes 94 and 95.
  std::string t = Format("\r\nPower On Time:         %lu:%02d:%02d", UL(r.u24(4)), r.u8(94), r.u8(95));
  t += Format("\r\nCycle Count:           %lu\r\n", UL(r.u24(7)));
  // Twelve 24-bit load counts from byte 10; drive 12 reads bytes 43-45.
  for (int d = 1; d <= 12; ++d)
    t += Format("\r\nDrive  %2d Load Count:  %lu", d, UL(r.u24(10 + 3 * (d - 1))));
  static constexpr struct {
    size_t offset;
    const char* format;
  } kCounters[] = {
      {50, "\r\nLift Movement Count:       %lu"}, {54, "\r\nPicker 1 Movement Count:   %lu"},
      {58, "\r\nPicker 2 Movement Count:   %lu"}, {62, "\r\nChange of Picker Count:    %lu"},
      {66, "\r\nPivot Movement Count:      %lu"}, {70, "\r\nMailslot Open Count:       %lu"},
      {74, "\r\nCumulative Flip Count:     %lu"}, {78, "\r\nLift Movement Distance:    %lu meters"},
      {82, "\r\nPicker Movement Distance:  %lu meters"},
      {86, "\r\nPivot Rotation:            %lu radians"},
      {100, "\r\nMagazine Release Count:    %lu"},
  };
  for (const auto& c : kCounters) t += Format(c.format, UL(r.u32(c.offset)));
  return t + "\r\n";
}

std::string ErrorStatisticsEntries(const uint8_t* page, size_t size) {
  const platform::ByteReader r(page, size);
  std::string t;
  for (size_t k = 0; k < kEntries; ++k) {
    const size_t e = 4 + kStatisticsEntry * k;
    // A zero error code ends the list, so no entry after the first unused one is shown.
    if (r.u8(e) == 0) break;
    t += Format("\r\nError #  %d", static_cast<int>(k + 1));
    t += Format("\r\n   Error Code:           %02xh (%d times)", r.u8(e), r.u16(e + 1));
    t += Format("\r\n   Recoverable:          %u", r.u16(e + 3));
    t += Format("\r\n   Unrecoverable:        %u", r.u16(e + 5));
    t += Format("\r\n   POH Last Occurrence:  %lu\r\n", UL(r.u24(e + 7)));
  }
  return t;
}

std::string HlibErrorLog(const uint8_t* page, size_t size) {
  const platform::ByteReader r(page, size);
  std::string t;
  // Only the summary's error code decides whether entry k is shown; its detail record is not
  // checked.
  for (size_t k = 0; k < kEntries && r.u8(4 + kSummaryEntry * k) != 0; ++k) t += ErrorLogEntry(r, k);
  return t + "\r\n";
}

std::string DecodeHlibEvents(const uint8_t* page, size_t size) {
  const platform::ByteReader r(page, size);
  // Bytes 4-5 count the event bytes. The walk stops at that count or at the bytes received,
  // whichever comes first.
  const size_t count = r.u16(4);
  const size_t end = std::min(kEventBytesStart + count, size);
  std::array<uint8_t, kAccumulator> acc{};
  std::string t;
  size_t i = 0;
  for (size_t n = kEventBytesStart; n < end; ++n) {
    const uint8_t b = r.u8(n);
    // Each byte is stored before it is classed, so a marker lands at acc[i], just above the bytes
    // of its event.
    acc[i] = b;
    if (!IsMarker(b)) {
      // A run longer than the accumulator keeps overwriting its last byte:
      // a decode looks at the first 13 bytes only.
      i = std::min(i + 1, kAccumulator - 1);
      continue;
    }
    if (b == kSequenceOpen) {
      // The init or recovery sequence: up to 12 bytes, ending at 0Bh.
      i = 0;
      bool ended = false;
      // ++n advances the outer index too, so the for loop resumes after the last sequence byte
      // read.
      while (!ended && i < kSequenceBytes && ++n < end) {
        acc[i] = r.u8(n);
        ended = acc[i] == kSequenceEnd;
        if (!ended) ++i;
      }
      if (!ended && i < kSequenceBytes) break;  // the page ended inside it
      if (!ended) {
        // Twelve bytes without 0Bh: shown as they are, last byte first.
        Event e = Collected(acc, kSequenceBytes - 1);
        t += "\r\n   Unknown Event: " + Each(e, 0, " %02x");
        i = 0;
        continue;
      }
    }
    t += EventLine(Collected(acc, i));
    // Resets for the next event. Bytes after the last marker never form an event and are dropped.
    i = 0;
  }
  return t;
}

}  // namespace decoders

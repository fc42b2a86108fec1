/*
 * Decodes the two controller trace pages of an Hv-series library into text lines. Both walks step
 * through the page by record size, skip page-header words in place, honour one jump to byte 72 and
 * stop at a zero first field. Event records go through HvEventLine, which splits the time stamp
 * with SplitTraceTime and builds the label and values from the HvTraceTables look-ups. Task
 * records are formatted inline from their fixed offsets.
 */
#include "decoders/HvTrace.h"

#include "decoders/HvTraceTables.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace decoders {
namespace {

using platform::Format;
using namespace hvtrace;

constexpr uint32_t kLogWord = 0x4C6F6720;       // "Log "
constexpr uint16_t kLoWord = 0x4C6F;            // "Lo"
constexpr uint32_t kEventPageHeader = 0x34004000;
constexpr uint16_t kEventPageCode = 0x3400;     // page code and reserved byte
constexpr uint16_t kTaskPageHeader = 0x3300;
constexpr uint16_t kInterruptRecord = 0x8000;
constexpr size_t kEventRecord = 16;
constexpr size_t kTaskRecord = 24;

unsigned long UL(uint32_t v) { return static_cast<unsigned long>(v); }

std::string Bytes4(uint32_t w, const char* format) {
  return Format(format, (w >> 24) & 0xFF, (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF);
}

// The values after the label, by event code.
std::string EventValues(uint32_t code, uint32_t w1, uint32_t w2, uint32_t w3) {
  // Command events take the opcode from the top byte of w2, and message events hand w2 and w3 to
  // MessageText. Codes without a case show w1, w2 and w3 as raw hex words.
  switch (code) {
    case 0x00010000:
      return Format("     %08lX", UL(w1)) + FasCommandText(w2) + Format("   %08lX", UL(w3));
    case 0x00020000:
      // Status events take the status from the low byte of w2 and the ERRSC value from its upper
      // three bytes.
      return ScsiStatusText(static_cast<uint8_t>(w2)) + Format("%08lX", UL(w3)) +
             Format("         ERRSC %02x00", (w2 >> 24) & 0xFF) + Format("%04X", (w2 >> 8) & 0xFFFF);
    case 0x00080000:
      return Format("%02x %02x ASCQ %02x/%02x Redidual=%08lX", (w2 >> 24) & 0xFF, (w2 >> 16) & 0xFF,
                    (w2 >> 8) & 0xFF, w2 & 0xFF, UL(w3));
    case 0x00100000:
      return Format("%02X  ", w1 & 0xFF) + CommandAbbreviation(static_cast<uint8_t>(w2 >> 24)) +
             Bytes4(w2, " %02x %02x %02x %02x") + Bytes4(w3, " %02x %02x %02x %02x");
    case 0x00201000:
    case 0x00202000:
      return MessageText(w2, w3);
    case 0x00203000:
      return Format("%02x", w2);
    case 0x00900000:
      return Format("     %08lX", UL(w1)) + Format("     %08lX", UL(w2)) + TaskStateText(w3);
    case 0x80000000:
      return "        " + Bytes4(w2, "%02x %02x %02x %02x     ") +
             Bytes4(w3, "%02x %02x %02x %02x     ");
    default:
      return Format("     %08lX", UL(w1)) + Format("     %08lX", UL(w2)) + Format("     %08lX", UL(w3));
  }
}

}  // namespace

TraceTime SplitTraceTime(uint32_t count) {
  long rest = static_cast<int32_t>(count);
  TraceTime t;
  // 36,000,000 units of 100 us make an hour, 600,000 a minute and 10,000 a second. Example:
  // 36,612,345 gives 1 h, 1 min and 1 s, leaving a rest of 2,345 that is 234 ms and 500 us.
  t.hours = static_cast<uint8_t>(rest / 36000000);
  rest %= 36000000;
  t.minutes = static_cast<uint8_t>(rest / 600000);
  rest %= 600000;
  t.seconds = static_cast<uint8_t>(rest / 10000);
  rest %= 10000;
  t.milliseconds = rest / 10;
  t.microseconds = (rest % 10) * 100;
  return t;
}

std::string HvEventLine(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  const TraceTime t = SplitTraceTime(w0);
  // The low 12 bits of w1 are kept out of the label look-up but still reach EventValues inside w1.
  const uint32_t code = w1 & 0xFFFFF000;
  // Event lines show minutes down to microseconds; the hours are not shown.
  return "\r\n" +
         Format("%02d:%02d:%03ld.%03ld ", t.minutes, t.seconds, t.milliseconds, t.microseconds) +
         EventLabel(code) + EventValues(code, w1, w2, w3);
}

std::string DecodeHvEventHistory(const uint8_t* page, size_t size) {
  const platform::ByteReader r(page, size);
  const size_t length = r.u16(2);
  std::string text;
  bool jumped = false;
  for (size_t p = 0; p < length && p < size;) {
    const uint32_t w0 = r.u32(p);
    if (w0 == 0) break;
    // A later "Log " word, after the jump or at or past byte 72, is decoded as an ordinary record.
    if (w0 == kLogWord && !jumped && p < kTraceRecordsStart) {
      jumped = true;
      p = kTraceRecordsStart;
    } else if (w0 == kEventPageHeader || (p == 0 && (w0 >> 16) == kEventPageCode)) {
      p += 4;
    } else {
      text += HvEventLine(w0, r.u32(p + 4), r.u32(p + 8), r.u32(p + 12));
      p += kEventRecord;
    }
  }
  return text;
}

std::string DecodeHvTaskHistory(const uint8_t* page, size_t size) {
  const platform::ByteReader r(page, size);
  std::string text =
      "\r\nhhhh:mm:ss:mmm.uuu Task Id      Pri State        Evts Enab  Rel  FlagTask       Flags"
      "\r\n================== ============ === ============ ==== ====  ==== ============== =====";
  const size_t length = r.u16(2);
  bool jumped = false;
  // Each step moves p by 4 or 24 bytes or makes the single forward jump, so the walk ends.
  for (size_t p = 0; p < length && p < size;) {
    const uint16_t task = r.u16(p);
    if (task == 0) break;
    if (task == kLoWord && !jumped && p < kTraceRecordsStart) {
      jumped = true;
      p = kTraceRecordsStart;
      continue;
    }
    // The page header is recognised at any offset, not only at byte 0.
    if (task == kTaskPageHeader) {
      p += 4;
      continue;
    }
    const size_t at = p;
    // p advances before the id check, so skipped records still move the walk on.
    p += kTaskRecord;
    // Ids above 8000h are skipped without a line; 8000h itself marks an interrupt record.
    if (task > kInterruptRecord) continue;
    // The time stamp is the record's last word, bytes 20-23.
    const TraceTime t = SplitTraceTime(r.u32(at + 20));
    text += Format("\r\n%04d:%02d:%02d:%03ld.%03ld ", t.hours, t.minutes, t.seconds, t.milliseconds,
                   t.microseconds);
    text += TaskName(task);
    // An interrupt record shows the interrupt number from bytes 18-19 and the ISR location from
    // bytes 16-17 instead of the task fields.
    if (task == kInterruptRecord) {
      text += InterruptText(r.u16(at + 18));
      text += IsrLocationText(r.u16(at + 16));
    } else {
      // The fields follow the column header: priority, scheduler state, then the words at 6, 8 and
      // 14, the flag task id at 16 and the flags at 18. Bytes 10-13 are not shown.
      text += Format("%d ", r.u16(at + 2));
      text += SchedulerStateText(r.u16(at + 4));
      text += Format("%04x ", r.u16(at + 6)) + Format("%04x  ", r.u16(at + 8)) +
              Format("%04x ", r.u16(at + 14));
      text += TaskName(r.u16(at + 16));
      text += Format("  %04x", r.u16(at + 18));
    }
  }
  return text;
}

}  // namespace decoders

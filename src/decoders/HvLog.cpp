/*
 * Formats an Hv-series library's unit statistics and error log pages, and dumps raw memory as hex
 * lines. Every read goes through a ByteReader bounded by the size received. The error log walks
 * 64-byte blocks. Each block holds a fixed header of code, severity, file, line, instance,
 * firmware version and timestamp, followed by a text from byte 16 of the block.
 */
#include "decoders/HvLog.h"

#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace decoders {
namespace {

using platform::Format;

constexpr size_t kBlock = 64;
constexpr size_t kBlockText = 16;
// So the text covers at most bytes 16-62 of a block.
constexpr size_t kBlockTextMax = kBlock - kBlockText - 1;  // byte 63 ends it

unsigned long UL(uint32_t v) { return static_cast<unsigned long>(v); }

std::string BlockText(const platform::ByteReader& r, size_t p) {
  std::string text;
  for (size_t i = 0; i < kBlockTextMax; ++i) {
    const uint8_t c = r.u8(p + kBlockText + i);
    // Any byte below 20h, the zero terminator included, ends the text early.
    if (c < 0x20) break;
    text += static_cast<char>(c);
  }
  return text;
}

}  // namespace

std::string HvUnitStatistics(const uint8_t* page, size_t size) {
  const platform::ByteReader r(page, size);
  // Hours come from the 24-bit count at byte 4, minutes and seconds from bytes 76 and 77.
  std::string t = Format("\r\nPower On Hr:Min:Sec:   %lu:%02d:%02d", UL(r.u24(4)), r.u8(76), r.u8(77));
  t += Format("\r\nSwap Count:            %lu", UL(r.u24(7)));
  t += Format("\r\nRecovery Attempts:     %lu", UL(r.u24(10)));
  t += Format("\r\nRecovery Errors:       %lu", UL(r.u24(13)));
  for (int d = 1; d <= 4; ++d)
    t += Format("\r\nDrive %2d Load Count:   %lu", d, UL(r.u24(16 + 3 * (d - 1))));
  t += Format("\r\nOver Temp:             %d", (r.u8(28) >> 7) & 1);
  t += Format("\r\nDrive Connection:      %d", r.u8(29));
  t += Format("\r\nFan/Pwr Status+:       %d", r.u8(31));
  static constexpr struct {
    size_t offset;
    const char* format;
  } kCounters[] = {
      {32, "\r\nLift Movement Count:   %lu"}, {36, "\r\nPicker 1 Movement Cnt: %lu"},
      {40, "\r\nPicker 2 Movement Cnt: %lu"}, {44, "\r\nChange Picker Count:   %lu"},
      {48, "\r\nPivot Movement Count:  %lu"}, {52, "\r\nMailslot Open Count:   %lu"},
      {56, "\r\nCumulative Flip Count: %lu"}, {60, "\r\nLift Recovery Count:   %lu"},
      {64, "\r\nPicker Recovery Count: %lu"}, {68, "\r\nPivot Recovery Count:  %lu"},
      {72, "\r\nFlip Recovery Count:   %lu"},
  };
  for (const auto& c : kCounters) t += Format(c.format, UL(r.u32(c.offset)));
  return t + "\r\n";
}

std::string HvErrorLog(const uint8_t* page, size_t size) {
  const platform::ByteReader r(page, size);
  // Bytes 2-3 bound the walk together with the size received, and a block whose first two bytes
  // are zero ends it.
  const size_t length = r.u16(2);
  std::string t;
  for (size_t p = 4; p < length && p < size && r.u16(p) != 0; p += kBlock) {
    // The number shown is the block's byte offset (4, 68, 132 and so on), not its index.
    t += Format("\r\n\r\nERROR BLOCK NUMBER:  %d", static_cast<int>(p));
    t += Format("\r\nError Code:       0x%02x%02x", r.u8(p), r.u8(p + 1));
    t += Format("\r\nSeverity:         0x%02x", r.u8(p + 2));
    t += Format("\r\nFile:             %u", r.u16(p + 3));
    t += Format("\r\nLine Number:      %u", r.u16(p + 5));
    t += Format("\r\nInstance Number:  %u", r.u16(p + 7));
    t += Format("\r\nFirmware Version: %u", r.u16(p + 9));
    t += Format("\r\nTimestamp:        %lu", UL(r.u32(p + 11)));
    t += "\r\n" + BlockText(r, p);
  }
  return t + "\r\n";
}

std::string HexDumpLines(const uint8_t* data, size_t size, size_t count) {
  // The format of "\r\n%08x:" and " %02x", written digit by digit: a page
  // of 40,004 bytes is 2,501 lines.
  static constexpr char kHex[] = "0123456789abcdef";
  const platform::ByteReader r(data, size);
  constexpr size_t kLine = 2 + 8 + 1 + 16 * 3;
  // The string is sized for whole lines up front and filled through a raw pointer, each line
  // exactly kLine (59) characters. Example: count 20 gives 2 lines and 118 characters, and the
  // second line reads up to offset 31.
  std::string t((count + 15) / 16 * kLine, '\0');
  char* out = t.data();
  for (size_t offset = 0; offset < count; offset += 16) {
    *out++ = '\r';
    *out++ = '\n';
    // Eight hex digits of the offset, high nibble first, from bits 28 down to 0.
    for (int shift = 28; shift >= 0; shift -= 4) *out++ = kHex[(offset >> shift) & 0xF];
    *out++ = ':';
    for (size_t i = 0; i < 16; ++i) {
      // Bytes past `size` in the last line print as 00 rather than cutting the line short.
      const uint8_t b = r.u8(offset + i);
      *out++ = ' ';
      *out++ = kHex[b >> 4];
      *out++ = kHex[b & 0xF];
    }
  }
  return t;
}

}  // namespace decoders

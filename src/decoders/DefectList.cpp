/*
 * Turns a READ DEFECT DATA(12) reply into report lines: a title with the disc id, a column header
 * chosen by the entry form, then one numbered line per entry. The entry count is the smaller of
 * what the header's list length claims and what the received bytes hold.
 */
#include "decoders/DefectList.h"

#include <algorithm>

#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace decoders {

std::string DecodeDefectList(const std::string& discId, bool longForm, const uint8_t* data,
                             size_t size) {
  const platform::ByteReader r(data, size);
  const size_t entrySize = longForm ? 16 : 4;
  std::string t = platform::Format("\r\n***  Disc %s, DEFECT DATA  ***\r\n", discId.c_str());
  t += longForm ? "\r\nDefect Prime Code   PBA       LBA       RPBA      Drive\r\n"
                : "\r\nDefect Prime Code     PBA\r\n";
  // Example: a long-form list length of 48 gives 3 entries, but with only 40 bytes received (32
  // after the header) just 2 are shown.
  const size_t listed = r.u32(4) / entrySize;
  const size_t received = size > 8 ? (size - 8) / entrySize : 0;
  const size_t entries = std::min(listed, received);
  for (size_t i = 0; i < entries; ++i) {
    const size_t e = 8 + entrySize * i;
    const int n = static_cast<int>(i);
    if (longForm) {
      const uint8_t flags = r.u8(e + 12);
      t += platform::Format("\r\n%04d    %d,   0x%02x,  0x%06x, 0x%06x, 0x%06x  %lu", n, flags >> 7,
                            flags & 0x1F, r.u32(e), r.u32(e + 4), r.u32(e + 8),
                            static_cast<unsigned long>(r.u24(e + 13)));
    } else {
      const uint8_t flags = r.u8(e);
      t += platform::Format("\r\n%04d    %d,   0x%02x,   0x%06x", n, flags >> 7, flags & 0x1F,
                            r.u24(e + 1));
    }
  }
  return t;
}

}  // namespace decoders

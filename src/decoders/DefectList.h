#pragma once
// The defect list of a VXO disc as report text, from the READ DEFECT
// DATA(12) reply: an 8-byte header (bytes 4-7 the list length) and entries
// of 4 bytes (short form, format 0) or 16 bytes (long form, format 1).

#include <cstddef>
#include <cstdint>
#include <string>

namespace decoders {

// The disc line, the column line and one line per entry, as far as the
// entries lie within the bytes received.
std::string DecodeDefectList(const std::string& discId, bool longForm, const uint8_t* data,
                             size_t size);

}  // namespace decoders

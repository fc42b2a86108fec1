#pragma once
// The counter and error pages of an Hv-series library's status report as
// text, and the hexadecimal dump of its raw memory pages. Each takes the
// bytes received and never reads past them; what the library did not send
// reads as 0.

#include <cstddef>
#include <cstdint>
#include <string>

namespace decoders {

// Unit statistics (log page 30h): "Power On Hr:Min:Sec" to "Flip Recovery
// Count", then a blank line.
std::string HvUnitStatistics(const uint8_t* page, size_t size);

// Error log (log page 32h): 64-byte blocks from byte 4 while below the page
// length and used (a zero error code ends them), then a blank line.
std::string HvErrorLog(const uint8_t* page, size_t size);

// Lines of 16 bytes, "\r\n%08x:" and " %02x" each, for the offsets below
// `count` (in whole lines).
std::string HexDumpLines(const uint8_t* data, size_t size, size_t count);

}  // namespace decoders

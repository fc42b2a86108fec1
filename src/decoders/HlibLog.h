#pragma once
// The pages of an H-series library's log dump as report text: unit
// statistics (log page 30h), error statistics (31h, shared with the
// Hv-series report), the error log (32h) and the event history (33h). Each
// takes the bytes received (byte 0 the page code) and never reads past them;
// a field the library did not send reads as 0.

#include <cstddef>
#include <cstdint>
#include <string>

namespace decoders {

// The command names of the error log and of command events ("Move Medium";
// "Unknown Command = 0xNN").
std::string HlibCommandName(uint8_t opcode);

// "Power On Time" to "Magazine Release Count", then a blank line.
std::string HlibUnitStatistics(const uint8_t* page, size_t size);

// Up to ten entries of 10 bytes from byte 4, ending at a zero error code.
std::string ErrorStatisticsEntries(const uint8_t* page, size_t size);

// Where the detail record of error log entry k starts. The records hold 31
// bytes and lie 30 bytes apart from byte 166, so ten fit the 468 bytes the
// page is read with; the last byte of one (the low byte of its cycle count)
// is the first of the next (its component number).
inline constexpr size_t kErrorDetailStart = 166;
inline constexpr size_t kErrorDetailStride = 30;
inline constexpr size_t ErrorDetailOffset(size_t k) { return kErrorDetailStart + kErrorDetailStride * k; }

// Up to ten entries with their detail records, ending at a zero error code,
// then a blank line.
std::string HlibErrorLog(const uint8_t* page, size_t size);

// The event history: bytes 4-5 the number of event bytes, the events from
// byte 6, each stored backwards and closed by its marker byte. Returns the
// decoded lines only (not the count line the report puts before them).
std::string DecodeHlibEvents(const uint8_t* page, size_t size);

}  // namespace decoders

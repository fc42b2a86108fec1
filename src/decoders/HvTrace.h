#pragma once
// The two controller traces of an Hv-series library as report text: the
// event history (log page 34h, 16-byte records) and the task history (log
// page 33h, 24-byte records). Each takes the page as received (byte 0 the
// page code, bytes 2-3 the page length) and returns exactly the text the
// report gets, every line with its leading CR LF. Bytes past `size` are
// never read: a record cut short reads its missing bytes as 0.

#include <cstddef>
#include <cstdint>
#include <string>

namespace decoders {

// A trace time stamp (units of 100 us, read as a signed number) split as the
// lines show it; hours, minutes and seconds are kept in one byte each.
struct TraceTime {
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  long milliseconds = 0;
  long microseconds = 0;
};
TraceTime SplitTraceTime(uint32_t count);

// Where the controller's "Log ..." banner sends the walks.
inline constexpr size_t kTraceRecordsStart = 72;

// Event history: one line per record, up to a zero time stamp or the page
// length. The first word of the page is its header whatever the length it
// gives; a "Log " word sends the walk to byte 72 only when that is ahead,
// so the walk always ends.
std::string DecodeHvEventHistory(const uint8_t* page, size_t size);

// Task history: the column header, then one line per record up to a zero
// task id or the page length; the "Lo" word is honoured the same way.
std::string DecodeHvTaskHistory(const uint8_t* page, size_t size);

// One event line (with its leading CR LF) from the four words of a record.
std::string HvEventLine(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);

}  // namespace decoders

/*
 * Keeps the library's own logs (counters, drive loads, error records, the event history, trace and
 * task records, a calendar clock and raw page overrides) and lays them out as LOG SENSE pages for
 * the H or the Hv series. Lab JSON comes in through Apply, which checks everything in a copy and
 * commits only if all of it passes, and through Load; Save writes it back out. LogPage builds each
 * page from the field tables, LogSense and LogSelect serve and clear pages, and ReadBuffer reports
 * the firmware banks' check values. LogCommand runs after each answered command, calls PowerOnLog
 * on the first one when that applies, and records the robot's work as events on H or as traces and
 * tasks on Hv.
 */
#include "sim/LibraryLogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/BigEndian.h"
#include "sim/DriveJson.h"
#include "sim/Library.h"

namespace sim {

namespace {

// ---------------------------------------------------------------------------
// The library's calendar (proleptic Gregorian, days from 1970-01-01).

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so January and February belong to the previous year and a leap day
  // comes last; 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  // Floor division into 400-year eras, for negative years too; each era repeats the calendar
  // exactly in 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March: March..February map to 0..11 and the 153/5 step spreads
  // their lengths. 1 March gives 0, so 2000-03-01 comes out as day 11017.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // Days from the era's start: 365 a year, plus one for every fourth year, less one for every
  // hundredth.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A broken-down date and time of the library's clock.
struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

// The inverse of DaysFromCivil, taking seconds since 1970-01-01 00:00:00.
Civil CivilFromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Floors negative times: -1 s gives rest 86399 and day -1, which is 1969-12-31 23:59:59 rather
  // than a negative second.
  if (rest < 0) rest += 86400, --days;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Year within the era, with the leap days at the 4-, 100- and 400-year marks removed before
  // dividing by 365.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0..11); the next lines turn it into a calendar month and give the
  // year back for January and February.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  return {y, m, d, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
          static_cast<unsigned>(rest % 60)};
}

// Writes "YYYY-MM-DD hh:mm:ss", the form ParseClock reads; taking the year modulo 10000 keeps it
// to four digits.
std::string FormatClock(int64_t seconds) {
  const Civil c = CivilFromSeconds(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", c.year % 10000, c.month,
                c.day, c.hour, c.minute, c.second);
  return text;
}

std::optional<int64_t> ParseClock(const std::string& text) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  // %c catches anything after the seconds. sscanf then returns 7 and the text is refused, so only
  // exactly six fields pass.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) !=
          6 ||
      y < 1970 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    return std::nullopt;
  // Seconds since 1970-01-01 00:00:00: 1970-01-02 00:00:01 gives 1 * 86400 + 1 = 86401.
  return DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// ---------------------------------------------------------------------------
// Field tables. A field puts `width` bytes (most significant first) at its
// offset; with `bits` set it puts that many low bits of the value, shifted.

struct Field {
  // The key in the lab JSON and in a record's field map.
  const char* name;
  // Byte offset within the entry; offsets of kDetailBase and above address the detail record
  // instead.
  uint16_t offset;
  uint8_t width;
  // With bits set, the value's low bits go into the single byte at offset, moved up by this shift.
  uint8_t shift = 0;
  uint8_t bits = 0;
};

// Writes one field. The buffer must cover offset plus width and start zeroed, because bit fields
// are ORed in.
void PutField(uint8_t* p, const Field& f, uint64_t value) {
  if (f.bits) {
    // Bit fields share a byte, so each is masked and ORed: picker (2 bits at shift 1) with value 3
    // adds 06h to byte 6 and leaves invert in bit 0 untouched.
    p[f.offset] |= static_cast<uint8_t>((value & ((1u << f.bits) - 1)) << f.shift);
    return;
  }
  // A counter larger than its field stays at the field's largest value.
  const uint64_t max = f.width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * f.width)) - 1;
  value = std::min(value, max);
  // Big-endian, so the last byte gets the lowest 8 bits. A 3-byte field given 20,000,000 is first
  // clamped to FFFFFFh and written FF FF FF.
  for (int i = f.width - 1; i >= 0; --i, value >>= 8) p[f.offset + i] = static_cast<uint8_t>(value);
}

// Unit statistics (page 30h): H-series and Hv-series offsets; 0: not on that page.
struct CounterField {
  const char* name;
  // Offset on the H-series page 30h; 0 keeps the counter off that page.
  uint16_t h;
  // Offset on the Hv-series page 30h; 0 keeps the counter off that page.
  uint16_t hv;
  // Bytes of the counter; 0 marks a single flag, which LogPage shows as bit 7 of its byte.
  uint8_t width;
};

// Apply accepts only these counter names, and LogPage looks values up by the same names, so
// LogCommand's Count calls must use them to show on page 30h.
constexpr CounterField kCounters[] = {
    {"cycles", 7, 0, 3},           {"swaps", 0, 7, 3},
    {"recoveryAttempts", 0, 10, 3}, {"recoveryErrors", 0, 13, 3},
    {"liftMoves", 50, 32, 4},      {"picker1Moves", 54, 36, 4},
    {"picker2Moves", 58, 40, 4},   {"pickerChanges", 62, 44, 4},
    {"pivotMoves", 66, 48, 4},     {"mailslotOpenings", 70, 52, 4},
    {"flips", 74, 56, 4},          {"liftMeters", 78, 0, 4},
    {"pickerMeters", 82, 0, 4},    {"pivotRadians", 86, 0, 4},
    {"magazineReleases", 100, 0, 4}, {"liftRecoveries", 0, 60, 4},
    {"pickerRecoveries", 0, 64, 4}, {"pivotRecoveries", 0, 68, 4},
    {"flipRecoveries", 0, 72, 4},  {"driveConnection", 0, 29, 1},
    {"fanPower", 0, 31, 1},        {"overTemperature", 0, 28, 0},  // bit 7
};

// Error statistics entry (page 31h, both series), 10 bytes.
constexpr Field kStatisticsFields[] = {
    {"code", 0, 1}, {"count", 1, 2}, {"recoverable", 3, 2}, {"unrecoverable", 5, 2}, {"hours", 7, 3},
};

// H-series error log (page 32h): a 16-byte summary entry and its detail
// record (fields from `kDetailBase` on, relative to the record's start).
constexpr uint16_t kDetailBase = 1000;
// Order matters only for bit fields in the same byte, which PutField ORs together.
constexpr Field kErrorLogFields[] = {
    {"code", 0, 1},
    {"command", 1, 1},
    {"source", 2, 2},
    {"destination", 4, 2},
    {"picker", 6, 1, 1, 2},
    {"invert", 6, 1, 0, 1},
    {"failureElement", 7, 2},
    {"recurrences", 9, 2},
    {"hours", 11, 3},
    {"component", kDetailBase + 0, 1},
    {"subcode", kDetailBase + 1, 1},
    {"context", kDetailBase + 3, 1},
    {"firmwareLocation", kDetailBase + 4, 2},
    {"liftState", kDetailBase + 8, 1},
    {"liftOffset", kDetailBase + 9, 4},
    {"pickerSteps", kDetailBase + 13, 2},
    {"pivotOffset", kDetailBase + 15, 2},
    {"flipperSide", kDetailBase + 17, 1, 0, 1},
    {"flipOffset", kDetailBase + 18, 2},
    {"mailslotSteps", kDetailBase + 20, 2},
    {"year", kDetailBase + 22, 1},
    {"month", kDetailBase + 23, 1},
    {"day", kDetailBase + 24, 1},
    {"hour", kDetailBase + 25, 1},
    {"minute", kDetailBase + 26, 1},
    {"second", kDetailBase + 27, 1},
    {"cycles", kDetailBase + 28, 3},
};
// The H-series pages 31h and 32h show at most this many entries; records past the tenth stay in
// the state but do not appear on H pages.
constexpr size_t kErrorEntries = 10;
constexpr size_t kSummaryStride = 16;
// Details start at byte 166 of the page, header included, after the ten summaries, which end at
// 164.
constexpr size_t kDetailStart = 166;
// Ten 30-byte details end at 166 + 300 = 466, inside the 468 bytes of the H page 32h (4 + 464).
constexpr size_t kDetailStride = 30;

// Hv-series error block (page 32h), 64 bytes; the text from byte 16.
constexpr Field kErrorBlockFields[] = {
    {"code", 0, 2},     {"severity", 2, 1}, {"file", 3, 2},      {"line", 5, 2},
    {"instance", 7, 2}, {"firmware", 9, 2}, {"timestamp", 11, 4},
};
// Each Hv error block: the fields in bytes 0..14, the text from byte 16.
constexpr size_t kErrorBlock = 64;
// 16 + 47 = 63, so the text never reaches the block's last byte, which stays zero.
constexpr size_t kErrorTextMax = 47;
// The most records the Hv error log takes; its page grows by 64 bytes for each one.
constexpr size_t kErrorBlocksMax = 1000;

// Page sizes.
constexpr size_t kEventBytes = 2048;        // H page 33h event area
// Records start at byte 72 of the page, past the header and the title text.
constexpr size_t kTraceStart = 72;          // Hv trace records after the "Log ..." text
constexpr size_t kTracePageLength = 0x4000; // Hv pages 33h, 34h and 36h
constexpr size_t kEventRecord = 16;
constexpr size_t kTaskRecord = 24;
// (16384 - 72) / 16 = 1019 trace records fit on a page, and AddTrace keeps no more than that.
constexpr size_t kMaxTraceEvents = (kTracePageLength - kTraceStart) / kEventRecord;
// (16384 - 72) / 24 = 679 task records.
constexpr size_t kMaxTasks = (kTracePageLength - kTraceStart) / kTaskRecord;
constexpr size_t kDspPageLength = 40000;

// The pages each series answers; page 00h lists them in this order.
constexpr uint8_t kHPages[] = {0x00, 0x30, 0x31, 0x32, 0x33, 0x35};
constexpr uint8_t kHvPages[] = {0x00, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36};

// Event markers of the H-series history; no other byte of an event may take
// these values.
bool IsMarker(uint8_t b) { return (b >= 0xF0 && b <= 0xF4) || b == 0xFF; }

// Task words as the lab names them.
constexpr const char* kTaskWords[] = {"task",    "priority", "state",  "events",   "enables",
                                      "word5",   "word6",    "release", "flagTask", "flags"};

// One field table with its length, so that ReadRecord can search several tables in one call.
struct Table {
  const Field* fields;
  size_t count;
};
template <size_t N>
constexpr Table TableOf(const Field (&t)[N]) {
  return {t, N};
}

// A record of the lab: every key one of the tables' fields (or "text").
bool ReadRecord(const nlohmann::json& j, const std::string& where,
                std::initializer_list<Table> tables, bool withText, LibraryLogs::Record& out,
                std::string& error) {
  // Each key must name a field of one of the tables, or be "text" when withText is set. Values are
  // checked against the widest matching field, and errors carry the record's path.
  JsonReader r(j, where, error);
  if (!r.Object()) return false;
  for (const auto& item : j.items()) {
    if (withText && item.key() == "text") {
      // At most kErrorTextMax printable ASCII characters, since the text is copied as it is into
      // the Hv error block.
      if (!r.String("text", out.text, kErrorTextMax)) return false;
      for (char ch : out.text)
        if (ch < 0x20 || ch > 0x7E) return r.Fail(r.At("text"), "must be printable characters");
      continue;
    }
    const Field* f = nullptr;
    uint64_t max = 0;
    // A key found in several tables keeps the last match but the widest range. "code" is 1 byte in
    // the H log and 2 in the Hv block, so 0..65535 is accepted, and the H page later clamps 300 to
    // FFh.
    for (const Table& t : tables)
      for (size_t i = 0; i < t.count; ++i)
        if (item.key() == t.fields[i].name) {
          f = &t.fields[i];
          max = std::max(max, f->bits ? (uint64_t{1} << f->bits) - 1
                                      : (uint64_t{1} << (8 * f->width)) - 1);
        }
    if (!f) return r.Fail(r.At(item.key()), "unknown key");
    uint64_t v = 0;
    if (!r.Uint(f->name, v, 0, max)) return false;
    // Stored by name, so each page later takes the fields of its own table and ignores the rest.
    out.fields[f->name] = v;
  }
  return true;
}

template <size_t N>
void PutRecord(uint8_t* p, uint8_t* detail, const Field (&table)[N], const LibraryLogs::Record& rec) {
  for (const Field& f : table) {
    const auto it = rec.fields.find(f.name);
    if (it == rec.fields.end()) continue;
    if (f.offset >= kDetailBase) {
      Field d = f;
      d.offset = static_cast<uint16_t>(f.offset - kDetailBase);
      PutField(detail, d, it->second);
    } else {
      PutField(p, f, it->second);
    }
  }
}

nlohmann::json RecordJson(const LibraryLogs::Record& rec) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [name, value] : rec.fields) j[name] = value;
  if (!rec.text.empty()) j["text"] = rec.text;
  return j;
}

// Two hex digits make a byte, in either case. Spaces, tabs and newlines are skipped anywhere, even
// between the two digits of a byte; any other character gives nullopt.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char ch : text) {
    if (ch == ' ' || ch == '\n' || ch == '\t') continue;
    int v = -1;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A digit left over means an odd number of digits, which is refused.
  if (high >= 0) return std::nullopt;
  return out;
}

// Lower-case, two digits a byte, the form ParseHex reads back.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

// Copies the characters without a terminator; the pages start zeroed, so the bytes after the text
// stay 0.
void PutText(uint8_t* p, const std::string& text) { std::memcpy(p, text.data(), text.size()); }

}  // namespace

// ---------------------------------------------------------------------------
// State.

uint64_t LibraryLogs::Elapsed(uint64_t nowMs) const {
  // Whole seconds since baseMs. It is 0 before a base is set and when nowMs is not later than the
  // base, and 2999 ms later it is 2.
  return baseMs && nowMs > *baseMs ? (nowMs - *baseMs) / 1000 : 0;
}

// Trace times count in 0.1 ms steps from baseMs as ms * 10 + 1, so 2500 ms gives 25001 and the
// base itself gives 1.
uint32_t LibraryLogs::TraceTime(uint64_t nowMs) const {
  const uint64_t ms = baseMs && nowMs > *baseMs ? nowMs - *baseMs : 0;
  // The count runs in 31 bits (it is read as a signed number).
  const uint32_t t = static_cast<uint32_t>((ms * 10 + 1) & 0x7FFFFFFF);
  // 0 never appears as a time, so a count that wraps to 0 in 31 bits becomes 1.
  return t ? t : 1;
}

// An unknown name creates a new entry, which shows on page 30h only if kCounters has that name.
void LibraryLogs::Count(const char* name, uint64_t by) { counters[name] += by; }

void LibraryLogs::AddEvent(std::vector<uint8_t> event) {
  events.push_back(std::move(event));
  // The H event area holds kEventBytes, so whole events are dropped from the front until the rest
  // fit. With 2040 bytes held, a new 12-byte event makes 2052, and the oldest events go until 2048
  // or fewer remain.
  size_t total = 0;
  for (const auto& e : events) total += e.size();
  // The oldest events give way to new ones.
  size_t drop = 0;
  while (total > kEventBytes) total -= events[drop++].size();
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(drop));
}

void LibraryLogs::AddTrace(const std::array<uint32_t, 4>& record) {
  traceEvents.push_back(record);
  // Records arrive one at a time, so dropping the single oldest one keeps the limit; Apply checks
  // the length of the lab's list itself.
  if (traceEvents.size() > kMaxTraceEvents) traceEvents.erase(traceEvents.begin());
}

void LibraryLogs::AddTask(const Task& task) {
  tasks.push_back(task);
  if (tasks.size() > kMaxTasks) tasks.erase(tasks.begin());
}

// Clears the state behind one page and any raw bytes the lab set for it. Page 33h holds both the H
// events and the Hv tasks; pages 35h and 36h have only raw bytes to drop.
void LibraryLogs::ClearPage(uint8_t page) {
  switch (page) {
    case 0x30:
      counters.clear();
      loads = {};
      break;
    case 0x31:
      errorStatistics.clear();
      break;
    case 0x32:
      errorLog.clear();
      break;
    case 0x33:
      events.clear();
      tasks.clear();
      break;
    case 0x34:
      traceEvents.clear();
      break;
    default:
      break;
  }
  rawPages.erase(page);
}

void LibraryLogs::Clear() {
  // Every page from 30h to 36h, raw overrides included.
  for (uint8_t page = 0x30; page <= 0x36; ++page) ClearPage(page);
}

// Every key is optional: a key that is present replaces that part of the state, and the others
// keep what they had.
bool LibraryLogs::Apply(const nlohmann::json& j, const std::string& where, std::string& error) {
  try {
    JsonReader r(j, where, error);
    if (!r.Object() ||
        !r.OnlyKeys({"clock", "powerOnSeconds", "counters", "driveLoads", "errorStatistics",
                     "errorLog", "events", "traceEvents", "tasks", "pages", "releases"}))
      return false;
    // All changes go into a copy that is committed only at the end, so one bad key leaves the logs
    // as they were.
    LibraryLogs l = *this;
    if (r.Has("clock")) {
      std::string text;
      if (!r.String("clock", text, 19)) return false;
      const auto s = ParseClock(text);
      if (!s) return r.Fail(r.At("clock"), "must be \"YYYY-MM-DD hh:mm:ss\" (1970..2099)");
      l.clockSeconds = *s;
    }
    // releases is 16 bits, so it is read through a 32-bit value checked to 0..65535.
    uint32_t releaseCount = l.releases;
    // The cap is the most hours a 3-byte field can show: 16,777,215 hours in seconds.
    if (!r.Uint("powerOnSeconds", l.powerOnSeconds, 0, 0xFFFFFFull * 3600) ||
        !r.U32("releases", releaseCount, 0, 0xFFFF))
      return false;
    l.releases = static_cast<uint16_t>(releaseCount);
    if (r.Has("counters")) {
      const auto& c = j["counters"];
      JsonReader cr(c, r.At("counters"), error);
      if (!cr.Object()) return false;
      for (const auto& item : c.items()) {
        const CounterField* f = nullptr;
        for (const CounterField& candidate : kCounters)
          if (item.key() == candidate.name) f = &candidate;
        if (!f) return cr.Fail(cr.At(item.key()), "unknown counter");
        uint64_t v = 0;
        // A width of 0 is a one-bit flag and takes 0 or 1; a 3-byte counter takes 0..16777215.
        if (!cr.Uint(f->name, v, 0, f->width ? (uint64_t{1} << (8 * f->width)) - 1 : 1))
          return false;
        l.counters[f->name] = v;
      }
    }
    if (r.Has("driveLoads")) {
      const auto& list = j["driveLoads"];
      // At most twelve drive counts, the most page 30h shows; a shorter list leaves the other
      // counts at zero.
      if (!list.is_array() || list.size() > 12)
        return r.Fail(r.At("driveLoads"), "must be a list of at most 12 counts");
      l.loads = {};
      for (size_t i = 0; i < list.size(); ++i) {
        if (!IsWhole(list[i]) || list[i].get<uint64_t>() > 0xFFFFFF)
          return r.Fail(r.At("driveLoads") + "[" + std::to_string(i) + "]",
                        "must be a count of 0..16777215");
        l.loads[i] = list[i].get<uint64_t>();
      }
    }
    // Reads one optional list of records and replaces out only when the key is present.
    auto records = [&](const char* key, size_t max, std::initializer_list<Table> tables,
                       bool withText, std::vector<Record>& out) {
      if (!r.Has(key)) return true;
      const auto& list = j[key];
      if (!list.is_array() || list.size() > max)
        return r.Fail(r.At(key), "must be a list of at most %zu records", max);
      out.clear();
      for (size_t i = 0; i < list.size(); ++i) {
        Record rec;
        if (!ReadRecord(list[i], r.At(key) + "[" + std::to_string(i) + "]", tables, withText,
                        rec, error))
          return false;
        out.push_back(std::move(rec));
      }
      return true;
    };
    // The error log takes the fields of either series; each page uses its own.
    if (!records("errorStatistics", kErrorEntries, {TableOf(kStatisticsFields)}, false,
                 l.errorStatistics) ||
        !records("errorLog", kErrorBlocksMax,
                 {TableOf(kErrorLogFields), TableOf(kErrorBlockFields)}, true, l.errorLog))
      return false;
    // Events go in through AddEvent in order, so an over-long list keeps only its newest 2048
    // bytes.
    if (r.Has("events")) {
      const auto& list = j["events"];
      if (!list.is_array()) return r.Fail(r.At("events"), "must be a list");
      l.events.clear();
      for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = r.At("events") + "[" + std::to_string(i) + "]";
        JsonReader er(list[i], at, error);
        uint32_t marker = 0;
        if (!er.Object() || !er.OnlyKeys({"marker", "parameters"}) ||
            !er.U32("marker", marker, 0, 255))
          return false;
        // F2h is a marker value, but the lab may not give it as an event's marker.
        if (!IsMarker(static_cast<uint8_t>(marker)) || marker == 0xF2)
          return er.Fail(er.At("marker"), "must be F0h, F1h, F3h, F4h or FFh");
        std::vector<uint8_t> e{static_cast<uint8_t>(marker)};
        if (er.Has("parameters")) {
          const auto& ps = list[i]["parameters"];
          if (!ps.is_array() || ps.size() > 12)
            return er.Fail(er.At("parameters"), "must be a list of at most 12 bytes");
          for (const auto& p : ps) {
            // Parameter bytes follow IsMarker's rule: only the first byte of an event may take a
            // marker value.
            if (!IsWhole(p) || p.get<uint64_t>() > 255 || IsMarker(p.get<uint8_t>()))
              return er.Fail(er.At("parameters"), "bytes 0..255 other than a marker");
            e.push_back(p.get<uint8_t>());
          }
        }
        l.AddEvent(std::move(e));
      }
    }
    if (r.Has("traceEvents")) {
      const auto& list = j["traceEvents"];
      if (!list.is_array() || list.size() > kMaxTraceEvents)
        return r.Fail(r.At("traceEvents"), "must be a list of at most %zu records",
                      kMaxTraceEvents);
      l.traceEvents.clear();
      for (size_t i = 0; i < list.size(); ++i) {
        JsonReader er(list[i], r.At("traceEvents") + "[" + std::to_string(i) + "]", error);
        // time defaults to 1, the smallest value TraceTime gives; 0 is refused.
        uint32_t t = 1, w1 = 0, w2 = 0, w3 = 0;
        if (!er.Object() || !er.OnlyKeys({"time", "w1", "w2", "w3"}) ||
            !er.U32("time", t, 1, 0x7FFFFFFF) || !er.U32("w1", w1) || !er.U32("w2", w2) ||
            !er.U32("w3", w3))
          return false;
        l.traceEvents.push_back({t, w1, w2, w3});
      }
    }
    if (r.Has("tasks")) {
      const auto& list = j["tasks"];
      if (!list.is_array() || list.size() > kMaxTasks)
        return r.Fail(r.At("tasks"), "must be a list of at most %zu records", kMaxTasks);
      l.tasks.clear();
      for (size_t i = 0; i < list.size(); ++i) {
        JsonReader tr(list[i], r.At("tasks") + "[" + std::to_string(i) + "]", error);
        if (!tr.Object()) return false;
        Task t;
        for (const auto& item : list[i].items()) {
          // time is a 31-bit trace count like that of the trace records; every other key must name
          // one of the ten task words.
          if (item.key() == "time") {
            if (!tr.U32("time", t.time, 1, 0x7FFFFFFF)) return false;
            continue;
          }
          size_t w = std::size(kTaskWords);
          for (size_t k = 0; k < std::size(kTaskWords); ++k)
            if (item.key() == kTaskWords[k]) w = k;
          if (w == std::size(kTaskWords)) return tr.Fail(tr.At(item.key()), "unknown key");
          uint32_t v = 0;
          if (!tr.U32(kTaskWords[w], v, 0, 0xFFFF)) return false;
          t.words[w] = static_cast<uint16_t>(v);
        }
        l.tasks.push_back(t);
      }
    }
    if (r.Has("pages")) {
      const auto& pages = j["pages"];
      JsonReader pr(pages, r.At("pages"), error);
      if (!pr.Object()) return false;
      for (const auto& item : pages.items()) {
        const std::string& key = item.key();
        // Keys are a single hex byte, "30" to "36". A page the series does not answer is still
        // stored, but LogPage refuses it before it looks at raw pages.
        const auto code = ParseHex(key);
        if (!code || code->size() != 1 || (*code)[0] < 0x30 || (*code)[0] > 0x36)
          return pr.Fail(pr.At(key), "page codes are \"30\" to \"36\" (hexadecimal)");
        const auto bytes = item.value().is_string() ? ParseHex(item.value().get<std::string>())
                                                    : std::nullopt;
        // The bytes are served as the whole page, header included, so there must be at least the 4
        // header bytes.
        if (!bytes || bytes->size() < 4 || bytes->size() > 0xFFFF)
          return pr.Fail(pr.At(key), "must be 4 to 65535 bytes in hexadecimal");
        l.rawPages[(*code)[0]] = *bytes;
      }
    }
    *this = std::move(l);
    return true;
  } catch (const std::exception& e) {
    error = where + ": " + e.what();
    return false;
  }
}

nlohmann::json LibraryLogs::Save() const {
  nlohmann::json j;
  // The library's clock and power-on time go on from where they are now.
  j["clock"] = FormatClock(clockSeconds + static_cast<int64_t>(Elapsed(lastMs)));
  j["powerOnSeconds"] = powerOnSeconds + Elapsed(lastMs);
  j["releases"] = releases;
  nlohmann::json c = nlohmann::json::object();
  for (const auto& [name, value] : counters)
    if (value) c[name] = value;
  j["counters"] = c;
  j["driveLoads"] = loads;
  auto list = [](const std::vector<Record>& records) {
    nlohmann::json out = nlohmann::json::array();
    for (const Record& rec : records) out.push_back(RecordJson(rec));
    return out;
  };
  j["errorStatistics"] = list(errorStatistics);
  j["errorLog"] = list(errorLog);
  nlohmann::json ev = nlohmann::json::array();
  for (const auto& e : events)
    ev.push_back({{"marker", e[0]}, {"parameters", std::vector<uint8_t>(e.begin() + 1, e.end())}});
  j["events"] = ev;
  nlohmann::json tr = nlohmann::json::array();
  for (const auto& t : traceEvents)
    tr.push_back({{"time", t[0]}, {"w1", t[1]}, {"w2", t[2]}, {"w3", t[3]}});
  j["traceEvents"] = tr;
  nlohmann::json ts = nlohmann::json::array();
  for (const Task& t : tasks) {
    nlohmann::json o{{"time", t.time}};
    for (size_t k = 0; k < t.words.size(); ++k)
      if (t.words[k]) o[kTaskWords[k]] = t.words[k];
    ts.push_back(o);
  }
  j["tasks"] = ts;
  nlohmann::json pages = nlohmann::json::object();
  // Page codes as two hex digits, 30h as "30", the keys Apply takes.
  for (const auto& [code, bytes] : rawPages) pages[Hex({code})] = Hex(bytes);
  j["pages"] = pages;
  return j;
}

bool LibraryLogs::Load(const nlohmann::json& j, std::string& error) {
  // Starts from a default object, so keys missing from the saved JSON go back to their defaults
  // instead of keeping the current values.
  LibraryLogs fresh;
  if (!fresh.Apply(j, "logs", error)) return false;
  // restored stops LogCommand from writing a power-on entry for this run.
  fresh.restored = true;
  *this = std::move(fresh);
  return true;
}

// ---------------------------------------------------------------------------
// The pages.

namespace {

// Page code in byte 0, page length in bytes 2..3 (big-endian), then length zeroed bytes after the
// 4-byte header.
std::vector<uint8_t> PageHeader(uint8_t page, size_t length) {
  std::vector<uint8_t> d(4 + length, 0);
  d[0] = page;
  platform::putU16(d.data() + 2, static_cast<uint16_t>(length));
  return d;
}

// Hours go as a 3-byte field at byte 4, and minutes and seconds in the two bytes from minuteAt:
// 3725 s gives hour 1, minute 2, second 5.
void PutPowerOn(uint8_t* d, uint64_t seconds, size_t minuteAt) {
  PutField(d, {"hours", 4, 3}, seconds / 3600);
  d[minuteAt] = static_cast<uint8_t>(seconds / 60 % 60);
  d[minuteAt + 1] = static_cast<uint8_t>(seconds % 60);
}

}  // namespace

// Raw pages the lab set take the place of built ones, but only for pages this library's series
// answers.
std::optional<std::vector<uint8_t>> Library::LogPage(uint8_t page, uint64_t nowMs) const {
  const LibraryLogs& l = logs_;
  const bool h = config_.series == LibrarySeries::H;
  const uint8_t* pages = h ? kHPages : kHvPages;
  const size_t count = h ? std::size(kHPages) : std::size(kHvPages);
  if (std::find(pages, pages + count, page) == pages + count) return std::nullopt;
  if (const auto raw = l.rawPages.find(page); raw != l.rawPages.end()) return raw->second;
  // Power-on time includes the seconds since this run's base.
  const uint64_t onSeconds = l.powerOnSeconds + l.Elapsed(nowMs);
  auto counter = [&l](const char* name) {
    const auto it = l.counters.find(name);
    return it == l.counters.end() ? uint64_t{0} : it->second;
  };
  switch (page) {
    case 0x00: {
      // Page 00h lists the supported pages, one byte each.
      std::vector<uint8_t> d = PageHeader(0x00, count);
      std::memcpy(d.data() + 4, pages, count);
      return d;
    }
    case 0x30: {
      std::vector<uint8_t> d = PageHeader(0x30, h ? 136 : 78);
      // Minutes and seconds of power-on go at bytes 94 and 95 on H, and at 76 and 77 on Hv.
      PutPowerOn(d.data(), onSeconds, h ? 94 : 76);
      for (const CounterField& f : kCounters) {
        const uint16_t at = h ? f.h : f.hv;
        if (!at) continue;
        // A flag: any non-zero value sets bit 7, ORed in so the byte's other bits stay.
        if (f.width == 0) {
          if (counter(f.name)) d[at] |= 0x80;
        } else {
          PutField(d.data(), {f.name, at, f.width}, counter(f.name));
        }
      }
      // Drive loads as 3-byte counts: twelve from byte 10 on H (10, 13, ... 43) and four from byte
      // 16 on Hv.
      for (size_t i = 0; i < (h ? 12u : 4u); ++i)
        PutField(d.data(), {"load", static_cast<uint16_t>((h ? 10 : 16) + 3 * i), 3}, l.loads[i]);
      return d;
    }
    case 0x31: {
      std::vector<uint8_t> d = PageHeader(0x31, 10 * kErrorEntries);
      // Ten 10-byte entries; unused ones stay zero.
      for (size_t k = 0; k < l.errorStatistics.size() && k < kErrorEntries; ++k)
        PutRecord(d.data() + 4 + 10 * k, nullptr, kStatisticsFields, l.errorStatistics[k]);
      return d;
    }
    case 0x32: {
      if (h) {
        // A page of fixed size: ten summaries from byte 4 and ten details from byte 166. Records
        // past the tenth are not shown.
        std::vector<uint8_t> d = PageHeader(0x32, 464);
        for (size_t k = 0; k < l.errorLog.size() && k < kErrorEntries; ++k)
          PutRecord(d.data() + 4 + kSummaryStride * k, d.data() + kDetailStart + kDetailStride * k,
                    kErrorLogFields, l.errorLog[k]);
        return d;
      }
      // The Hv page grows with the log, 64 bytes a record, so 3 records give a page length of 192.
      std::vector<uint8_t> d = PageHeader(0x32, kErrorBlock * l.errorLog.size());
      for (size_t k = 0; k < l.errorLog.size(); ++k) {
        uint8_t* p = d.data() + 4 + kErrorBlock * k;
        PutRecord(p, nullptr, kErrorBlockFields, l.errorLog[k]);
        PutText(p + 16, l.errorLog[k].text);
      }
      return d;
    }
    case 0x33: {
      if (h) {
        // Newest event first, each stored backwards: its parameters from the
        // last to the first, then its marker.
        std::vector<uint8_t> d = PageHeader(0x33, 2 + kEventBytes);
        // Bytes 4..5 hold the length of the stored history, and the events start at byte 6.
        size_t at = 6;
        // Events F0 A5 01 and then FF 00, stored oldest first, come out as 00 FF 01 A5 F0.
        for (auto e = l.events.rbegin(); e != l.events.rend(); ++e)
          for (auto b = e->rbegin(); b != e->rend(); ++b) d[at++] = *b;
        // At most 2048, since AddEvent keeps the events within kEventBytes.
        platform::putU16(d.data() + 4, static_cast<uint16_t>(at - 6));
        return d;
      }
      std::vector<uint8_t> d = PageHeader(0x33, kTracePageLength);
      PutText(d.data() + 4, "Log of the task history");
      size_t at = kTraceStart;
      // Ten 16-bit words and then the time at byte 20 of each 24-byte record; the list never
      // exceeds kMaxTasks, so it stays inside the page.
      for (const LibraryLogs::Task& t : l.tasks) {
        for (size_t k = 0; k < t.words.size(); ++k)
          platform::putU16(d.data() + at + 2 * k, t.words[k]);
        platform::putU32(d.data() + at + 20, t.time);
        at += kTaskRecord;
      }
      return d;
    }
    case 0x34: {
      std::vector<uint8_t> d = PageHeader(0x34, kTracePageLength);
      PutText(d.data() + 4, "Log of the library event trace");
      size_t at = kTraceStart;
      for (const auto& w : l.traceEvents) {
        // Four 32-bit words per record: the time, then w1 to w3.
        for (size_t k = 0; k < 4; ++k) platform::putU32(d.data() + at + 4 * k, w[k]);
        at += kEventRecord;
      }
      return d;
    }
    case 0x35: {
      if (h) {
        // The clock now: the stored clock plus the seconds since this run's base.
        const Civil c = CivilFromSeconds(l.clockSeconds + static_cast<int64_t>(l.Elapsed(nowMs)));
        std::vector<uint8_t> d = PageHeader(0x35, 8);
        d[4] = static_cast<uint8_t>(c.second);
        d[5] = static_cast<uint8_t>(c.minute);
        d[6] = static_cast<uint8_t>(c.hour);
        d[8] = static_cast<uint8_t>(c.day);
        d[9] = static_cast<uint8_t>(c.month);
        d[10] = static_cast<uint8_t>(c.year % 100);  // kept as two digits
        return d;
      }
      // The Hv page 35h carries only its title; the rest stays zero.
      std::vector<uint8_t> d = PageHeader(0x35, kDspPageLength);
      PutText(d.data() + 4, "Log of the DSP history");
      return d;
    }
    case 0x36: {
      // The non-volatile settings: identity and personality.
      std::vector<uint8_t> d = PageHeader(0x36, kTracePageLength);
      PutText(d.data() + 4, "NRAM");
      // Each value is cut to its field's width (serial 20, product 16, revision 4), and a shorter
      // value leaves zeros after it.
      PutText(d.data() + 8, config_.serial.substr(0, 20));
      PutText(d.data() + 28, config_.product.substr(0, 16));
      PutText(d.data() + 44, config_.revision.substr(0, 4));
      d[48] = config_.modelCode;
      // The slot count is the one the library has now, not a stored value.
      platform::putU16(d.data() + 50, static_cast<uint16_t>(slots_.size()));
      return d;
    }
    default:
      return std::nullopt;
  }
}

// LOG SENSE: page control 01b (cumulative values) is what the library keeps;
// the vendor pages have no parameters, so the parameter pointer must be 0.
void Library::LogSense(Cmd& c) {
  // Page control comes from the CDB; only 01b is kept, but page 00h answers under any page
  // control.
  const auto [pc, page, pointer, allocation] = LogSenseFieldsOf(c);
  // Bit 0 of byte 1, which asks for parameters to be saved, is refused. A non-zero parameter
  // pointer is refused too, because the pages have no parameters.
  if ((c.cdb().u8(1) & 0x01) || (pc != 1 && page != 0x00) || pointer != 0)
    return Fail(c, 0x05, 0x24, 0x00);
  const auto d = LogPage(page, c.nowMs);
  // A page that is unknown or belongs to the other series is an invalid CDB field as well.
  if (!d) return Fail(c, 0x05, 0x24, 0x00);
  DataIn(c, d->data(), d->size(), allocation);
}

// LOG SELECT as the drives take it: parameter code reset (or page control
// 11b) without a list clears every page; a list naming one of the library's
// pages, with a page length that covers it, clears that page.
void Library::LogSelect(Cmd& c) {
  const auto cdb = c.cdb();
  // PCR is bit 1 of byte 1, page control the top two bits of byte 2, and the parameter list length
  // bytes 7..8.
  const bool pcr = cdb.u8(1) & 0x02;
  const uint8_t pc = cdb.u8(2) >> 6;
  const uint16_t length = cdb.u16(7);
  // With no list, only PCR or page control 11b clears anything; any other page control succeeds
  // and changes nothing.
  if (length == 0) {
    if (pcr || pc == 3) logs_.Clear();
    return;
  }
  // A list is accepted only with page control 01b or 11b and without PCR.
  if (pcr || pc == 0 || pc == 2) return Fail(c, 0x05, 0x24, 0x00);
  // Only the bytes actually sent count: a length of 8 with 6 bytes of data gives n = 6, which then
  // fails as a parameter list length error.
  const size_t n = c.req.direction == platform::DataDirection::Out && c.req.data
                       ? std::min<size_t>(length, c.req.length)
                       : 0;
  c.res.transferred = static_cast<uint32_t>(n);
  if (n < 4 || n < length) return Fail(c, 0x05, 0x1A, 0x00);  // parameter list length error
  const platform::ByteReader list(c.req.data, n);
  const uint8_t page = list.u8(0) & 0x3F;
  // The list must be exactly one page, its header plus its stated length. Page 31h with page
  // length 0 in a 4-byte list passes; page 00h, or a page this series lacks, does not.
  if (4u + list.u16(2) != n || page == 0x00 || !LogPage(page, c.nowMs))
    return Fail(c, 0x05, 0x26, 0x00);  // invalid field in parameter list
  // Also drops any raw bytes the lab set for the page.
  logs_.ClearPage(page);
}

// READ BUFFER: buffer 3 holds the check values of the two firmware banks
// (calculated and expected, 16 bits each); buffer 0 is the download buffer,
// which gives only its descriptor.
void Library::ReadBuffer(Cmd& c) {
  // Two banks in 8 bytes: for each, the calculated check value and then the expected one,
  // big-endian.
  const auto [mode, id, offset, allocation] = BufferFieldsOf(c);
  std::array<uint8_t, 8> banks{};
  for (size_t b = 0; b < 2; ++b) {
    platform::putU16(banks.data() + 4 * b, firmware_.banks[b].check);
    platform::putU16(banks.data() + 4 * b + 2, firmware_.banks[b].expected);
  }
  // Descriptor mode: 4 bytes whose last three give the buffer's size, 8 for buffer 3 and the image
  // size for buffer 0 (1365 * 258 = 352170 by default), capped at 24 bits.
  if (mode == 0x03 && (id == 0 || id == 3)) {
    uint8_t d[4] = {0, 0, 0, 0};
    platform::putU24(d + 1, id == 3 ? static_cast<uint32_t>(banks.size())
                                    : std::min<uint32_t>(firmware_.ImageBytes(), 0xFFFFFF));
    return DataIn(c, d, sizeof d, allocation);
  }
  // Data mode reads only buffer 3, from an offset of at most 8: offset 4 returns bank 1 alone and
  // offset 8 returns no data.
  if (mode != 0x02 || id != 3 || offset > banks.size()) return Fail(c, 0x05, 0x24, 0x00);
  DataIn(c, banks.data() + offset, banks.size() - offset, allocation);
}

// ---------------------------------------------------------------------------
// What the library records of its own work, after each command it answered.

void Library::PowerOnLog(uint64_t nowMs) {
  // Called at power-on, before baseMs moves: the clock and the power-on time take in the seconds
  // of the old base, then trace times count from now.
  LibraryLogs& l = logs_;
  // The calendar and the power-on time go on; the traces count from now.
  l.clockSeconds += static_cast<int64_t>(l.Elapsed(nowMs));
  l.powerOnSeconds += l.Elapsed(nowMs);
  l.baseMs = nowMs;
  l.lastMs = nowMs;
  // H marks the power-on with event FF 00; Hv adds a reset task and a trace record.
  if (config_.series == LibrarySeries::H) {
    l.AddEvent({0xFF, 0x00});
    return;
  }
  LibraryLogs::Task reset;
  reset.words[0] = 0x8000;
  reset.words[8] = 0xC000;
  reset.words[9] = 0xFFFF;
  // Both records take the time of the new base, which TraceTime gives as 1.
  reset.time = l.TraceTime(nowMs);
  l.AddTask(reset);
  l.AddTrace({l.TraceTime(nowMs), 0x0A090000, 0, 0});
}

// Runs after every answered command. Only the robot's commands listed below leave a record, but
// every command advances lastMs.
void Library::LogCommand(const Cmd& c) {
  LibraryLogs& l = logs_;
  // The first command of the run sets the clock base unless one is already set; a base already in
  // place is kept and no power-on entry is written.
  if (!l.poweredOn) {
    l.poweredOn = true;
    if (!l.baseMs) {
      l.baseMs = c.nowMs;
      // A library restored from the saved state stayed on between programs.
      if (config_.powerOnAttention && !l.restored) PowerOnLog(c.nowMs);
    }
  }
  // lastMs lets Save carry the clock forward to the last command.
  l.lastMs = c.nowMs;
  const uint8_t op = c.op();
  const auto cdb = c.cdb();
  // Good means status GOOD, or a recovered error (sense key 1) still reported with its CHECK
  // CONDITION.
  const bool good = c.res.scsiStatus == 0 || (c.res.sense[2] & 0x0F) == 0x01;
  const bool h = config_.series == LibrarySeries::H;
  if (!good) {
    // The robot's hardware failures go into the history.
    const uint8_t key = c.res.sense[2] & 0x0F;
    // On H, only a hardware error (sense key 4) with CHECK CONDITION enters the history, as F3
    // with the additional sense code and qualifier. A failed command counts nothing.
    if (h && key == 0x04 && c.res.scsiStatus == 0x02)
      l.AddEvent({0xF3, c.res.sense[12], c.res.sense[13]});
    return;
  }
  // A recovered command counts as a recovery attempt: opcode 07h as a lift recovery and every
  // other as a picker recovery. It is then recorded like any good command.
  if (c.res.scsiStatus == 0x02) {
    // Recovered: the robot needed a retry to finish.
    l.Count("recoveryAttempts");
    l.Count(op == 0x07 ? "liftRecoveries" : "pickerRecoveries");
  }
  std::vector<uint8_t> parameters;
  // Element addresses go big-endian, and a byte equal to a marker is written as EFh, so 00F1h
  // becomes 00 EF.
  auto address = [&parameters](uint16_t a) {
    for (uint8_t b : {static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)})
      parameters.push_back(IsMarker(b) ? 0xEF : b);  // a marker value never sits inside an event
  };
  switch (op) {
    case 0xA5: {
      // Transport from bytes 2..3 and destination from 6..7, with the source read from 4..5 below;
      // invert is bit 0 of byte 10.
      const uint16_t transport = cdb.u16(2), destination = cdb.u16(6);
      const bool invert = cdb.u8(10) & 0x01;
      l.Count("cycles");
      l.Count("liftMoves");
      l.Count("pivotMoves");
      l.Count("liftMeters");
      l.Count("pickerMeters");
      // Pivot radians grow by 3 a move; the other distances grow by 1.
      l.Count("pivotRadians", 3);
      l.Count(transport == kFirstPickerAddress + 1 ? "picker2Moves" : "picker1Moves");
      if (invert) l.Count("flips");
      // A move into a drive element counts a load for that drive and a swap.
      if (const auto to = Find(destination); to && to->type == Type::Drive) {
        ++l.loads[to->index];
        l.Count("swaps");
      }
      address(cdb.u16(4));
      address(destination);
      break;
    }
    case 0x2B:
      l.Count("liftMoves");
      l.Count("pivotMoves");
      address(cdb.u16(4));
      break;
    case 0x07:
      // One parameter: 1 when byte 5 is C0h, otherwise 0.
      parameters.push_back(cdb.u8(5) == 0xC0 ? 1 : 0);
      break;
    case 0x01:
      break;
    case 0x0C:
      // Bit 0 of byte 4 counts an opening and also becomes the event's parameter.
      if (cdb.u8(4) & 0x01) l.Count("mailslotOpenings");
      parameters.push_back(cdb.u8(4) & 0x01);
      break;
    case 0xC3:
      l.Count("magazineReleases");
      break;
    default:
      return;  // only the robot's commands are recorded
  }
  // H: the event is F0, the opcode, then the parameters; opcode 2Bh with address 00F1h gives F0 2B
  // 00 EF.
  if (h) {
    std::vector<uint8_t> e{0xF0, op};
    e.insert(e.end(), parameters.begin(), parameters.end());
    l.AddEvent(std::move(e));
    return;
  }
  // Hv: a start and an end trace record, the end shifted by the command's duration in whole
  // milliseconds (c.us / 1000).
  const uint64_t endMs = c.nowMs + c.us / 1000;
  // The start record carries the first eight CDB bytes as two 32-bit words; the end record carries
  // the SCSI status.
  l.AddTrace({l.TraceTime(c.nowMs), 0x00100000, cdb.u32(0), cdb.u32(4)});
  l.AddTrace({l.TraceTime(endMs), 0x00020000, c.res.scsiStatus, 0});
  LibraryLogs::Task task;
  // Each task takes the next release number; releases is 16 bits and wraps after 65535. The opcode
  // goes in the last word.
  task.words = {0x0010, 5, 1, 0x0001, 0xFFFF, 0, 0, ++l.releases, 0x0020, op};
  task.time = l.TraceTime(c.nowMs);
  l.AddTask(task);
}

}  // namespace sim

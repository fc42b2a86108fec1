/*
 * Appends to log files by opening, writing and closing the file on every call. OpenRunLog creates
 * a file when needed and writes the creation line only when this call made the file. AppendRunLog,
 * LogEventHeader and LogSenseData each go through it and return 0 or 0x8000. CalendarTime supplies
 * the timestamps, FormatSenseBlock lays out the sense bytes, and BackupName with RotateLogFile
 * moves an oversized log aside.
 */
#include "app/RunLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/BigEndian.h"
#include "platform/WorkdirFile.h"

namespace app {
namespace {

constexpr device::StatusCode kErrorOpeningFile = 0x8000;

}  // namespace

std::string CalendarTime(std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  // If local time cannot be worked out, a zeroed tm gives "Sun Jan  0 00:00:00 1900".
  if (!localtime_r(&t, &tm)) tm = std::tm{};
  // Clamping keeps the table lookups in range even for a tm that is out of range.
  const int day = std::clamp(tm.tm_wday, 0, 6);
  const int month = std::clamp(tm.tm_mon, 0, 11);
  char text[64];
  // The C library's asctime layout without its line feed.
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[day], kMonths[month],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
  return text;
}

RunLogFile& RunLogFile::operator=(RunLogFile&& other) noexcept {
  if (this != &other) {
    // The guard above keeps a self-move from closing the handle it is about to keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

RunLogFile::~RunLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RunLogFile::Write(std::string_view text) {
  if (fd_ < 0) return false;
  const int err = platform::AppendWhole(fd_, text);
  // The error number is placed in errno so that AppendRunLog can name the reason with
  // FileFailureText.
  if (err != 0) errno = err;
  return err == 0;
}

RunLogFile OpenRunLog(const std::string& path, platform::Clock& clock) {
  // Only the writer that made the file writes its creation line, even with
  // two writers at once.
  bool created = false;
  RunLogFile file(platform::OpenWorkdirAppend(path, created));
  // A failed open, or a file that already existed, is returned as it is, without a creation line.
  if (!file || !created) return file;
  const std::string line = "Log created on " + CalendarTime(clock.wallNow()) + "\r\n";
  // If the creation line cannot be written, an empty RunLogFile comes back, so callers treat the
  // log as not opened.
  if (!file.Write(line)) return RunLogFile();
  return file;
}

device::StatusCode AppendRunLog(const std::string& path, platform::Clock& clock,
                                std::string_view text, std::string* failure) {
  // Cleared so that an errno left over from earlier is not reported as this failure.
  errno = 0;
  RunLogFile file = OpenRunLog(path, clock);
  if (file && file.Write(platform::PrintableText(text, true))) return 0;
  // A short write need not set errno.
  if (failure != nullptr) *failure = platform::FileFailureText(path, errno != 0 ? errno : EIO);
  return kErrorOpeningFile;
}

device::StatusCode LogEventHeader(const std::string& path, platform::Clock& clock,
                                  bool simulated) {
  RunLogFile file = OpenRunLog(path, clock);
  if (!file) return kErrorOpeningFile;
  const std::string header = "\r\nEvent occurred on " + CalendarTime(clock.wallNow()) +
                             (simulated ? " (simulated lab)\r\n" : "\r\n");
  return file.Write(header) ? 0 : kErrorOpeningFile;
}

std::string FormatSenseBlock(const uint8_t* sense, size_t senseSize) {
  const platform::ByteReader reader(sense, senseSize);
  char text[64];
  std::snprintf(text, sizeof text, "Sense Key: %0x   ASC/ASCQ: %02x%02x", reader.u8(2),
                reader.u8(12), reader.u8(13));
  std::string block = text;
  // With byte 7 equal to 10, 18 bytes are written, with CR LF before byte 0 and byte 16; a shorter
  // buffer cuts the count down to its size.
  const size_t count = std::min<size_t>(size_t{reader.u8(7)} + 8, reader.size());
  for (size_t i = 0; i < count; ++i) {
    if (i % 16 == 0) block += "\r\n";
    std::snprintf(text, sizeof text, "%02x ", reader.u8(i));
    block += text;
  }
  block += "\r\n";
  return block;
}

device::StatusCode LogSenseData(const std::string& path, platform::Clock& clock,
                                const uint8_t* sense, size_t senseSize) {
  RunLogFile file = OpenRunLog(path, clock);
  if (!file) return kErrorOpeningFile;
  return file.Write(FormatSenseBlock(sense, senseSize)) ? 0 : kErrorOpeningFile;
}

std::string BackupName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory, so "logs.d/run" becomes "logs.d/run.bak".
  if (dot == std::string::npos || dot < nameStart) return path + ".bak";
  std::string backup = path.substr(0, dot + 1) + "bak";
  // "old.bak" would map to itself, so ".bak" is appended instead.
  if (backup == path) return path + ".bak";
  return backup;
}

void RotateLogFile(const std::string& path) {
  struct stat st {};
  // A missing path or a path that is not a regular file is left alone.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_size <= kLogRotateSize) return;
  const std::string backup = BackupName(path);
  ::unlink(backup.c_str());
  ::rename(path.c_str(), backup.c_str());
}

}  // namespace app

#pragma once
// Writers of the run log and of every test and report log: plain text,
// appended, each write opening and closing the file so that the log is whole
// on disk after every write and interleaved writers land in whole pieces.
//
// A new file starts with the creation line
//   "Log created on Mon Jan  5 09:00:00 2026\r\n"
// an event header is
//   "\r\nEvent occurred on Mon Jan  5 09:00:00 2026\r\n"
// ("\r\nEvent occurred on Mon Jan  5 09:00:00 2026 (simulated lab)\r\n" for
// an event of a simulated device in the program's run log)
// (local time in the C library's 24-character calendar form; its own line
// feed is not written, the CR LF follows the 24 characters directly), and a
// sense block is
//   "Sense Key: 6   ASC/ASCQ: 2900"
//   then (sense byte 7 + 8) bytes as "%02x " with CR LF before bytes 0, 16,
//   32 ..., then CR LF. At most the bytes the buffer holds are written.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "device/Types.h"
#include "platform/Clock.h"

namespace app {

// Files above this many bytes are renamed to their backup by RotateLogFile.
constexpr long kLogRotateSize = 150000;

// The 24-character calendar form of t in local time ("Mon Jan  5 09:00:00 2026").
std::string CalendarTime(std::time_t t);

// An open log file positioned for appending; closes itself.
class RunLogFile {
 public:
  RunLogFile() = default;
  explicit RunLogFile(int fd) : fd_(fd) {}
  RunLogFile(RunLogFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RunLogFile& operator=(RunLogFile&& other) noexcept;
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;
  ~RunLogFile();

  // The file handle; -1 when the file could not be opened or created.
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Appends all of text in one piece; false on a write error.
  bool Write(std::string_view text);

 private:
  int fd_ = -1;
};

// Opens the log for appending; a file that does not exist yet is created and
// gets the creation line.
RunLogFile OpenRunLog(const std::string& path, platform::Clock& clock);

// Each returns 0, or 0x8000 when the log cannot be opened or written.
// AppendRunLog writes control bytes other than CR and LF as "\xNN"
// (platform::PrintableText): device text in a line cannot put escape
// sequences into the log a terminal may show; on a failure `failure` (when
// given) gets the file and the reason (platform::FileFailureText).
device::StatusCode AppendRunLog(const std::string& path, platform::Clock& clock,
                                std::string_view text, std::string* failure = nullptr);
device::StatusCode LogEventHeader(const std::string& path, platform::Clock& clock,
                                  bool simulated = false);
device::StatusCode LogSenseData(const std::string& path, platform::Clock& clock,
                                const uint8_t* sense, size_t senseSize);

// The sense block LogSenseData writes; never reads past senseSize bytes.
std::string FormatSenseBlock(const uint8_t* sense, size_t senseSize);

// The backup name of a log file: the path up to and including the dot of the
// file name's extension followed by "bak" (VXOapp.Log -> VXOapp.bak). A file
// name without a dot, or one that already ends in ".bak", gets ".bak"
// appended (run -> run.bak, old.bak -> old.bak.bak), so a backup never
// replaces the file it is made from.
std::string BackupName(const std::string& path);

// When the file exists and holds more than 150,000 bytes: delete any old
// backup and rename the file to its backup name. The next write starts a
// fresh file with its creation line.
void RotateLogFile(const std::string& path);

}  // namespace app

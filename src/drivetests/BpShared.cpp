#include "drivetests/BpShared.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "app/StatusMessages.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"

namespace drivetests {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

const char* Month(const std::tm& tm) {
  // The double modulo keeps the index within 0..11 for any tm_mon, negative values included.
  return kMonths[(tm.tm_mon % 12 + 12) % 12];
}

}  // namespace

std::string SummaryDate(std::time_t t) {
  const std::tm tm = LocalTime(t);
  return platform::Format("%s %2d %02d:%02d:%02d %04d", Month(tm), tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

std::string ShortDate(std::time_t t) {
  const std::tm tm = LocalTime(t);
  return platform::Format("%s %2d %02d:%02d", Month(tm), tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::string SummaryFilePath(app::AppState& state) {
  return state.FolderPath(app::Folder::Data) + "/BasicPerf.txt";
}

StatusCode AppendSummaryLine(app::AppState& state, const std::string& line, std::string& failure) {
  const std::string path = SummaryFilePath(state);
  // The summary file is a plain append (no creation line), whole line at once.
  bool created = false;
  const int fd = platform::OpenWorkdirAppend(path, created);
  if (fd < 0) {
    failure = platform::FileFailureText(path, errno);
    return app::kErrorOpeningFile;
  }
  int err = platform::AppendWhole(fd, line + "\r\n");
  // A close error counts only when the write succeeded, so the first error is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) return 0;
  failure = platform::FileFailureText(path, err);
  return app::kErrorOpeningFile;
}

std::string AppendProblem(const std::string& path) {
  bool created = false;
  const int fd = platform::OpenWorkdirAppend(path, created);
  if (fd < 0) return platform::FileFailureText(path, errno);
  ::close(fd);
  // A file that only this check created is removed, so the check leaves nothing behind.
  if (created) ::unlink(path.c_str());
  return {};
}

double FloatFigure(float value) {
  char text[32];
  // The last byte is held back for the terminator. to_chars gives the shortest text that reads
  // back as the same float, so 0.28f becomes "0.28" and then the double 0.28.
  const auto r = std::to_chars(text, text + sizeof text - 1, value);
  *r.ptr = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace drivetests

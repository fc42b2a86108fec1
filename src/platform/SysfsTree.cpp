/*
 * Reads sysfs attributes and entries by full path and turns every failure into nullopt, an empty
 * list or false. ReadText is the only attribute reader. ReadInteger and ReadUnsigned pass its text
 * to ParseNumber, which trims blanks with Trimmed and accepts a whole decimal string only.
 * ParseHctl and ParseHostName run AllDigits before ParseNumber, so those names take no blanks or
 * signs. ListDir feeds ClassChildren, which merges the two class layouts into one ordered list.
 */
#include "platform/SysfsTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace platform::sysfs {

namespace fs = std::filesystem;

namespace {

// ReadText stops at this many bytes without an error, so a longer attribute comes back as its
// first 4096 bytes.
constexpr size_t kAttributeMax = 4096;

// Strips leading and trailing spaces, tabs, CRs and LFs, so " 42\n" becomes "42". Text made only
// of blanks becomes empty.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

template <typename T>
std::optional<T> ParseNumber(const std::string& text) {
  const std::string t = Trimmed(text);
  if (t.empty()) return std::nullopt;
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  // std::from_chars takes no leading '+', so it is skipped here. A lone "+" and "+-5" are refused,
  // and "+7" gives 7.
  if (*begin == '+') {
    ++begin;
    if (begin == end || *begin == '-') return std::nullopt;
  }
  T value{};
  const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
  // The check on ptr refuses trailing text such as "12abc". A value out of range sets ec and is
  // refused too.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Accepts 1 to 20 ASCII digits and nothing else, since the largest uint64_t has 20 digits. A
// 20-digit value too large for its type is still refused by ParseNumber.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 20 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> ReadText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[512];
  bool ok = true;
  while (text.size() < kAttributeMax) {
    // Each read asks for no more than what is left below kAttributeMax, so text never grows past
    // it.
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, kAttributeMax - text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;  // EISDIR, EIO, an attribute whose show() fails ...
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  // Only one trailing newline is removed. ParseNumber trims any other blanks.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<int64_t> ParseInteger(const std::string& text) { return ParseNumber<int64_t>(text); }

std::optional<int64_t> ReadInteger(const std::string& path) {
  const auto text = ReadText(path);
  if (!text) return std::nullopt;
  return ParseNumber<int64_t>(*text);
}

std::optional<uint64_t> ReadUnsigned(const std::string& path) {
  const auto text = ReadText(path);
  if (!text) return std::nullopt;
  // A leading minus is refused here, before ParseNumber sees the text.
  if (Trimmed(*text).starts_with('-')) return std::nullopt;
  return ParseNumber<uint64_t>(*text);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return names;
  // An error while advancing ends the listing, and the names gathered so far are kept.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling link counts as present. Any error
  // counts as absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<std::string> LinkName(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return std::nullopt;
  const fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  std::string name = target.filename().string();
  // A target with a trailing slash has an empty filename, so the parent's name is used:
  // "../drivers/sd/" gives "sd".
  if (name.empty()) name = target.parent_path().filename().string();  // "…/sd/"
  return name;
}

// Without O_CREAT, a missing attribute fails at open with ENOENT. A write interrupted by EINTR is
// retried, and a short write returns EIO.
int WriteText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    err = errno;
  else if (static_cast<size_t>(n) != text.size())
    err = EIO;
  ::close(fd);
  return err;
}

bool ParseHctl(const std::string& name, Hctl& out) {
  std::string parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t colon = name.find(':', start);
    // Parts 0 to 2 must each end in a colon, and part 3 must not contain one. "2:0:4:0" parses,
    // while "2:0:4" and "2:0:4:0:1" are refused.
    if ((i < 3) != (colon != std::string::npos)) return false;
    parts[i] = name.substr(start, i < 3 ? colon - start : std::string::npos);
    if (!AllDigits(parts[i])) return false;
    start = colon + 1;
  }
  const auto h = ParseNumber<uint32_t>(parts[0]);
  const auto c = ParseNumber<uint32_t>(parts[1]);
  const auto t = ParseNumber<uint32_t>(parts[2]);
  const auto l = ParseNumber<uint64_t>(parts[3]);
  // A digit string that does not fit its field, such as a host number above the uint32_t range,
  // refuses the whole name.
  if (!h || !c || !t || !l) return false;
  out = Hctl{*h, *c, *t, *l};
  return true;
}

// "host3" gives 3. A bare "host" or "host-1" fails AllDigits.
bool ParseHostName(const std::string& name, uint32_t& number) {
  if (!name.starts_with("host")) return false;
  const std::string digits = name.substr(4);
  if (!AllDigits(digits)) return false;
  const auto n = ParseNumber<uint32_t>(digits);
  if (!n) return false;
  number = *n;
  return true;
}

std::vector<std::string> ClassChildren(const std::string& deviceDir, const std::string& className) {
  std::vector<std::string> names = ListDir(deviceDir + "/" + className);
  const std::string prefix = className + ":";
  for (const std::string& entry : ListDir(deviceDir)) {
    // A bare "block:" entry is skipped, because a name must follow the prefix.
    if (entry.size() > prefix.size() && entry.starts_with(prefix))
      names.push_back(entry.substr(prefix.size()));
  }
  // Sorting puts equal names next to each other for std::unique, which drops a device listed in
  // both layouts. For example, {"nst0", "st0a", "st0"} sorts to st0, nst0, st0a.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace platform::sysfs

/*
 * Reads the numbered firmware image files. A FileStamp (size and modification time in nanoseconds)
 * is taken when a set is checked and compared again when each block is read, so a file replaced in
 * between is refused. SetFileName and CountFileSet name and count a set, and the last three
 * helpers split a path.
 */
#include "firmware/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Format.h"

namespace firmware {
namespace {

// The highest number the first pass probes, and its step.
constexpr int kProbeLimit = 120;
constexpr int kProbeStep = 10;

// An open file, closed when it goes.
class ReadFd {
 public:
  explicit ReadFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;

  std::optional<FileStamp> Stamp() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<uint64_t>(st.st_size),
                     int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) { return ReadFd(path).Stamp(); }

std::optional<size_t> ReadImageBlock(const std::string& path, const FileStamp& expected,
                                     uint64_t offset, uint8_t* dest, size_t length) {
  const ReadFd file(path);
  // The stamp comes from the descriptor that is then read, so the bytes belong to the file that
  // matched.
  if (file.Stamp() != expected) return std::nullopt;
  size_t done = 0;
  while (done < length && offset + done < expected.size) {
    const ssize_t n = ::pread(file.fd(), dest + done, length - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A file cut short while it was read does not match its stamp either.
  if (offset + done < expected.size && done < length) return std::nullopt;
  // Size 40,000 with offset 32,768 and length 32,768 reads 7,232 bytes, zeroes the other 25,536
  // and returns 7,232.
  std::memset(dest + done, 0, length - done);
  return done;
}

std::string SetFileName(const std::string& base, int n) {
  return platform::Format("%s.%03d", base.c_str(), n);
}

int CountFileSet(const std::string& base) {
  auto opens = [&](int n) { return ReadFd(SetFileName(base, n)).fd() >= 0; };
  int top = kProbeStep;
  while (top < kProbeLimit && opens(top)) top += kProbeStep;
  // Top 10 (file 10 missing) and top 120 (file 110 opens) both give 0, so a set holds 10 to 109
  // files.
  if (top < 2 * kProbeStep || top > kProbeLimit - kProbeStep) return 0;
  int n = top - kProbeStep;
  while (n < top && opens(n)) ++n;
  // For 57 files, top is 60 and n climbs from 50 to 58, giving 57; files below 50 other than 10 to
  // 40 are not opened.
  return n - 1;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WithoutExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" stays as it is.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

std::string ShownName(const std::string& path) {
  const std::string base = WithoutExtension(path);
  const size_t slash = base.rfind('/');
  return slash == std::string::npos ? base : base.substr(slash + 1);
}

}  // namespace firmware

#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/WorkdirFile.h"

namespace platform {

namespace {

// Reads at most `max` bytes from the start of fd.
std::string ReadSmall(int fd, size_t max) {
  std::string out(max, '\0');
  ssize_t n = pread(fd, out.data(), max, 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

FileLock::~FileLock() { Unlock(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int FileLock::TryLock(const std::string& path, long& holderPid) {
  holderPid = 0;
  Unlock();
  // The lock file is truncated and written below: never through a link.
  int fd = OpenWorkdirFd(path, O_RDWR | O_CREAT);
  if (fd < 0) return errno;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) {
      std::string text = ReadSmall(fd, 32);
      char* end = nullptr;
      long pid = std::strtol(text.c_str(), &end, 10);
      if (end != text.c_str() && pid > 0) holderPid = pid;
    }
    close(fd);
    return err;
  }
  // Record the holder; a failure here does not cost the lock.
  char line[32];
  int n = std::snprintf(line, sizeof line, "%ld\n", ProcessId());
  if (ftruncate(fd, 0) == 0 && n > 0) {
    if (pwrite(fd, line, static_cast<size_t>(n), 0) < 0) {
      // The pid is only informative.
    }
  }
  fd_ = fd;
  return 0;
}

void FileLock::Unlock() {
  if (fd_ < 0) return;
  // Closing the last descriptor of the open file description releases the lock.
  close(fd_);
  fd_ = -1;
}

int ReadAllFrom(int fd, std::string& contents, uint64_t maxBytes) {
  contents.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (static_cast<uint64_t>(n) > maxBytes - contents.size()) {
      contents.clear();
      return EFBIG;
    }
    contents.append(buffer, static_cast<size_t>(n));
  }
}

int ReadWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ReadAllFrom(fd, contents, UINT64_MAX);
  close(fd);
  return err;
}

int WriteFileAtomically(const std::string& path, const std::string& contents) {
  // A fresh name of mkstemp's beside the target: no link planted under a
  // name we would choose can redirect the write.
  std::string temp = path + ".tmpXXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = fchmod(fd, 0644) == 0 ? 0 : errno;
  if (err == 0) err = WriteAll(fd, contents.data(), contents.size());
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) unlink(temp.c_str());
  return err;
}

int RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

int RenameFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long ProcessId() { return static_cast<long>(getpid()); }

std::string ErrorText(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

}  // namespace platform

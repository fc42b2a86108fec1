/*
 * Opens and reads files that only the running user may own, and checks the open descriptor rather
 * than the path, so the file checked is the file read. OpenOwnFile does the open and the checks,
 * and OpenSecretFile calls it with every group and other permission bit forbidden. ReadSecretLine
 * takes a descriptor from OpenSecretFile, reads a bounded block with ReadUpTo, and keeps only the
 * first line. CreateSecretFile writes through OpenWorkdirFd with O_EXCL, so an existing file is
 * never overwritten.
 */
#include "platform/OwnerOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/WorkdirFile.h"

namespace platform {

int OpenOwnFile(const std::string& path, const char* what, mode_t forbidden,
                const char* forbiddenWhy, std::string& error) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
  // keeps the open of a FIFO or a device from waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::string(what) + " " + path + " cannot be opened: " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  std::string why;
  // The checks run in order and the first one that fails sets `why`. A failed fstat is reported as
  // "is not a regular file".
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    why = "is not a regular file";
  else if (st.st_uid != ::geteuid())
    why = "is not owned by this user";
  else if ((st.st_mode & forbidden) != 0)
    why = forbiddenWhy;
  if (!why.empty()) {
    ::close(fd);
    error = std::string(what) + " " + path + " " + why;
    return -1;
  }
  return fd;
}

// Retries a read interrupted by EINTR. A read error ends the loop just as end of file does, so the
// caller only sees the bytes that came before it.
size_t ReadUpTo(int fd, char* buffer, size_t size) {
  size_t length = 0;
  while (length < size) {
    const ssize_t n = ::read(fd, buffer + length, size - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  return length;
}

int OpenSecretFile(const std::string& path, const char* what, std::string& error) {
  return OpenOwnFile(path, what, S_IRWXG | S_IRWXO,
                     "is open to the group or others (chmod 600 it)", error);
}

bool ReadSecretLine(const std::string& path, const char* what, size_t maxLength,
                    std::string& line, std::string& error) {
  const int fd = OpenSecretFile(path, what, error);
  if (fd < 0) return false;
  // One byte more than a line may hold, and its line end.
  std::vector<char> buffer(maxLength + 2, '\0');
  const size_t length = ReadUpTo(fd, buffer.data(), buffer.size());
  ::close(fd);
  // Scans to the first CR or LF. With maxLength 4, "abcd\r\n" reads 6 bytes and ends at 4, which
  // is accepted. "abcde" ends at 5, which is over the limit and refused.
  size_t end = 0;
  while (end < length && buffer[end] != '\n' && buffer[end] != '\r') ++end;
  // A NUL would end the text early where it is taken as a C string.
  const bool hasNul = std::memchr(buffer.data(), '\0', end) != nullptr;
  const bool ok = end <= maxLength && !hasNul;
  if (ok) line.assign(buffer.data(), end);
  ::explicit_bzero(buffer.data(), buffer.size());
  if (hasNul)
    error = std::string(what) + " " + path + " holds a NUL character in its first line";
  else if (!ok)
    error = std::string(what) + " " + path + " has a first line longer than " +
            std::to_string(maxLength) + " characters";
  return ok;
}

int CreateSecretFile(const std::string& path, const std::string& contents) {
  // O_EXCL makes an existing file fail with EEXIST, untouched. Mode 0600 applies only when the
  // file is created here.
  const int fd = OpenWorkdirFd(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return errno;
  const bool written = ::write(fd, contents.data(), contents.size()) ==
                       static_cast<ssize_t>(contents.size());
  // A short write that leaves errno at 0 is reported as EIO.
  const int err = written ? 0 : (errno != 0 ? errno : EIO);
  ::close(fd);
  return err;
}

}  // namespace platform

/*
 * Opens, creates, appends to and reads working-directory files without following a symbolic link
 * in the last path component, and checks folders before they are used. OpenWorkdirFd is the common
 * open that OpenWorkdirAppend, OpenWorkdirFile, ReadWorkdirFile and the secret-file code build on.
 * AppendWhole writes a whole text to a descriptor and removes a partial append when it safely can.
 * FolderRefusal returns an empty string for an acceptable folder or else a reason, and
 * PrepareWorkdirFolder creates the folder first. PrintableText escapes control bytes for display.
 */
#include "platform/WorkdirFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileLock.h"

namespace platform {

// O_NOFOLLOW and O_CLOEXEC are added to every open, and an open interrupted by EINTR is retried.
// `mode` only matters when the flags include O_CREAT.
int OpenWorkdirFd(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Records the size before writing so that a failed append can be cut back. For example, with a
// size of 100 and 30 of 50 bytes written, a size of 130 is truncated to 100. A size of 140 means
// another writer appended in the meantime, so the file is left alone.
int AppendWhole(int fd, std::string_view text) {
  struct stat before {};
  const bool sized = fstat(fd, &before) == 0;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0, or a failure that leaves errno at 0, is reported as EIO.
    const int err = n < 0 && errno != 0 ? errno : EIO;
    // Cut off the part that went in, unless another writer appended since.
    struct stat now {};
    if (sized && written > 0 && fstat(fd, &now) == 0 &&
        now.st_size == before.st_size + static_cast<off_t>(written)) {
      if (ftruncate(fd, before.st_size) != 0) {
        // The file keeps the part; the caller reports the write failure.
      }
    }
    return err;
  }
  return 0;
}

int OpenWorkdirAppend(const std::string& path, bool& created) {
  created = false;
  for (;;) {
    const int fd = OpenWorkdirFd(path, O_WRONLY | O_APPEND);
    if (fd >= 0 || errno != ENOENT) return fd;
    // The first open does not create. Only after ENOENT is an exclusive create tried, so `created`
    // is true only when this call made the file.
    const int made = OpenWorkdirFd(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL);
    if (made >= 0 || errno != EEXIST) {
      created = made >= 0;
      return made;
    }
    // Another writer made it in between: open what it made.
  }
}

std::FILE* OpenWorkdirFile(const std::string& path, const char* mode) {
  struct Mode {
    const char* text;
    int flags;
  };
  // Only these three mode strings are accepted: "wb" truncates and "ab" appends. Any other mode
  // gives EINVAL.
  static constexpr Mode kModes[] = {{"rb", O_RDONLY},
                                    {"wb", O_WRONLY | O_CREAT | O_TRUNC},
                                    {"ab", O_WRONLY | O_CREAT | O_APPEND}};
  for (const Mode& m : kModes) {
    if (std::strcmp(m.text, mode) != 0) continue;
    const int fd = OpenWorkdirFd(path, m.flags);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
      // fdopen's errno is saved across close(), so the caller sees why fdopen failed.
      const int err = errno;
      ::close(fd);
      errno = err;
    }
    return file;
  }
  errno = EINVAL;
  return nullptr;
}

int ReadWorkdirFile(const std::string& path, std::string& contents, uint64_t maxBytes) {
  contents.clear();
  const int fd = OpenWorkdirFd(path, O_RDONLY);
  if (fd < 0) return errno;
  const int err = ReadAllFrom(fd, contents, maxBytes);
  ::close(fd);
  return err;
}

std::string FileFailureText(const std::string& path, int err) {
  return path + ": " + ErrorText(err);
}

std::string FolderRefusal(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is refused rather than followed.
  if (::lstat(path.c_str(), &st) != 0) return ErrorText(errno);
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != ::geteuid())
    return "it belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
           std::to_string(::geteuid()) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "its group or others may write to it";
  return {};
}

std::string PrepareWorkdirFolder(const std::string& path) {
  // An existing path is accepted here and then judged by FolderRefusal, so an existing link, file
  // or folder owned by another user is still refused.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return ErrorText(errno);
  return FolderRefusal(path);
}

std::string PrintableText(std::string_view text, bool keepLineEnds) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned char u) {
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 0x0F];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (keepLineEnds && (u == '\r' || u == '\n')) {
      out += text[i];
    } else if (u < 0x20 || u == 0x7F) {
      escape(u);
    } else if (u == 0xC2 && next >= 0x80 && next <= 0x9F) {
      escape(u);
      escape(next);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace platform

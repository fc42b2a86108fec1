#include "platform/WorkdirFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileLock.h"

namespace platform {

int OpenWorkdirFd(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::FILE* OpenWorkdirFile(const std::string& path, const char* mode) {
  struct Mode {
    const char* text;
    int flags;
  };
  static constexpr Mode kModes[] = {{"rb", O_RDONLY},
                                    {"wb", O_WRONLY | O_CREAT | O_TRUNC},
                                    {"ab", O_WRONLY | O_CREAT | O_APPEND}};
  for (const Mode& m : kModes) {
    if (std::strcmp(m.text, mode) != 0) continue;
    const int fd = OpenWorkdirFd(path, m.flags);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
      const int err = errno;
      ::close(fd);
      errno = err;
    }
    return file;
  }
  errno = EINVAL;
  return nullptr;
}

std::string FileFailureText(const std::string& path, int err) {
  return path + ": " + ErrorText(err);
}

}  // namespace platform

#pragma once
// Files of the working directory (settings, run logs, data and report files).
// The program often runs as root in a folder others may write to, so these
// are opened without following a link: a planted link fails with ELOOP
// instead of redirecting a write. Failures carry the file's name and reason.

#include <cstdio>
#include <string>

namespace platform {

// open(2) with O_NOFOLLOW and O_CLOEXEC added; mode applies when O_CREAT
// creates the file. Returns the descriptor, or -1 with errno set.
int OpenWorkdirFd(const std::string& path, int flags, unsigned mode = 0644);

// A stdio stream on a working-directory file: mode "rb" (read), "wb"
// (create or truncate) or "ab" (create or append). Returns nullptr with
// errno set (EINVAL for another mode).
std::FILE* OpenWorkdirFile(const std::string& path, const char* mode);

// "<path>: <reason>" for a failed open, read or write.
std::string FileFailureText(const std::string& path, int err);

}  // namespace platform

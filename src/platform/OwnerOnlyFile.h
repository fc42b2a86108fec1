#pragma once
// Files that hold what only their owner may know or choose: the settings
// and secret files of the working directory. What is checked is the open
// file itself, so that what is checked is what is read: no link, no waiting
// on a FIFO or a device, a regular file owned by this user with none of the
// forbidden permission bits. Errors name the file, never its content.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// Opens `path` read-only after those checks; `what` names the file in errors
// ("the CHAP secret file") and `forbiddenWhy` says what is wrong when a
// forbidden bit is set. Returns the descriptor, or -1 with `error`.
int OpenOwnFile(const std::string& path, const char* what, mode_t forbidden,
                const char* forbiddenWhy, std::string& error);

// Reads from fd until `size` bytes or the end; the count read.
size_t ReadUpTo(int fd, char* buffer, size_t size);

// A secret file: no group or other permission bits at all.
int OpenSecretFile(const std::string& path, const char* what, std::string& error);

// The first line of a secret file, without its line end, at most maxLength
// characters (an empty line is read as empty). A longer line, or one holding
// a NUL character, is refused. The bytes read are wiped from the stack.
bool ReadSecretLine(const std::string& path, const char* what, size_t maxLength,
                    std::string& line, std::string& error);

// Creates a secret file holding `contents`, readable and writable by its
// owner only, never through a link. Returns 0, EEXIST when the file is
// there already (left alone), or the errno of the failed create or write.
int CreateSecretFile(const std::string& path, const std::string& contents);

}  // namespace platform

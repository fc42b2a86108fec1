#pragma once
// Files and folders of the working directory (settings, run logs, data and
// report files, the simulated lab's state and lock). The program often runs
// as root, so nothing here follows a link: a link planted in place of a file
// fails the open with ELOOP instead of redirecting a write, temporary files
// get mkstemp's fresh names beside their target, and a folder is used only
// when it is a real folder owned by the effective user that neither its
// group nor others may write to (where they could plant links or swap
// files). Failures carry the file's name and reason.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// open(2) with O_NOFOLLOW and O_CLOEXEC added; mode applies when O_CREAT
// creates the file. Returns the descriptor, or -1 with errno set.
int OpenWorkdirFd(const std::string& path, int flags, unsigned mode = 0644);

// Opens a working-directory file for appending, not through a link; a
// missing file is created, and `created` tells whether this call made it
// (of two callers at once, only one does). Returns the descriptor, or -1
// with errno set.
int OpenWorkdirAppend(const std::string& path, bool& created);

// Appends all of text to a file opened for appending, or nothing: when the
// disk is full or the file may grow no further, what part of text went in
// is cut off again, so a record file never ends in a torn line. Returns 0 or
// an errno (EIO for a write that stopped without one).
int AppendWhole(int fd, std::string_view text);

// A stdio stream on a working-directory file: mode "rb" (read), "wb"
// (create or truncate) or "ab" (create or append). Returns nullptr with
// errno set (EINVAL for another mode).
std::FILE* OpenWorkdirFile(const std::string& path, const char* mode);

// Reads a whole working-directory file, not through a link. Returns 0 or an
// errno (ENOENT when it does not exist, ELOOP for a link). At most maxBytes
// are read; a longer file gives EFBIG and no contents.
int ReadWorkdirFile(const std::string& path, std::string& contents,
                    uint64_t maxBytes = UINT64_MAX);

// "<path>: <reason>" for a failed open, read or write.
std::string FileFailureText(const std::string& path, int err);

// Why the folder at path must not be used, or "" when it may: it must exist
// as a folder itself (not a link to one), be owned by the effective user and
// not be writable by its group or others.
std::string FolderRefusal(const std::string& path);

// Creates the folder when it is missing (mode 0755, the parent must exist),
// then checks it as FolderRefusal does. Returns "" or the reason.
std::string PrepareWorkdirFolder(const std::string& path);

// Device text made safe for a terminal or a log: every control byte (below
// 20h, 7Fh, and the C1 controls U+0080..U+009F as UTF-8 encodes them)
// becomes "\xNN" in upper-case hex, so an escape sequence or a line break a
// device sends shows as text and cannot drive the terminal or forge a line.
// With keepLineEnds, CR and LF stay (texts made of several lines).
std::string PrintableText(std::string_view text, bool keepLineEnds = false);

}  // namespace platform

#pragma once
// The firmware image files the download dialogs send: the numbered file set
// of a VXO drive ("<base>.001" to "<base>.N"), the single image of an MO
// drive or a library. Every file is checked before anything is sent (it
// opens, it is long enough) and read again block by block while it is sent;
// a file that changes meanwhile (size or modification time) is refused, so a
// block never carries bytes the check did not see.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace firmware {

// What the check saw of a file: its size and modification time.
struct FileStamp {
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file that opens for reading; nullopt otherwise.
std::optional<FileStamp> StampOf(const std::string& path);

// Reads up to `length` bytes at `offset` into `dest` and zero-fills the rest
// of the `length` bytes; the count of file bytes read, or nullopt when the
// file does not open, is not a regular file, or no longer has the stamp
// `expected`.
std::optional<size_t> ReadImageBlock(const std::string& path, const FileStamp& expected,
                                     uint64_t offset, uint8_t* dest, size_t length);

// "<base>.<n as three digits>": file n of a VXO set.
std::string SetFileName(const std::string& base, int n);

// The count of files in the VXO set at `base`: two passes of probes (10, 20,
// ... while below 120 until one does not open, at T; then T - 10 upwards to
// the first missing one). 0 when file 10 is missing or 10 to 110 all open:
// no set of 10 to 109 files.
int CountFileSet(const std::string& base);

// Parts of a chosen path: the folder up to and including its last '/', the
// path without its extension (cut at the last '.' of the file name), and the
// file name without folder and extension.
std::string FolderOf(const std::string& path);
std::string WithoutExtension(const std::string& path);
std::string ShownName(const std::string& path);

}  // namespace firmware

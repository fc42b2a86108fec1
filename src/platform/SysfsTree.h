#pragma once
// Small, defensive readers for a sysfs tree. Every call takes a full path so
// that a captured copy of /sys can stand in for the real one. Nothing here
// throws: a missing, unreadable, empty or malformed attribute is reported as
// "no value" and the caller decides the fallback.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::sysfs {

// The attribute's text with at most one trailing newline removed; nullopt when
// the file cannot be opened or read (a directory, no permission, missing).
// Reads at most 4096 bytes, the size of one sysfs attribute page.
std::optional<std::string> ReadText(const std::string& path);

// A decimal number (optionally signed, surrounded by blanks) and nothing else;
// nullopt for a missing file, empty text, garbage or a value out of range.
std::optional<int64_t> ReadInteger(const std::string& path);
std::optional<uint64_t> ReadUnsigned(const std::string& path);

// Parses a whole string as a decimal number the same way.
std::optional<int64_t> ParseInteger(const std::string& text);

// Names in a directory, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& path);

bool IsDirectory(const std::string& path);  // follows symbolic links
bool Exists(const std::string& path);        // the entry itself (a dangling link counts)

// The last component of a symbolic link's target ("../../bus/scsi/drivers/sd"
// -> "sd"); nullopt when the entry is not a link.
std::optional<std::string> LinkName(const std::string& path);

// Writes the text in one write(2) to an existing attribute file (never creates
// one). Returns 0 or the errno.
int WriteText(const std::string& path, const std::string& text);

// A SCSI address "host:channel:target:lun" in decimal; false when the name is
// anything else.
struct Hctl {
  uint32_t host = 0;
  uint32_t channel = 0;
  uint32_t target = 0;
  uint64_t lun = 0;
};
bool ParseHctl(const std::string& name, Hctl& out);

// "hostN" -> N; false for anything else.
bool ParseHostName(const std::string& name, uint32_t& number);

// The class devices of a class under a device directory, in the layout of
// current kernels ("<dir>/block/sdb") and of kernels with deprecated sysfs
// entries ("<dir>/block:sdb"). Sorted by length, then by name, so that the
// plain node ("st0") comes before its variants ("st0a", "nst0").
std::vector<std::string> ClassChildren(const std::string& deviceDir, const std::string& className);

}  // namespace platform::sysfs

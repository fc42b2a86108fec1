#pragma once
// The configuration file VXOapp.ini: seven lines, each ended by CR LF, read at
// start and written back whole at Quit.
//
//   1 selected host adapter   "%u"
//   2 selected target id      "%u"
//   3 selected LUN            "%u"
//   4 firmware folder         "%s"
//   5 interface (0 = ASPI)    "%u"
//   6 show buffer size        "%u"
//   7 skip flagged drives     "%u"
//
// Reading never fails: whatever cannot be read keeps its starting value.
//  - A missing file, or a file with fewer than seven lines: the missing lines
//    keep their starting values (address 0/0/0, the default firmware folder,
//    SPTI on).
//  - Lines after the seventh are ignored.
//  - A line is read up to and including its LF; a trailing LF and a CR before
//    it are removed (a file written here always has both). A line longer than
//    kMaxConfigLine characters (its line end not counted, so LF and CR LF
//    files read alike), or with a NUL or other control character, is not
//    usable and keeps the starting value; the rest of it is skipped.
//  - A number line must be decimal digits (surrounding blanks allowed) with a
//    value below 2^32; its low 8 bits are kept. Anything else (empty, signed,
//    letters, too large) keeps the starting value.
//  - The address must fit the device selection ranges (host adapter 0..7,
//    target id 0..15, LUN 0..7); outside them the starting value is kept.
//  - An empty firmware folder line keeps the default folder.
// Lines 6 and 7 are read for form only: the caller forces them to 1 and 0.

#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

// Longest usable line (a Linux path fits).
constexpr size_t kMaxConfigLine = 4096;

struct Configuration {
  uint8_t hostAdapter = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  std::string firmwareFolder;
  bool useSpti = true;
  bool showBufferSize = true;
  bool skipFlaggedDrives = false;
};

// Reads `path` over `config` (which holds the starting values). Returns false
// when the file could not be opened (config unchanged).
bool ReadConfiguration(const std::string& path, Configuration& config);

// Creates or overwrites `path` with the seven lines. Returns false when the
// file could not be created or written. What it writes reads back the same,
// except a firmware folder the reader could not use (longer than
// kMaxConfigLine or with a control character): that line is left empty, so it
// reads back as the default folder and the lines after it stay in place.
bool WriteConfiguration(const std::string& path, const Configuration& config);

// The text WriteConfiguration writes.
std::string FormatConfiguration(const Configuration& config);

}  // namespace app

/*
 * Tests reading and writing VXOapp.ini. The file has seven lines: adapter, target, LUN, firmware
 * folder, interface, show buffer size and skip flagged drives. The reader keeps the starting value
 * of every line it cannot use, without shifting the lines after it. The writer uses CR LF and
 * writes an empty line for a folder that could not be read back.
 */
#include "app/Configuration.h"

#include <gtest/gtest.h>

#include "app/TempDir.h"

namespace app {
namespace {

using apptest::ReadFile;
using apptest::TempDir;
using apptest::WriteFile;

Configuration Starting() {
  // The firmware folder is set to a non-default value, so a kept starting value can be told apart
  // from one that was read.
  Configuration c;
  c.firmwareFolder = "/work/Firmware";
  return c;
}

struct ReadCase {
  const char* name;
  std::string file;
  uint8_t ha, target, lun;
  const char* firmware;
  bool useSpti;
};

class ConfigurationRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConfigurationRead, KeepsStartingValuesForWhatCannotBeRead) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("VXOapp.ini");
  WriteFile(path, c.file);
  Configuration config = Starting();
  // The read returns true whenever the file exists, even if no line in it is usable.
  ASSERT_TRUE(ReadConfiguration(path, config));
  EXPECT_EQ(config.hostAdapter, c.ha);
  EXPECT_EQ(config.target, c.target);
  EXPECT_EQ(config.lun, c.lun);
  EXPECT_EQ(config.firmwareFolder, c.firmware);
  EXPECT_EQ(config.useSpti, c.useSpti);
}

// Adapter 8, target 16 and LUN 8 are outside the selection range and stay 0, while the interface
// line still takes 0. Signs, overflow, "1x" and control characters are refused. Spaces around a
// number are accepted, so " 4 " gives LUN 4. An empty or NUL-bearing folder line keeps the
// starting folder. An overlong line is skipped as a whole, and the LUN after it is still read from
// its own line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationRead,
    ::testing::Values(
        ReadCase{"Written", "1\r\n5\r\n2\r\n/fw/\r\n0\r\n0\r\n1\r\n", 1, 5, 2, "/fw/", false},
        ReadCase{"Empty", "", 0, 0, 0, "/work/Firmware", true},
        ReadCase{"ShortFile", "3\r\n4\r\n", 3, 4, 0, "/work/Firmware", true},
        ReadCase{"NoFinalLineEnd", "1\r\n2\r\n3\r\n/f\r\n0", 1, 2, 3, "/f", false},
        ReadCase{"LineFeedsOnly", "1\n12\n3\n/f\n0\n1\n0\n", 1, 12, 3, "/f", false},
        ReadCase{"ExtraLinesIgnored", "1\r\n2\r\n3\r\n/f\r\n1\r\n1\r\n0\r\n9\r\n9\r\n", 1, 2, 3,
                 "/f", true},
        // Low 8 bits: 257 -> 1 for the host adapter, 256 -> 0 for the interface.
        ReadCase{"LowByteKept", "257\r\n2\r\n3\r\n/f\r\n256\r\n", 1, 2, 3, "/f", false},
        ReadCase{"OutOfSelectionRange", "8\r\n16\r\n8\r\n/f\r\n0\r\n", 0, 0, 0, "/f", false},
        ReadCase{"TooLargeOrSigned", "99999999999\r\n-1\r\n+2\r\n/f\r\n-0\r\n", 0, 0, 0, "/f",
                 true},
        ReadCase{"NotNumbers", "abc\r\n\r\n 4 \r\n\r\n1x\r\n", 0, 0, 4, "/work/Firmware", true},
        ReadCase{"ControlCharacters",
                 std::string("1\r\n2\x01\r\n3\r\n/f\0x\r\n0\r\n", 19), 1, 0, 3,
                 "/work/Firmware", false},
        ReadCase{"OverlongLineSkippedWhole",
                 "1\r\n" + std::string(5000, '7') + "\r\n3\r\n/f\r\n0\r\n", 1, 0, 3, "/f", false},
        ReadCase{"Binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\n\xff\xfe\r\n\n", 16), 0, 0,
                 0, "/work/Firmware", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Configuration, MissingFileLeavesStartingValues) {
  TempDir dir;
  Configuration config = Starting();
  // A missing file returns false and leaves every field at its starting value.
  EXPECT_FALSE(ReadConfiguration(dir.file("none.ini"), config));
  EXPECT_EQ(FormatConfiguration(config), FormatConfiguration(Starting()));
}

TEST(Configuration, WritesSevenCrLfLines) {
  TempDir dir;
  Configuration config;
  config.hostAdapter = 2;
  config.target = 15;
  config.lun = 1;
  config.firmwareFolder = "/opt/fw/";
  config.useSpti = false;
  config.showBufferSize = true;
  config.skipFlaggedDrives = false;
  const std::string path = dir.file("VXOapp.ini");
  ASSERT_TRUE(WriteConfiguration(path, config));
  // Booleans are written as 1 or 0, here useSpti false and showBufferSize true, and every line
  // ends in CR LF.
  EXPECT_EQ(ReadFile(path), "2\r\n15\r\n1\r\n/opt/fw/\r\n0\r\n1\r\n0\r\n");

  Configuration back;
  ASSERT_TRUE(ReadConfiguration(path, back));
  EXPECT_EQ(FormatConfiguration(back), FormatConfiguration(config));
}

// What is written reads back the same: a folder line at the length limit is
// taken from a file with CR LF or with LF only, and survives being written
// back (with CR LF) and read again. One character more is not usable either
// way and stays the default.
TEST(Configuration, FolderRoundTripsAtTheLineLimit) {
  for (const size_t length : {kMaxConfigLine - 1, kMaxConfigLine, kMaxConfigLine + 1}) {
    for (const char* end : {"\n", "\r\n"}) {
      SCOPED_TRACE(testing::Message() << "length " << length
                                      << (end[0] == '\r' ? " CR LF" : " LF"));
      TempDir dir;
      const std::string path = dir.file("VXOapp.ini");
      // The leading slash plus length-1 characters makes the folder line exactly length characters
      // long.
      const std::string folder = "/" + std::string(length - 1, 'f');
      const std::string e = end;
      WriteFile(path, "1" + e + "2" + e + "3" + e + folder + e + "0" + e + "1" + e + "0" + e);
      const bool usable = length <= kMaxConfigLine;
      const std::string expected = usable ? folder : Starting().firmwareFolder;

      Configuration first = Starting();
      ASSERT_TRUE(ReadConfiguration(path, first));
      EXPECT_EQ(first.firmwareFolder, expected);
      ASSERT_TRUE(WriteConfiguration(path, first));
      Configuration second = Starting();
      ASSERT_TRUE(ReadConfiguration(path, second));
      EXPECT_EQ(second.firmwareFolder, expected);
      EXPECT_EQ(FormatConfiguration(second), FormatConfiguration(first));
    }
  }
}

// A folder the reader cannot take back is written as an empty line, so it
// reads back as the default and the lines after it stay in their places.
TEST(Configuration, UnreadableFolderIsWrittenEmpty) {
  for (const std::string& folder :
       {std::string("/a\r\n0\r\nb"), std::string("/a\nb"), std::string("/a\0b", 4),
        "/" + std::string(kMaxConfigLine, 'f')}) {
    TempDir dir;
    const std::string path = dir.file("VXOapp.ini");
    Configuration config;
    config.hostAdapter = 3;
    config.firmwareFolder = folder;
    config.useSpti = false;
    config.skipFlaggedDrives = true;
    ASSERT_TRUE(WriteConfiguration(path, config));
    // The folder line is empty and the lines after it stay in place. Written as it stood, the
    // first case would add extra lines and shift every later value.
    EXPECT_EQ(ReadFile(path), "3\r\n0\r\n0\r\n\r\n0\r\n1\r\n1\r\n");

    Configuration back = Starting();
    ASSERT_TRUE(ReadConfiguration(path, back));
    EXPECT_EQ(back.firmwareFolder, Starting().firmwareFolder);
    EXPECT_FALSE(back.useSpti);
    EXPECT_TRUE(back.skipFlaggedDrives);
  }
}

TEST(Configuration, UnwritablePathFails) {
  TempDir dir;
  // A path whose parent folders do not exist cannot be written, so the call returns false.
  EXPECT_FALSE(WriteConfiguration(dir.file("no/such/dir/VXOapp.ini"), Configuration{}));
}

}  // namespace
}  // namespace app

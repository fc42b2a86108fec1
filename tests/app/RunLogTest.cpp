/*
 * Tests the run-log writers against a temporary folder and a virtual clock read in UTC. It checks
 * the 24-character calendar time and the exact bytes of the creation line, event headers, appended
 * text and sense blocks. It also checks the 0x8000 status when the log cannot be opened, the
 * single creation line, rotation into a .bak file above 150000 bytes and how backup names are
 * formed. Each writer takes the path and the clock, so a test controls both.
 */
#include "app/RunLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/TempDir.h"
#include "platform/Clock.h"

namespace app {
namespace {

using apptest::ReadFile;
using apptest::TempDir;
using apptest::WriteFile;

class RunLogTest : public ::testing::Test {
 protected:
  // UTC makes the formatted times independent of the host's time zone.
  void SetUp() override { apptest::UseUtc(); }
  TempDir dir;
  platform::VirtualClock clock;  // Mon Jan  5 09:00:00 2026 UTC
};

TEST_F(RunLogTest, CalendarTimeIsTheTwentyFourCharacterForm) {
  EXPECT_EQ(CalendarTime(clock.wallNow()), "Mon Jan  5 09:00:00 2026");
  // Ten days plus 3661 s (1 h 1 min 1 s) moves the day from 5 to 15 and the time to 10:01:01;
  // single-digit days are space-padded to keep 24 characters.
  EXPECT_EQ(CalendarTime(1767603600 + 86400 * 10 + 3661), "Thu Jan 15 10:01:01 2026");
}

TEST_F(RunLogTest, WritersProduceTheGoldenBytes) {
  const std::string path = dir.file("VXOapp.Log");
  device::SenseBuffer sense{};
  sense[0] = 0x70;
  sense[2] = 0x06;
  sense[7] = 0x0A;  // 18 bytes
  sense[12] = 0x29;
  sense[13] = 0x00;
  sense[17] = 0xAB;

  // The first header on a new file writes the creation line before the event line.
  ASSERT_EQ(LogEventHeader(path, clock), 0);
  // The 61 s pause shows up in the last header as 09:01:01.
  clock.sleepMs(61000);
  ASSERT_EQ(AppendRunLog(path, clock, "Test completed without error."), 0);
  ASSERT_EQ(AppendRunLog(path, clock, "\r\n"), 0);
  // Byte 2 gives key 6 in unpadded lower-case hex, and bytes 12 and 13 give 2900. The 18 bytes
  // (byte 7 plus 8) print 16 per line, each line preceded by CR LF.
  ASSERT_EQ(LogSenseData(path, clock, sense.data(), sense.size()), 0);
  ASSERT_EQ(LogEventHeader(path, clock), 0);

  EXPECT_EQ(ReadFile(path),
            "Log created on Mon Jan  5 09:00:00 2026\r\n"
            "\r\nEvent occurred on Mon Jan  5 09:00:00 2026\r\n"
            "Test completed without error.\r\n"
            "Sense Key: 6   ASC/ASCQ: 2900"
            "\r\n70 00 06 00 00 00 00 0a 00 00 00 00 29 00 00 00 "
            "\r\n00 ab "
            "\r\n"
            "\r\nEvent occurred on Mon Jan  5 09:01:01 2026\r\n");
}

TEST_F(RunLogTest, SenseBlockNeverReadsPastTheBuffer) {
  device::SenseBuffer sense{};
  sense.fill(0xEE);
  sense[7] = 0xFF;  // claims 263 bytes: exactly the buffer
  const std::string full = FormatSenseBlock(sense.data(), sense.size());
  // Header, 17 lines of bytes (16 full, one of 7), final CR LF.
  EXPECT_EQ(full.size(), std::string("Sense Key: ee   ASC/ASCQ: eeee").size() + 17 * 2 +
                             263 * 3 + 2);
  // A shorter buffer than the length byte claims: only its bytes are written.
  const std::string shortBlock = FormatSenseBlock(sense.data(), 10);
  // With only 10 bytes, bytes 12 and 13 lie past the end, so ASC/ASCQ reads 0000, while the key
  // still comes from byte 2.
  EXPECT_EQ(shortBlock,
            "Sense Key: ee   ASC/ASCQ: 0000\r\nee ee ee ee ee ee ee ff ee ee \r\n");
  // A null buffer gives a zero header and nothing else.
  EXPECT_EQ(FormatSenseBlock(nullptr, 0), "Sense Key: 0   ASC/ASCQ: 0000\r\n");
}

TEST_F(RunLogTest, UnwritableLogGives8000) {
  const std::string path = dir.file("missing/VXOapp.Log");
  std::string failure;
  EXPECT_EQ(AppendRunLog(path, clock, "x", &failure), 0x8000);
  // The failure text is the path followed by the system's error message.
  EXPECT_EQ(failure, path + ": No such file or directory");
  EXPECT_EQ(LogEventHeader(path, clock), 0x8000);
  device::SenseBuffer sense{};
  EXPECT_EQ(LogSenseData(path, clock, sense.data(), sense.size()), 0x8000);
  EXPECT_FALSE(OpenRunLog(path, clock));
}

TEST_F(RunLogTest, OpenRunLogWritesTheCreationLineOnce) {
  const std::string path = dir.file("a.Log");
  { ASSERT_TRUE(OpenRunLog(path, clock)); }
  { ASSERT_TRUE(OpenRunLog(path, clock)); }
  // Opening an existing log adds nothing, so only one creation line appears.
  EXPECT_EQ(ReadFile(path), "Log created on Mon Jan  5 09:00:00 2026\r\n");
}

struct RotateCase {
  const char* name;
  size_t size;
  bool rotated;
};

class RotateTest : public RunLogTest, public ::testing::WithParamInterface<RotateCase> {};

TEST_P(RotateTest, RotatesAbove150000Bytes) {
  const std::string path = dir.file("VXOapp.Log");
  const std::string backup = dir.file("VXOapp.bak");
  // The backup is pre-filled so the test can tell whether rotation replaced it.
  WriteFile(backup, "older backup");
  WriteFile(path, std::string(GetParam().size, 'x'));
  RotateLogFile(path);
  if (GetParam().rotated) {
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(backup), GetParam().size);
    // The next write starts a fresh file.
    ASSERT_EQ(AppendRunLog(path, clock, "next"), 0);
    // After rotation, the next append recreates the log with its creation line.
    EXPECT_EQ(ReadFile(path), "Log created on Mon Jan  5 09:00:00 2026\r\nnext");
  } else {
    EXPECT_EQ(std::filesystem::file_size(path), GetParam().size);
    EXPECT_EQ(ReadFile(backup), "older backup");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RotateTest,
                         ::testing::Values(RotateCase{"Stays150000", 150000, false},
                                           RotateCase{"Rotates150001", 150001, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RunLogTest, RotateMissingFileDoesNothing) {
  RotateLogFile(dir.file("none.Log"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.bak")));
}

TEST(BackupName, Cases) {
  // Only the extension of the last path component becomes .bak; a name with no extension gets .bak
  // appended, and an existing .bak gets a second one.
  EXPECT_EQ(BackupName("/w/VXOapp.Log"), "/w/VXOapp.bak");
  EXPECT_EQ(BackupName("/w/Logs/BP_123.txt.Log"), "/w/Logs/BP_123.txt.bak");
  EXPECT_EQ(BackupName("/w/run"), "/w/run.bak");
  EXPECT_EQ(BackupName("/w.d/run"), "/w.d/run.bak");  // the folder's dot is not the extension
  EXPECT_EQ(BackupName("/w/old.bak"), "/w/old.bak.bak");
  EXPECT_EQ(BackupName("VXOapp.Log"), "VXOapp.bak");
}

}  // namespace
}  // namespace app

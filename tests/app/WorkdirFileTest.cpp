// Working-directory files are opened without following links: a link planted
// in place of a log, settings or data file fails the open, and the file it
// points to keeps its bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "app/Configuration.h"
#include "app/Databuffer.h"
#include "app/RunLog.h"
#include "app/StatusMessages.h"
#include "app/TempDir.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/WorkdirFile.h"

namespace app {
namespace {

using apptest::ReadFile;
using apptest::TempDir;
using apptest::WriteFile;

TEST(WorkdirFile, EveryModeRefusesALinkAndLeavesItsTargetAlone) {
  for (const char* mode : {"rb", "wb", "ab"}) {
    TempDir dir;
    WriteFile(dir.file("victim"), "precious\n");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
    errno = 0;
    EXPECT_EQ(platform::OpenWorkdirFile(dir.file("link"), mode), nullptr) << mode;
    EXPECT_EQ(errno, ELOOP) << mode;
    EXPECT_EQ(ReadFile(dir.file("victim")), "precious\n") << mode;
  }
}

TEST(WorkdirFile, PlainFilesOpenAndAFailureIsNamedWithItsReason) {
  TempDir dir;
  std::FILE* f = platform::OpenWorkdirFile(dir.file("new.txt"), "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("one\r\n", f);
  std::fclose(f);
  f = platform::OpenWorkdirFile(dir.file("new.txt"), "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("two\r\n", f);
  std::fclose(f);
  EXPECT_EQ(ReadFile(dir.file("new.txt")), "one\r\ntwo\r\n");

  errno = 0;
  EXPECT_EQ(platform::OpenWorkdirFile(dir.file("new.txt"), "r+"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(platform::OpenWorkdirFile(dir.file("missing"), "rb"), nullptr);
  EXPECT_EQ(platform::FileFailureText(dir.file("missing"), ENOENT),
            dir.file("missing") + ": No such file or directory");
}

// The writers a dialog reaches, each given a link where its file would be.
TEST(WorkdirFile, WritersFailOnAPlantedLink) {
  platform::VirtualClock clock;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  const struct {
    const char* name;
    std::function<bool(const std::string&)> fails;
  } cases[] = {
      {"run log that exists", [&](const std::string& p) {
         return AppendRunLog(p, clock, "x") == kErrorOpeningFile;
       }},
      {"saved buffer", [&](const std::string& p) {
         return WriteBufferFile(p, bytes, 4, 0, false) == kErrorOpeningFile;
       }},
      {"settings written", [&](const std::string& p) {
         return !WriteConfiguration(p, Configuration{});
       }},
      {"settings read", [&](const std::string& p) {
         Configuration c;
         return !ReadConfiguration(p, c);
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.file("victim"), "precious\n");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
    EXPECT_TRUE(c.fails(dir.file("link"))) << c.name;
    EXPECT_EQ(ReadFile(dir.file("victim")), "precious\n") << c.name;
  }
}

TEST(WorkdirFile, AtomicReplacementIgnoresALinkAtTheOldTemporaryName) {
  TempDir dir;
  const std::string path = dir.file("VXOapp.ini");
  WriteFile(dir.file("victim"), "precious\n");
  const std::string planted = path + ".tmp" + std::to_string(platform::ProcessId());
  ASSERT_EQ(symlink(dir.file("victim").c_str(), planted.c_str()), 0);
  ASSERT_EQ(platform::WriteFileAtomically(path, "0\r\n"), 0);
  EXPECT_EQ(ReadFile(path), "0\r\n");
  EXPECT_EQ(ReadFile(dir.file("victim")), "precious\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(WorkdirFile, ALockFileLinkIsRefusedNotTruncated) {
  TempDir dir;
  WriteFile(dir.file("victim"), "precious\n");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("SimLab.lock").c_str()), 0);
  platform::FileLock lock;
  long holder = 0;
  EXPECT_EQ(lock.TryLock(dir.file("SimLab.lock"), holder), ELOOP);
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(ReadFile(dir.file("victim")), "precious\n");
}

}  // namespace
}  // namespace app

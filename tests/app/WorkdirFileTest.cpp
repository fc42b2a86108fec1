// Working-directory files are opened without following links: a link planted
// in place of a log, settings or data file fails the open, and the file it
// points to keeps its bytes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "app/AppState.h"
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

TEST(WorkdirFile, ReadsRefuseALinkAndStopAtTheirBound) {
  TempDir dir;
  WriteFile(dir.file("victim"), "precious\n");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
  std::string text = "old";
  EXPECT_EQ(platform::ReadWorkdirFile(dir.file("link"), text), ELOOP);
  EXPECT_EQ(text, "");
  EXPECT_EQ(platform::ReadWorkdirFile(dir.file("victim"), text), 0);
  EXPECT_EQ(text, "precious\n");
  EXPECT_EQ(platform::ReadWorkdirFile(dir.file("victim"), text, 8), EFBIG);
  EXPECT_EQ(text, "");
  EXPECT_EQ(platform::ReadWorkdirFile(dir.file("victim"), text, 9), 0);
}

// The working directory and each of its folders must be a real folder of
// this user that nobody else may write to; anything else is refused with the
// place and the reason. A folder that is missing is made, 0755 whatever the
// umask.
TEST(WorkdirFile, AWorkingDirectoryOthersCouldPlantLinksInIsRefused) {
  const struct {
    const char* name;
    std::function<bool(const TempDir&, const std::string&)> stage;  // false: cannot stage
    const char* place;   // "" the working directory, else the folder
    const char* reason;  // "" accepted
  } cases[] = {
      {"a fresh directory", [](const TempDir&, const std::string&) { return true; }, "", ""},
      {"group-writable", [](const TempDir&, const std::string& w) {
         return mkdir(w.c_str(), 0700) == 0 && chmod(w.c_str(), 0775) == 0;
       }, "", "its group or others may write to it"},
      {"world-writable with the sticky bit", [](const TempDir&, const std::string& w) {
         return mkdir(w.c_str(), 0700) == 0 && chmod(w.c_str(), 01777) == 0;
       }, "", "its group or others may write to it"},
      {"a link to a folder", [](const TempDir& d, const std::string& w) {
         return mkdir(d.file("elsewhere").c_str(), 0755) == 0 &&
                symlink(d.file("elsewhere").c_str(), w.c_str()) == 0;
       }, "", "it is a symbolic link"},
      {"a file", [](const TempDir&, const std::string& w) {
         WriteFile(w, "x");
         return true;
       }, "", "it is not a folder"},
      {"Logs planted as a link", [](const TempDir& d, const std::string& w) {
         return mkdir(w.c_str(), 0755) == 0 && mkdir(d.file("elsewhere").c_str(), 0755) == 0 &&
                symlink(d.file("elsewhere").c_str(), (w + "/Logs").c_str()) == 0;
       }, "Logs", "it is a symbolic link"},
      {"OPCfiles open to others", [](const TempDir&, const std::string& w) {
         return mkdir(w.c_str(), 0755) == 0 && mkdir((w + "/OPCfiles").c_str(), 0700) == 0 &&
                chmod((w + "/OPCfiles").c_str(), 0757) == 0;
       }, "OPCfiles", "its group or others may write to it"},
      {"another user's (needs root)", [](const TempDir&, const std::string& w) {
         return geteuid() == 0 && mkdir(w.c_str(), 0755) == 0 && chown(w.c_str(), 65534, 65534) == 0;
       }, "", "it belongs to user 65534, not to this user (0)"},
  };
  const mode_t umaskBefore = umask(002);
  for (const auto& c : cases) {
    TempDir dir;
    const std::string workdir = dir.file("work");
    if (!c.stage(dir, workdir)) continue;
    const std::string refusal = PrepareWorkingDirectory(workdir);
    if (*c.reason == '\0') {
      EXPECT_EQ(refusal, "") << c.name;
      struct stat st {};
      ASSERT_EQ(lstat((workdir + "/Data").c_str(), &st), 0) << c.name;
      EXPECT_EQ(st.st_mode & 0777, 0755u) << c.name;
      continue;
    }
    const std::string place = *c.place ? "the folder " + workdir + "/" + c.place
                                       : "the working directory " + workdir;
    EXPECT_EQ(refusal, "cannot use " + place + ": " + c.reason) << c.name;
  }
  umask(umaskBefore);
}

// Device text made safe: control bytes as "\xNN", printable text and UTF-8
// as they are; line ends kept only when asked.
TEST(PrintableText, ControlBytesShowAsHex) {
  const struct {
    const char* in;
    bool keepLineEnds;
    const char* out;
  } cases[] = {
      {"VX00000001", false, "VX00000001"},
      {"\x1b[31mRED\x1b[0m", false, "\\x1B[31mRED\\x1B[0m"},
      {"A\r\nFAKE LINE", false, "A\\x0D\\x0AFAKE LINE"},
      {"A\r\nnext\x1b]0;t\x07", true, "A\r\nnext\\x1B]0;t\\x07"},
      {"tab\tdel\x7f", true, "tab\\x09del\\x7F"},
      {"C1 \xc2\x9b" "31m", false, "C1 \\xC2\\x9B31m"},
      {"25 \xc2\xb0" "C \xc3\x97 2", false, "25 \xc2\xb0" "C \xc3\x97 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::PrintableText(c.in, c.keepLineEnds), c.out) << c.in;
  EXPECT_EQ(platform::PrintableText(std::string("a\0b", 3)), "a\\x00b");
}

// The run log keeps its CR LF line ends; a device's escape sequence in a
// line goes in as text.
TEST(PrintableText, TheRunLogTakesDeviceTextAsText) {
  apptest::UseUtc();
  TempDir dir;
  platform::VirtualClock clock;
  const std::string log = dir.file("VXOapp.Log");
  ASSERT_EQ(AppendRunLog(log, clock, "\r\nDrive SN: \x1b[2J\x1b[1;1HVX1,"), 0);
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.substr(text.find("\r\n")), "\r\n\r\nDrive SN: \\x1B[2J\\x1B[1;1HVX1,");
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

// A disk that fills up in the middle of a log write (a file-size limit in a
// child process, SIGXFSZ ignored): the write fails, says so, and the part of
// it that went in is cut off again, so the log ends where it ended before.
TEST(WorkdirFile, ALogWriteThatDoesNotFitLeavesNoTornLine) {
  TempDir dir;
  const std::string log = dir.file("run.Log");
  const std::string before = "Log created on Mon Jan  5 09:00:00 2026\r\n\r\nfirst line";
  WriteFile(log, before);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t room = before.size() + 10;
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    platform::VirtualClock clock;
    std::string failure;
    const device::StatusCode code =
        AppendRunLog(log, clock, "\r\na line longer than the room that is left", &failure);
    _exit(code == 0x8000 && failure == log + ": File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(log), before);
}

}  // namespace
}  // namespace app

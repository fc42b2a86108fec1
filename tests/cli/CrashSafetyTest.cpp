// vxo killed (SIGKILL) in the middle of its work and started again, on a
// full disk and in a working directory it may not write: the lab opens, its
// state is the last one saved and never a torn file, the record files hold
// whole lines, an interrupted firmware download leaves the old firmware
// running, and a library neither loses nor doubles a disc.
//
// The kill comes from the simulated host (VXO_SIM_KILL_AT=N: the N-th command
// that reaches a device kills the process before the device acts), at points
// drawn from a fixed seed within the commands a clean run sends, so every run
// of the test stops the program at the same commands.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;

constexpr uint32_t kSeed = 24;
constexpr int kKillsPerRun = 2;

// How the child runs besides its arguments.
struct ChildSetup {
  std::vector<std::string> env;     // extra NAME=VALUE entries
  rlim_t fileSizeLimit = RLIM_INFINITY;  // SIGXFSZ ignored: a write past it fails with EFBIG
  bool unprivileged = false;        // run as uid/gid 65534 (when started as root)
};

struct ChildEnd {
  Result run;
  bool killed = false;  // ended by SIGKILL
};

constexpr uid_t kNobody = 65534;

// Runs VXO_CLI with the setup; stdout and stderr through files in scratch.
ChildEnd RunVxoChild(const std::vector<std::string>& args, const std::string& scratch,
                     const ChildSetup& setup) {
  std::vector<std::string> words = {VXO_CLI};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("VXO_SIM_KILL_AT=", 0) != 0) envText.emplace_back(*e);
  envText.insert(envText.end(), setup.env.begin(), setup.env.end());
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = scratch + "/stdout.txt", errPath = scratch + "/stderr.txt";
  const bool dropRoot = setup.unprivileged && geteuid() == 0;

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ChildEnd end;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return end;
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) end.run.exitCode = WEXITSTATUS(status);
  end.run.out = clitest::ReadFile(outPath);
  end.run.err = clitest::ReadFile(errPath);
  return end;
}

// Every regular file under dir by its path relative to dir, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = clitest::ReadFile(entry.path().string());
  return files;
}

// The record files (BasicPerf.txt and the like) end in a whole line. A log
// writes each piece whole with its line break first, so its last line has
// none; what it needs is that every event a later run logs starts a line.
void ExpectWholeLines(const std::string& dir) {
  for (const auto& [name, bytes] : Snapshot(dir)) {
    const std::string ext = fs::path(name).extension().string();
    if ((ext == ".txt" || ext == ".Txt") && !bytes.empty()) {
      EXPECT_EQ(bytes.back(), '\n') << name << " ends in a torn line";
    }
    if (ext != ".Log") continue;
    for (size_t at = bytes.find("Event occurred on"); at != std::string::npos;
         at = bytes.find("Event occurred on", at + 1))
      EXPECT_TRUE(at >= 2 && bytes.compare(at - 2, 2, "\r\n") == 0) << name << " at " << at;
  }
}

// A leftover of an atomic replacement that did not finish.
void ExpectNoTemporaryFiles(const std::string& dir) {
  for (const auto& [name, bytes] : Snapshot(dir))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// One kind of run the tests kill: its device, its arguments, the command
// that commits a firmware download (empty: none), and what puts the lab
// back after a restarted run so the next kill finds the same start.
struct KillCase {
  std::string name;
  std::string device;  // "" the working directory's default
  std::vector<std::string> args;
  std::string commit;
  std::vector<std::string> undo;
  std::string library;      // its discs are counted ("" none)
  std::string oldRevision;  // the device's firmware before the download ("" none)
};

class CrashSafety : public testing::Test {
 protected:
  static void SetUpTestSuite() { layout_ = new clitest::LabLayout(clitest::BuiltinLabLayout()); }
  static void TearDownTestSuite() {
    delete layout_;
    layout_ = nullptr;
  }
  static const clitest::LabDrive& Device(const std::string& kind, bool hasDisc) {
    const clitest::LabDrive* d = layout_->Find(kind, hasDisc);
    if (!d) throw std::runtime_error("the built-in lab has no " + kind);
    return *d;
  }

  ChildEnd Vxo(const std::string& device, std::vector<std::string> args,
               const ChildSetup& setup = {}, const std::string& workdir = "") {
    std::vector<std::string> head = {"--sim", "--workdir", workdir.empty() ? work_ : workdir};
    if (!device.empty()) head.insert(head.end(), {"--device", device});
    args.insert(args.begin(), head.begin(), head.end());
    ChildEnd end = RunVxoChild(args, scratch_.path(), setup);
    clitest::TakeSimulatedLine(end.run);
    return end;
  }

  // The discs of a library: how many and with which barcodes, wherever they sit.
  std::multiset<std::string> Discs(const std::string& library) {
    const ChildEnd map = Vxo(library, {"--json", "lib-map", "--barcodes"});
    EXPECT_EQ(map.run.exitCode, 0) << map.run.err;
    const nlohmann::json doc = nlohmann::json::parse(map.run.out, nullptr, false);
    std::multiset<std::string> discs;
    if (doc.is_discarded()) return discs;
    for (const auto& e : doc["results"]["elements"])
      if (e["full"] == true) discs.insert(e.value("barcode", std::string("?")));
    return discs;
  }

  // The commands a clean run sends (-v) in a lab of its own, and where the
  // commit is among them (the last command that matches; 0 when none does).
  std::pair<size_t, size_t> TraceOf(const KillCase& c) {
    const std::string dir = scratch_.file("trace");
    fs::remove_all(dir);
    Vxo(c.device, {"tur"}, {}, dir);  // hears the power-on attention
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-v");
    const ChildEnd clean = Vxo(c.device, args, {}, dir);
    EXPECT_EQ(clean.run.exitCode, 0) << c.name << clean.run.err << clean.run.out;
    size_t commands = 0, commit = 0;
    std::istringstream in(clean.run.err);
    for (std::string line; std::getline(in, line);) {
      if (line.find(" [") == std::string::npos || line.find("] ") == std::string::npos) continue;
      ++commands;
      if (!c.commit.empty() && line.find(c.commit) != std::string::npos) commit = commands;
    }
    return {commands, commit};
  }

  // Kills the run at seeded points (before the commit when there is one);
  // after each the lab opens on the state saved before the run, and the run,
  // started again, ends well.
  void KillAndRestart(const KillCase& c) {
    const auto [commands, commit] = TraceOf(c);
    ASSERT_GT(commands, 1u) << c.name;
    if (!c.commit.empty()) {
      ASSERT_GT(commit, 0u) << c.name << " sends no commit";
    }
    const size_t last = c.commit.empty() ? commands : commit;
    std::mt19937 random(kSeed + static_cast<uint32_t>(commands));
    std::uniform_int_distribution<size_t> pick(1, last);
    Vxo(c.device, {"tur"});
    for (int k = 0; k < kKillsPerRun; ++k) {
      const size_t at = pick(random);
      std::printf("[ crash    ] %s killed at command %zu of %zu\n", c.name.c_str(), at, commands);
      const std::multiset<std::string> discsBefore =
          c.library.empty() ? std::multiset<std::string>{} : Discs(c.library);
      const std::string stateBefore = clitest::ReadFile(sim::LabStateFilePath(work_));
      const ChildEnd killed = Vxo(c.device, c.args, {{"VXO_SIM_KILL_AT=" + std::to_string(at)}});
      ASSERT_TRUE(killed.killed) << c.name << " at " << at << ": " << killed.run.err;

      // The state is the last one saved, whole; nothing half-replaced is left.
      EXPECT_TRUE(clitest::ReadFile(sim::LabStateFilePath(work_)) == stateBefore) << c.name;
      ExpectNoTemporaryFiles(work_);
      ExpectWholeLines(work_);
      if (!c.library.empty()) {
        EXPECT_EQ(Discs(c.library), discsBefore) << c.name << " at " << at;
      }
      if (!c.oldRevision.empty()) {
        const ChildEnd inquiry = Vxo(c.device, {"inquiry"});
        EXPECT_TRUE(inquiry.run.Has(c.oldRevision)) << c.name << " at " << at << inquiry.run.out;
      }
      // The lock is free and the state is usable: the run goes through again.
      const ChildEnd again = Vxo(c.device, c.args);
      EXPECT_EQ(again.run.exitCode, 0) << c.name << " after a kill at " << at << "\n"
                                       << again.run.err << again.run.out;
      EXPECT_EQ(again.run.err.find("cannot be used"), std::string::npos) << again.run.err;
      EXPECT_FALSE(fs::exists(work_ + "/" + sim::kLabStateSetAsideName));
      ExpectWholeLines(work_);
      if (!c.undo.empty()) {
        EXPECT_EQ(Vxo(c.device, c.undo).run.exitCode, 0) << c.name;
      }
    }
  }

  static std::string Image(const std::string& head, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13);
    bytes.replace(0, head.size(), head);
    return bytes;
  }

  static clitest::LabLayout* layout_;
  clitest::TempDir scratch_;
  std::string work_ = scratch_.file("work");
};

clitest::LabLayout* CrashSafety::layout_ = nullptr;

TEST_F(CrashSafety, BasicPerformanceRunKeepsWholeSummaryLines) {
  ASSERT_EQ(Vxo("", {"bp"}).run.exitCode, 0);  // a line in BasicPerf.txt already
  KillAndRestart({"bp", "", {"bp"}, "", {}, "", ""});
  const std::string summary = clitest::ReadFile(work_ + "/Data/BasicPerf.txt");
  // The first run and the restarts each appended one line; a killed run none.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1 + kKillsPerRun) << summary;
}

TEST_F(CrashSafety, LibraryMovesAndFunctionalTestLoseNoDisc) {
  const std::string h = Device("h-library", false).Address();
  const std::string hv = Device("hv-library", false).Address();
  KillAndRestart({"lib-move", h, {"--no", "lib-move", "slot 1", "drive 1"}, "",
                  {"--no", "lib-move", "drive 1", "slot 1"}, h, ""});
  KillAndRestart({"lib-funtest", hv,
                  {"--answer", "load-ie-port-vxo=yes", "--answer", "load-ie-port-mo=yes",
                   "--answer", "check-barcode=yes", "lib-funtest", "--no-bp", "--cycle",
                   "--minutes", "1"},
                  "", {}, hv, ""});
}

TEST_F(CrashSafety, FirmwareDownloadStoppedBeforeItsCommitKeepsTheOldFirmware) {
  const clitest::LabDrive& vxo = Device("vxo", false);
  const clitest::LabDrive& mo = Device("mo", true);
  const clitest::LabDrive& lib = Device("h-library", false);
  const std::string image = Image("VXFWUC77", 12 * 32768);
  for (int i = 1; i <= 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "fw.%03d", i);
    clitest::WriteFile(scratch_.file(name), image.substr((i - 1) * 32768, 32768));
  }
  clitest::WriteFile(scratch_.file("mo.dix"), Image("MOFWM777", 40000));
  clitest::WriteFile(scratch_.file("lib.mcf"), Image("LBFWH777", 1365 * 258));
  const std::vector<std::string> reset = {"--reset-lab", "inquiry"};
  // A library takes the image's last block as its commit.
  const KillCase cases[] = {
      {"fw-vxo", vxo.Address(),
       {"fw-vxo", "--file", scratch_.file("fw.001"), "--host-adapter", std::to_string(vxo.port),
        "--target", std::to_string(vxo.target)},
       "WRITE BUFFER [3B 05", reset, "", vxo.revision},
      {"fw-mo", mo.Address(), {"fw-mo", "--file", scratch_.file("mo.dix")},
       "WRITE BUFFER [3B 05", reset, "", mo.revision},
      {"fw-lib", lib.Address(), {"fw-lib", "--file", scratch_.file("lib.mcf"), "--single-bank"},
       "WRITE BUFFER [3B 07", reset, "", lib.revision},
  };
  for (const KillCase& c : cases) KillAndRestart(c);
}

// A disk that fills up, as a file-size limit: the summary file is near it
// (earlier lines), so only part of the new line would fit. The line is
// refused whole, the run says which file and why and fails, and the earlier
// lines stay as they were.
TEST_F(CrashSafety, FullDiskRefusesTheSummaryLineWhole) {
  ASSERT_EQ(Vxo("", {"bp"}).run.exitCode, 0);
  const std::string summaryPath = work_ + "/Data/BasicPerf.txt";
  std::string summary = clitest::ReadFile(summaryPath);
  for (int i = 0; i < 8; ++i) summary += summary;  // bigger than the logs and the lab state
  clitest::WriteFile(summaryPath, summary);

  ChildSetup full;
  full.fileSizeLimit = summary.size() + 40;
  const ChildEnd run = Vxo("", {"bp"}, full);
  std::printf("[ full     ] summary file %zu bytes, limit %zu\n", summary.size(),
              static_cast<size_t>(full.fileSizeLimit));
  EXPECT_NE(run.run.exitCode, 0) << run.run.out << run.run.err;
  const std::string said = run.run.out + run.run.err;
  EXPECT_NE(said.find(summaryPath + ": File too large"), std::string::npos) << said;
  EXPECT_EQ(said.find("Appended to"), std::string::npos) << said;
  EXPECT_TRUE(clitest::ReadFile(summaryPath) == summary);

  // With room again the next run appends its line after the earlier ones.
  ASSERT_EQ(Vxo("", {"bp"}).run.exitCode, 0);
  const std::string after = clitest::ReadFile(summaryPath);
  EXPECT_TRUE(after.compare(0, summary.size(), summary) == 0);
  EXPECT_EQ(std::count(after.begin() + static_cast<long>(summary.size()), after.end(), '\n'), 1);
}

// No room for the lab's state: the run says so and fails, and the state
// saved before stays whole, with no temporary file left beside it.
TEST_F(CrashSafety, FullDiskKeepsTheSavedLabState) {
  ASSERT_EQ(Vxo("", {"inquiry"}).run.exitCode, 0);
  const std::string state = clitest::ReadFile(sim::LabStateFilePath(work_));
  ChildSetup full;
  full.fileSizeLimit = state.size() / 2;
  const ChildEnd run = Vxo("", {"inquiry"}, full);
  EXPECT_NE(run.run.exitCode, 0) << run.run.out << run.run.err;
  EXPECT_NE(run.run.err.find("Cannot save the state of the simulated lab to " +
                             sim::LabStateFilePath(work_) + ": File too large"),
            std::string::npos)
      << run.run.err;
  EXPECT_TRUE(clitest::ReadFile(sim::LabStateFilePath(work_)) == state);
  ExpectNoTemporaryFiles(work_);
  const ChildEnd again = Vxo("", {"inquiry"});
  EXPECT_EQ(again.run.exitCode, 0) << again.run.err;
  EXPECT_EQ(again.run.err.find("cannot be used"), std::string::npos) << again.run.err;
}

// A working directory the program may not write (read-only for its owner;
// a program started as root runs as an unprivileged user who owns it): the
// run stops with the reason and changes nothing.
TEST_F(CrashSafety, UnwritableWorkingDirectoryFailsClearlyAndChangesNothing) {
  ASSERT_EQ(Vxo("", {"bp"}).run.exitCode, 0);
  const std::map<std::string, std::string> before = Snapshot(work_);
  const bool root = geteuid() == 0;
  for (const auto& entry : fs::recursive_directory_iterator(work_)) {
    if (root && lchown(entry.path().c_str(), kNobody, kNobody) != 0) FAIL();
    fs::permissions(entry.path(),
                    entry.is_directory() ? fs::perms(0555) : fs::perms(0444));
  }
  if (root) {
    ASSERT_EQ(lchown(work_.c_str(), kNobody, kNobody), 0);
    fs::permissions(scratch_.path(), fs::perms(0755));  // the unprivileged user reaches work_
  }
  fs::permissions(work_, fs::perms(0555));

  ChildSetup setup;
  setup.unprivileged = true;
  const ChildEnd run = Vxo("", {"bp"}, setup);
  EXPECT_NE(run.run.exitCode, 0) << run.run.out << run.run.err;
  const std::string said = run.run.out + run.run.err;
  EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
  EXPECT_NE(said.find(work_), std::string::npos) << said;
  EXPECT_EQ(said.find("Appended to"), std::string::npos) << said;

  fs::permissions(work_, fs::perms(0755));
  for (const auto& entry : fs::recursive_directory_iterator(work_))
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  EXPECT_EQ(Snapshot(work_), before);
}

}  // namespace

#pragma once
// Running the vxo program as a process in a scratch working directory, and
// what the built-in lab holds (read from the lab itself, so the tests follow
// its layout).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/TempDir.h"
#include "platform/Clock.h"
#include "sim/BuiltinLab.h"
#include "sim/Lab.h"
#include "TestPaths.h"

extern char** environ;

namespace clitest {

using apptest::ReadFile;
using apptest::TempDir;
using apptest::WriteFile;

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Has(const std::string& text) const { return out.find(text) != std::string::npos; }
  bool HasLine(const std::string& line) const {
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }
};

// Where the program's stdout goes.
enum class Stdout {
  Captured,    // a file in the scratch folder
  ClosedPipe,  // a pipe nobody reads any more (vxo ... | head -1)
};

// Runs VXO_CLI with args; stdout and stderr are captured through files in
// `scratch` (which must exist). SIGPIPE has its default action in the
// program, as from a shell.
inline Result RunVxo(const std::vector<std::string>& args, const std::string& scratch,
                     Stdout stdoutTo = Stdout::Captured) {
  const std::string outPath = scratch + "/stdout.txt";
  const std::string errPath = scratch + "/stderr.txt";
  std::vector<std::string> words = {VXO_CLI};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  if (stdoutTo == Stdout::ClosedPipe && pipe2(pipeEnds, O_CLOEXEC) == 0) {
    close(pipeEnds[0]);  // the reader is gone before the program writes
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  Result run;
  const int spawned = posix_spawn(&pid, VXO_CLI, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  if (spawned != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (stdoutTo == Stdout::Captured) run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

// One device of the built-in lab.
struct LabDrive {
  uint8_t port = 0;
  uint8_t target = 0;
  std::string kind;  // "vxo", "mo" ...
  bool hasDisc = false;
  std::string discKind;  // "WO", "RW", "MO" when it has one
  std::string vendor, product, revision;

  std::string Address() const { return std::to_string(port) + ":" + std::to_string(target) + ":0"; }
};

struct LabLayout {
  std::vector<platform::PortInfo> ports;
  std::vector<LabDrive> drives;

  const LabDrive* Find(const std::string& kind, bool hasDisc) const {
    for (const LabDrive& d : drives)
      if (d.kind == kind && d.hasDisc == hasDisc) return &d;
    return nullptr;
  }
};

inline LabLayout BuiltinLabLayout() {
  LabLayout layout;
  platform::VirtualClock clock;
  std::unique_ptr<sim::Lab> lab = sim::OpenBuiltinLab(clock);
  if (!lab) return layout;
  layout.ports = lab->Host().ports();
  for (const auto& [where, device] : lab->Devices()) {
    LabDrive d;
    d.port = where.first;
    d.target = where.second;
    d.kind = device->Kind();
    sim::DiscInfo info;
    d.hasDisc = lab->DiscIn(d.port, d.target, info);
    if (d.hasDisc) d.discKind = info.kind;
    const platform::TargetInfo id = device->Identity();
    d.vendor = id.vendor;
    d.product = id.product;
    d.revision = id.revision;
    layout.drives.push_back(d);
  }
  return layout;
}

}  // namespace clitest

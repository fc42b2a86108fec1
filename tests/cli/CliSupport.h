#pragma once
// Running the vxo program as a process in a scratch working directory, and
// what the built-in lab holds (read from the lab itself, so the tests follow
// its layout).

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/TempDir.h"
#include "platform/Clock.h"
#include "sim/BuiltinLab.h"
#include "sim/Lab.h"
#include "support/ChildProcess.h"
#include "TestPaths.h"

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

// The first line on stderr of every run on the built-in lab.
inline constexpr char kSimulatedLine[] =
    "vxo: simulated: running on the built-in simulated lab, not on a real device\n";

// A run on the built-in lab that got to its command said so first on
// stderr; the line is taken off `err`, so what stays is the run's own.
inline void TakeSimulatedLine(Result& run) {
  const bool said = run.err.rfind(kSimulatedLine, 0) == 0;
  if (run.exitCode == 0 || run.exitCode == 1) {
    EXPECT_TRUE(said) << run.err;
  }
  if (said) run.err.erase(0, sizeof kSimulatedLine - 1);
}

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
  testsupport::ChildOptions options;
  options.stdoutPath = scratch + "/stdout.txt";
  options.stderrPath = scratch + "/stderr.txt";
  options.stdoutClosedPipe = stdoutTo == Stdout::ClosedPipe;
  Result run;
  run.exitCode = testsupport::RunChild(VXO_CLI, args, options).exitCode;
  if (stdoutTo == Stdout::Captured) run.out = ReadFile(options.stdoutPath);
  run.err = ReadFile(options.stderrPath);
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

namespace clitest {

// Runs of vxo on one device of the built-in lab, each with the same working
// folder (`work`), the simulated line taken off.
class OnBuiltinDevice : public testing::Test {
 protected:
  explicit OnBuiltinDevice(std::string device) : device_(std::move(device)) {}
  Result Vxo(std::vector<std::string> args) {
    args.insert(args.begin(), {"--sim", "--workdir", work_.path(), "--device", device_});
    Result r = RunVxo(args, scratch_.path());
    TakeSimulatedLine(r);
    return r;
  }
  TempDir work_, scratch_;

 private:
  std::string device_;
};

}  // namespace clitest

#pragma once
// Running the command-line program as a whole process from a benchmark: where
// it is ($VXO_CLI, else beside the benchmark or in the build's bin/) and one
// run with its output thrown away, its exit code, CPU time and peak memory.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace bench {

inline std::string VxoPath() {
  if (const char* path = std::getenv("VXO_CLI")) return path;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path sibling = self.parent_path() / "vxo";
  if (std::filesystem::exists(sibling, ec)) return sibling.string();
  return (self.parent_path().parent_path() / "bin" / "vxo").string();
}

using ProcessUsage = testsupport::ChildOutcome;

// Runs vxo with `args`, its output thrown away; returns its exit code (-1:
// it did not run or end).
inline int RunVxo(const std::string& vxo, const std::vector<std::string>& args,
                  ProcessUsage* usage = nullptr) {
  const testsupport::ChildOutcome outcome = testsupport::RunChild(vxo, args);
  if (usage) *usage = outcome;
  return outcome.exitCode;
}

// One vxo process per iteration, each in a fresh working directory under
// /tmp: `arguments(dir)` prepares the directory (untimed) and gives the
// command line. The counters are the mean CPU time and the peak memory.
inline void TimeVxoRuns(
    benchmark::State& state, const char* what,
    const std::function<std::vector<std::string>(const std::string&)>& arguments) {
  const std::string vxo = VxoPath();
  double cpu = 0, peakMb = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    char dir[] = "/tmp/vxo-bench-XXXXXX";
    if (!mkdtemp(dir)) state.SkipWithError("mkdtemp");
    const std::vector<std::string> args = arguments(dir);
    state.ResumeTiming();
    ProcessUsage usage;
    const int code = RunVxo(vxo, args, &usage);
    state.PauseTiming();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (code != 0) {
      state.SkipWithError((std::string(what) + " failed").c_str());
      break;
    }
    cpu += usage.cpuSeconds;
    peakMb = std::max(peakMb, usage.peakMb);
    ++n;
    state.ResumeTiming();
  }
  state.counters["cpu_s"] = n ? cpu / n : 0;
  state.counters["peak_MB"] = peakMb;
}

}  // namespace bench

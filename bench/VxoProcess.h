#pragma once
// Running the command-line program as a whole process from a benchmark: where
// it is ($VXO_CLI, else beside the benchmark or in the build's bin/) and one
// run with its output thrown away, its exit code, CPU time and peak memory.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline std::string VxoPath() {
  if (const char* path = std::getenv("VXO_CLI")) return path;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path sibling = self.parent_path() / "vxo";
  if (std::filesystem::exists(sibling, ec)) return sibling.string();
  return (self.parent_path().parent_path() / "bin" / "vxo").string();
}

struct ProcessUsage {
  double cpuSeconds = 0;  // user + system
  double peakMb = 0;      // peak resident set
};

// Runs vxo with `args`; returns its exit code (-1: it did not run or end).
inline int RunVxo(const std::string& vxo, const std::vector<std::string>& args,
                  ProcessUsage* usage = nullptr) {
  std::vector<std::string> words = {vxo};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, vxo.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage r{};
  if (wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status)) return -1;
  if (usage) {
    usage->cpuSeconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                        static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
    usage->peakMb = static_cast<double>(r.ru_maxrss) / 1024.0;
  }
  return WEXITSTATUS(status);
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

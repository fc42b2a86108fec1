// The VXO basic performance run as a whole `vxo bp` process on the built-in
// simulated lab (a fresh working directory per run: start/stop, 900 seeks,
// the write of 64,000 blocks and their read with compare, in virtual time),
// with its CPU time and peak memory; beside it a plain memcpy and memcmp of
// the bytes one read pass moves and the run's own pattern compare over them.
// The program is found as $VXO_CLI, else in the build's bin/.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/TestPattern.h"
#include "drivetests/BpShared.h"

extern char** environ;

namespace {

constexpr size_t kBlock = 8192;
constexpr size_t kTransfer = 80 * kBlock;  // the run's 655,360-byte buffer
constexpr size_t kTransfers = 800;         // 64,000 blocks

std::string VxoPath() {
  if (const char* path = std::getenv("VXO_CLI")) return path;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path sibling = self.parent_path() / "vxo";
  if (std::filesystem::exists(sibling, ec)) return sibling.string();
  return (self.parent_path().parent_path() / "bin" / "vxo").string();
}

void BM_VxoBpProcess(benchmark::State& state) {
  const std::string vxo = VxoPath();
  double cpu = 0, peakMb = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    char dir[] = "/tmp/vxo-bp-bench-XXXXXX";
    if (!mkdtemp(dir)) state.SkipWithError("mkdtemp");
    std::vector<std::string> words = {vxo, "--sim", "--workdir", dir, "--device", "0:1:0", "bp"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    state.ResumeTiming();
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    if (posix_spawn(&pid, vxo.c_str(), &actions, nullptr, argv.data(), environ) != 0 ||
        wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("vxo bp failed");
    state.PauseTiming();
    posix_spawn_file_actions_destroy(&actions);
    cpu += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    peakMb = std::max(peakMb, usage.ru_maxrss / 1024.0);
    ++n;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    state.ResumeTiming();
  }
  state.counters["cpu_s"] = n ? cpu / n : 0;
  state.counters["peak_MB"] = peakMb;
}
BENCHMARK(BM_VxoBpProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

struct Buffers {
  Buffers() : a(kTransfer), b(kTransfer), pattern(kBlock) {
    commands::TestPattern::PatternBlock(pattern.data(), kBlock);
    for (size_t i = 0; i < kTransfer; i += kBlock) std::memcpy(a.data() + i, pattern.data(), kBlock);
    b = a;
  }
  std::vector<uint8_t> a, b, pattern;
};

void BM_Memcpy(benchmark::State& state) {
  Buffers buf;
  for (auto _ : state) {
    for (size_t t = 0; t < kTransfers; ++t) std::memcpy(buf.b.data(), buf.a.data(), kTransfer);
    benchmark::DoNotOptimize(buf.b.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfers * kTransfer));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_Memcmp(benchmark::State& state) {
  Buffers buf;
  for (auto _ : state) {
    int r = 0;
    for (size_t t = 0; t < kTransfers; ++t)
      for (size_t i = 0; i < kTransfer; i += kBlock)
        r |= std::memcmp(buf.a.data() + i + 24, buf.pattern.data() + 24, kBlock - 24);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfers * kTransfer));
}
BENCHMARK(BM_Memcmp)->Unit(benchmark::kMillisecond);

// The read sub-test's check of every block against the pattern block.
void BM_PatternCompare(benchmark::State& state) {
  Buffers buf;
  for (auto _ : state) {
    long r = 0;
    for (size_t t = 0; t < kTransfers; ++t)
      for (size_t i = 0; i < kTransfer; i += kBlock)
        r += drivetests::FirstDifference(buf.a.data() + i, buf.pattern.data(), kBlock, 24);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfers * kTransfer));
}
BENCHMARK(BM_PatternCompare)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

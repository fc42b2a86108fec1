// The VXO basic performance run as a whole `vxo bp` process on the built-in
// simulated lab (a fresh working directory per run: start/stop, 900 seeks,
// the write of 64,000 blocks and their read with compare, in virtual time),
// with its CPU time and peak memory; beside it a plain memcpy and memcmp of
// the bytes one read pass moves and the run's own pattern compare over them.
// The program is found as $VXO_CLI, else in the build's bin/.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VxoProcess.h"
#include "commands/TestPattern.h"
#include "drivetests/BpBlockCheck.h"

namespace {

constexpr size_t kBlock = 8192;
constexpr size_t kTransfer = 80 * kBlock;  // the run's 655,360-byte buffer
constexpr size_t kTransfers = 800;         // 64,000 blocks

void BM_VxoBpProcess(benchmark::State& state) {
  bench::TimeVxoRuns(state, "vxo bp", [](const std::string& dir) {
    return std::vector<std::string>{"--sim", "--workdir", dir, "--device", "0:1:0", "bp"};
  });
}
BENCHMARK(BM_VxoBpProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

struct Buffers {
  Buffers() : a(kTransfer), b(kTransfer), pattern(kBlock) {
    commands::TestPattern::PatternBlock(pattern.data(), kBlock);
    for (size_t i = 0; i < kTransfer; i += kBlock)
      std::memcpy(a.data() + i, pattern.data(), kBlock);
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

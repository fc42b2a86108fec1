// Whole `vxo cache show` and `vxo xfer-rate --mbytes 64` processes on the
// built-in simulated lab (ten optical drives on four host adapters), in
// virtual time: wall and CPU time and peak memory per process. The program
// is found as $VXO_CLI, else beside this benchmark or in the build's bin/.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "VxoProcess.h"

namespace {

void BM_VxoCacheShowProcess(benchmark::State& state) {
  bench::TimeVxoRuns(state, "vxo cache show", [](const std::string& dir) {
    return std::vector<std::string>{"--sim", "--workdir", dir, "cache", "show"};
  });
}
BENCHMARK(BM_VxoCacheShowProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VxoXferRate64Process(benchmark::State& state) {
  bench::TimeVxoRuns(state, "vxo xfer-rate", [](const std::string& dir) {
    return std::vector<std::string>{"--sim", "--workdir", dir, "xfer-rate", "--mbytes", "64"};
  });
}
BENCHMARK(BM_VxoXferRate64Process)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

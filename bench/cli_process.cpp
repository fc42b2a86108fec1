// Whole-process cost of the command-line program: one `vxo inquiry` on the
// built-in simulated lab per iteration (start, lab state load, program
// state, the inquiry dialog, Quit, lab state save). The program is found as
// $VXO_CLI, else next to this benchmark or in the build's bin/.

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "VxoProcess.h"

namespace {

using bench::RunVxo;
using bench::VxoPath;

void BM_VxoInquiryProcess(benchmark::State& state) {
  const std::string vxo = VxoPath();
  std::string pattern = (std::filesystem::temp_directory_path() / "vxo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string workdir = pattern;
  const std::vector<std::string> args = {"--sim",    "--workdir", workdir,
                                         "--device", "0:1:0",     "inquiry"};
  if (RunVxo(vxo, args) != 0) {
    state.SkipWithError(("vxo inquiry failed: " + vxo).c_str());
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(RunVxo(vxo, args));
  }
  std::error_code ec;
  std::filesystem::remove_all(workdir, ec);
}
BENCHMARK(BM_VxoInquiryProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

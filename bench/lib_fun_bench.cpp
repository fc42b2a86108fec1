// A whole `vxo lib-funtest` process on a 638-slot H-series library with
// twelve VXO drives: the drives' basic performance tests left out and a
// library exercise of 30 minutes of virtual time. Its wall and CPU time and
// peak memory. The program is found as $VXO_CLI, else beside this benchmark
// or in the build's bin/.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "VxoProcess.h"

namespace {

// Targets 0-13 of one bus but the library's (6) and the initiator's (7).
std::string TwelveDriveLab() {
  nlohmann::json devices = nlohmann::json::array(), links = nlohmann::json::array();
  for (int target = 0; target < 14; ++target) {
    if (target == 6 || target == 7) continue;
    devices.push_back({{"target", target},
                       {"kind", "vxo"},
                       {"serial", "VX" + std::to_string(10000000 + target)}});
    links.push_back({{"port", 0}, {"target", target}});
  }
  nlohmann::json discs = nlohmann::json::array();
  // User discs in test slots 0 and 2 (slots 543 and 343); 638 and 438 stay empty.
  for (int slot : {343, 543}) {
    char serial[16], barcode[16];
    std::snprintf(serial, sizeof serial, "%010d", slot);
    std::snprintf(barcode, sizeof barcode, "U%d", slot);
    discs.push_back(
        {{"slot", slot}, {"disc", {{"kind", "WO"}, {"serial", serial}, {"barcode", barcode}}}});
  }
  devices.push_back({{"target", 6}, {"kind", "h-library"}, {"slots", 638}, {"pickers", 2},
                     {"drives", links}, {"discs", discs}});
  const nlohmann::json lab = {
      {"ports", {{{"devices", devices}}}},
      {"bench", {{{"kind", "WO"}, {"serial", "0000000102"}, {"barcode", "VXT9A"}}}}};
  return lab.dump();
}

void BM_VxoLibFunTestProcess(benchmark::State& state) {
  bench::TimeVxoRuns(state, "vxo lib-funtest", [](const std::string& dir) {
    const std::string labFile = dir + "/lab.json";
    std::ofstream(labFile) << TwelveDriveLab();
    return std::vector<std::string>{"--lab",   labFile,        "--workdir", dir,         "--device",
                                    "0:6:0",   "--yes",        "lib-funtest", "--no-bp", "--cycle",
                                    "--cycles", "1",           "--minutes", "30"};
  });
}
BENCHMARK(BM_VxoLibFunTestProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

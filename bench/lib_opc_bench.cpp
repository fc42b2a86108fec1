// A whole `vxo lib-opc` process with basic performance runs over six VXO
// drives of a 638-slot H-series library (two pickers), in virtual time: its
// wall and CPU time and peak memory. The program is found as $VXO_CLI, else
// beside this benchmark or in the build's bin/.

#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "VxoProcess.h"

namespace {

constexpr int kDrives = 6;

std::string SixDriveLab() {
  nlohmann::json devices = nlohmann::json::array();
  nlohmann::json links = nlohmann::json::array();
  for (int t = 0; t < kDrives; ++t) {
    const int target = t < 6 ? t : t + 1;
    char serial[16];
    std::snprintf(serial, sizeof serial, "VX%08d", target);
    devices.push_back({{"target", target}, {"kind", "vxo"}, {"serial", serial}});
    links.push_back({{"port", 0}, {"target", target}});
  }
  devices.push_back({{"target", 6}, {"kind", "h-library"}, {"slots", 638}, {"pickers", 2},
                     {"drives", links}});
  return nlohmann::json{{"ports", {{{"devices", devices}}}},
                        {"bench",
                         {{{"kind", "CLEAN"}, {"barcode", "CLN00001"}},
                          {{"kind", "WO"}, {"serial", "0000000102"}, {"signatureBlock", 0}}}}}
      .dump();
}

void BM_VxoLibOpcProcess(benchmark::State& state) {
  bench::TimeVxoRuns(state, "vxo lib-opc", [](const std::string& dir) {
    const std::string labFile = dir + "/lab.json";
    std::ofstream(labFile) << SixDriveLab();
    return std::vector<std::string>{"--lab",    labFile, "--workdir", dir,   "--device",
                                    "0:6:0",    "--yes", "lib-opc",   "--drives", "1,2,3,4,5,6"};
  });
}
BENCHMARK(BM_VxoLibOpcProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

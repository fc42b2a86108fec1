// Whole `vxo fw-vxo` and `vxo fw-lib` processes on a simulated lab, in
// virtual time: a 109-file VXO set (3.5 MiB) to a drive without a disc (the
// 45 s install wait and the restart included), and a 1,365-block library
// image to an H-series library, both banks. Their wall and CPU time and peak
// memory. The program is found as $VXO_CLI, else beside this benchmark or in
// the build's bin/.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "VxoProcess.h"

namespace {

constexpr char kLab[] = R"({"ports": [{"devices": [
    {"target": 3, "kind": "vxo", "serial": "VX00000003"},
    {"target": 6, "kind": "h-library", "serial": "HL00000006"}]}]})";

std::string Image(const std::string& head, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + i / 4099);
  bytes.replace(0, head.size(), head);
  return bytes;
}

std::vector<std::string> Common(const std::string& dir, const char* device) {
  std::ofstream(dir + "/lab.json") << kLab;
  return {"--lab", dir + "/lab.json", "--workdir", dir + "/work", "--device", device};
}

void BM_FwVxoProcess(benchmark::State& state) {
  bench::TimeVxoRuns(state, "vxo fw-vxo", [](const std::string& dir) {
    const std::string image = Image("VXFWUC99", size_t{109} * 32768);
    for (int i = 1; i <= 109; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/fw.%03d", i);
      std::ofstream(dir + name, std::ios::binary) << image.substr((i - 1) * size_t{32768}, 32768);
    }
    std::vector<std::string> args = Common(dir, "0:3:0");
    args.insert(args.end(), {"fw-vxo", "--file", dir + "/fw.001"});
    return args;
  });
}
BENCHMARK(BM_FwVxoProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FwLibProcess(benchmark::State& state) {
  bench::TimeVxoRuns(state, "vxo fw-lib", [](const std::string& dir) {
    std::ofstream(dir + "/lib.mcf", std::ios::binary) << Image("LBFWH200", size_t{1365} * 258);
    std::vector<std::string> args = Common(dir, "0:6:0");
    args.insert(args.end(), {"fw-lib", "--file", dir + "/lib.mcf"});
    return args;
  });
}
BENCHMARK(BM_FwLibProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

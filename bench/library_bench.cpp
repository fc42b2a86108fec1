// The library map's cost: READ ELEMENT STATUS of a 638-slot library with
// volume tags through the executor and the simulated changer, decoded, per
// full map (the changer's modelled time is set to 0, so only the program's and
// the simulator's work is measured); and a whole `vxo lib-sort` process on a
// 638-slot library holding 319 discs in every other slot, in mixed order, in virtual time, with its
// wall and CPU time. The program is found as $VXO_CLI, else beside this
// benchmark or in the build's bin/.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "VxoProcess.h"
#include "commands/ChangerCommandSet.h"
#include "commands/ElementStatus.h"
#include "device/ScsiExecutor.h"
#include "device/Spti.h"
#include "platform/Clock.h"
#include "sim/Lab.h"

namespace {

constexpr uint16_t kSlots = 638;
constexpr uint32_t kBuffer = 65536;

// A 638-slot H-series library on port 0, target 6, holding `discs` labelled
// discs one every `stride` slots: VXO and MO discs alternate in runs of three,
// so a sort has work in every part of the library.
std::string LibraryLab(int discs, int stride, bool instant) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < discs; ++i) {
    const bool mo = (i / 3) % 2 == 1;
    char serial[16], barcode[16];
    std::snprintf(serial, sizeof serial, "%010d", i + 1);
    std::snprintf(barcode, sizeof barcode, "%s%05dA", mo ? "MO" : "VX", i + 1);
    list.push_back(
        {{"slot", i * stride + 1},
         {"disc", {{"kind", mo ? "MO" : "WO"}, {"serial", serial}, {"barcode", barcode}}}});
  }
  nlohmann::json lib = {{"target", 6},     {"kind", "h-library"}, {"modelCode", 110},
                        {"slots", kSlots}, {"pickers", 2},        {"iePorts", 12},
                        {"discs", list}};
  if (instant) {
    lib["timing"] = {{"commandOverheadUs", 0}};
    lib["powerOnAttention"] = false;
  }
  return nlohmann::json{{"ports", {{{"devices", {lib}}}}}}.dump();
}

class NullSink final : public device::MessageSink {
 public:
  void ShowMessage(const std::string&, const std::string&, bool) override {}
};

void BM_ReadElementMap638(benchmark::State& state) {
  platform::VirtualClock clock;
  sim::LabOptions options;
  options.labText = LibraryLab(kSlots, 1, true);
  options.labSource = "bench lab";
  sim::LabOpening opened = sim::Lab::Open(clock, options);
  if (!opened.lab) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  NullSink sink;
  device::Spti spti(opened.lab->Host(), sink);
  std::atomic<bool> useSpti{true};
  device::DeviceContext context{opened.lab->Host(), clock, sink, useSpti, spti, ""};
  commands::ChangerCommandSet changer(context);
  std::vector<uint8_t> buffer(kBuffer);
  uint8_t sense[64] = {};
  size_t descriptors = 0;
  for (auto _ : state) {
    uint32_t received = 0;
    const auto status = changer.ReadElementStatus(0, 6, 0, commands::kElementSlot, 0, kSlots, true,
                                                  kBuffer, buffer.data(), sense, &received);
    if (status != 0 && status != 18) {
      state.SkipWithError("READ ELEMENT STATUS failed");
      break;
    }
    const commands::ElementStatusPage page =
        commands::DecodeElementStatus(buffer.data(), received, true);
    descriptors = page.descriptors.size();
    benchmark::DoNotOptimize(page.descriptors.data());
  }
  state.counters["descriptors"] = static_cast<double>(descriptors);
}
BENCHMARK(BM_ReadElementMap638)->Unit(benchmark::kMicrosecond);

void BM_VxoLibSortProcess(benchmark::State& state) {
  bench::TimeVxoRuns(state, "vxo lib-sort", [](const std::string& dir) {
    const std::string labFile = dir + "/lab.json";
    std::ofstream(labFile) << LibraryLab(kSlots / 2, 2, false);
    return std::vector<std::string>{"--lab",    labFile, "--workdir", dir,
                                    "--device", "0:6:0", "--no",      "lib-sort"};
  });
}
BENCHMARK(BM_VxoLibSortProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// Cost of one command through ScsiExecutor::Execute on the SPTI and the ASPI
// paths, against a device that takes no modelled time, and a plain memcpy of
// the same bytes for comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/ScsiExecutor.h"
#include "device/Spti.h"
#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "sim/SimDevice.h"
#include "sim/SimHost.h"

namespace {

constexpr uint32_t kBlockSize = 8192;
constexpr uint32_t kReadBlocks = 80;
constexpr uint32_t kReadBytes = kBlockSize * kReadBlocks;  // 655,360

// A device that answers at once: READ(10) copies from its medium into the
// caller's buffer (the one copy of the path), everything else completes good.
class LeanDevice final : public sim::SimDevice {
 public:
  // The medium is kReadBytes bytes of 0x5A, so a READ(10) of up to 80 blocks copies real bytes. A
  // longer request copies only those bytes but still reports its full length as transferred.
  LeanDevice() : medium_(kReadBytes, 0x5A) {}
  platform::TargetInfo Identity() const override {
    return {0, 0, 0x07, "VXO", "LEAN DRIVE", "1.00", false, ""};
  }
  void Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
               platform::Clock&) override {
    // Only a data-in READ(10) (opcode 0x28) with a buffer copies anything. TEST UNIT READY comes
    // with a null buffer and simply completes.
    if (request.cdb[0] == 0x28 && request.direction == platform::DataDirection::In && request.data)
      std::memcpy(request.data, medium_.data(), std::min<size_t>(request.length, medium_.size()));
    result.transferred = request.length;
  }

 private:
  std::vector<uint8_t> medium_;
};

// Drops every message, so the executor's reports cost nothing in the timing.
class NullSink final : public device::MessageSink {
 public:
  void ShowMessage(const std::string&, const std::string&, bool) override {}
};

// With no executable directory it falls back to the bare name "WNASPI32"; otherwise it uses the
// library in the build's bin/.
std::string ManagerPath() {
  const std::string dir = platform::DynamicLibrary::ExecutableDir();
  return dir.empty() ? std::string("WNASPI32") : dir + "/../bin/libWNASPI32.so";
}

// Members are initialised in declaration order, and host{clock} needs clock first. The body then
// builds sptiObject, context and executor in that order, each using the one before; they are
// destroyed in reverse.
struct Rig {
  explicit Rig(bool spti) : useSpti(spti) {
    host.AddPort({});
    host.Attach(0, 1, std::make_shared<LeanDevice>());
    sptiObject = std::make_unique<device::Spti>(host, sink);
    context = std::make_unique<device::DeviceContext>(
        device::DeviceContext{host, clock, sink, useSpti, *sptiObject, ManagerPath()});
    executor = std::make_unique<device::ScsiExecutor>(*context);
  }
  // A row runs only if useSpti still holds the requested path and the executor reports InitStatus
  // 0.
  bool Usable(bool spti) const { return useSpti.load() == spti && executor->InitStatus() == 0; }

  platform::VirtualClock clock;
  sim::SimHost host{clock};
  NullSink sink;
  std::atomic<bool> useSpti;
  std::unique_ptr<device::Spti> sptiObject;
  std::unique_ptr<device::DeviceContext> context;
  std::unique_ptr<device::ScsiExecutor> executor;
};

void TestUnitReady(benchmark::State& state, bool spti) {
  Rig rig(spti);
  if (!rig.Usable(spti)) {
    state.SkipWithError("ASPI manager not loadable");
    return;
  }
  device::SenseBuffer sense{};
  for (auto _ : state) {
    // An all-zero six-byte CDB is TEST UNIT READY: no data and a length of 0.
    uint8_t cdb[12] = {};
    uint32_t length = 0;
    const device::StatusCode st =
        rig.executor->Execute(0, 1, 0, device::kDataIn, length, nullptr, 6, cdb, sense.data(), 10);
    benchmark::DoNotOptimize(st);
  }
  state.SetItemsProcessed(state.iterations());
}

void Read80Blocks(benchmark::State& state, bool spti) {
  Rig rig(spti);
  if (!rig.Usable(spti)) {
    state.SkipWithError("ASPI manager not loadable");
    return;
  }
  void* buffer = nullptr;
  // The buffer comes from the executor itself and is freed after the loop with the same size.
  if (rig.executor->AllocTransferBuffer(0, buffer, kReadBytes, false) != 0) {
    state.SkipWithError("no transfer buffer");
    return;
  }
  device::SenseBuffer sense{};
  for (auto _ : state) {
    // LBA 0 and a transfer length of 80 in byte 8 give 80 × 8192 = 655,360 bytes, which matches
    // `length`.
    uint8_t cdb[12] = {0x28, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(kReadBlocks), 0};
    uint32_t length = kReadBytes;
    const device::StatusCode st =
        rig.executor->Execute(0, 1, 0, device::kDataIn, length, buffer, 10, cdb, sense.data(), 60);
    benchmark::DoNotOptimize(st);
    // Makes the bytes copied into the buffer count as used, so the read cannot be optimised away.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadBytes);
  rig.executor->FreeTransferBuffer(buffer, kReadBytes);
}

// A single memcpy of the same 655,360 bytes, the floor against which Read80Blocks' one copy plus
// the executor's overhead is set.
void Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(kReadBytes, 0x5A);
  std::vector<uint8_t> to(kReadBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kReadBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadBytes);
}

// Real time: on the ASPI path the command runs on the manager's worker thread.
BENCHMARK_CAPTURE(TestUnitReady, spti, true)->UseRealTime();
BENCHMARK_CAPTURE(TestUnitReady, aspi, false)->UseRealTime();
BENCHMARK_CAPTURE(Read80Blocks, spti, true)->UseRealTime();
BENCHMARK_CAPTURE(Read80Blocks, aspi, false)->UseRealTime();
BENCHMARK(Memcpy)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

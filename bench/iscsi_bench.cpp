// Cost of one command over iSCSI: TEST UNIT READY and a 64 KiB READ(10)
// through ScsiExecutor on the iSCSI host, the same calls made on the iSCSI
// library directly (the round trip itself), and through the executor on the
// simulator (our layers alone). The target is a running tgtd whose disk is
// LUN 1 of the first target, named by VXO_BENCH_PORTAL ("127.0.0.1:PORT"; see
// docs/iscsi.md for the recipe); without it the iSCSI cases are skipped.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/ScsiExecutor.h"
#include "device/Spti.h"
#include "platform/Clock.h"
#include "sim/SimDevice.h"
#include "sim/SimHost.h"

#if defined(VXO_HAVE_ISCSI)
extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

#include "platform/IscsiHost.h"
#endif

namespace {

constexpr uint32_t kReadBytes = 64 * 1024;
constexpr uint32_t kBlockBytes = 8192;
constexpr uint8_t kLun = 1;
constexpr const char* kTargetIqn = "iqn.2026-12.test.vxo:lab";

class NullSink final : public device::MessageSink {
 public:
  void ShowMessage(const std::string&, const std::string&, bool) override {}
};

// An answering device for the simulator's rows: READ(10) copies its bytes.
class LeanDisk final : public sim::SimDevice {
 public:
  LeanDisk() : medium_(kReadBytes, 0x5A) {}
  platform::TargetInfo Identity() const override {
    return {0, 0, 0x00, "VXO", "LEAN DISK", "1.00", false, ""};
  }
  void Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
               platform::Clock&) override {
    if (request.cdb[0] == 0x28 && request.data)
      std::memcpy(request.data, medium_.data(), std::min<size_t>(request.length, medium_.size()));
    result.transferred = request.length;
  }

 private:
  std::vector<uint8_t> medium_;
};

// The executor (SPTI path) over a host.
struct Path {
  Path(platform::ScsiHost& host, platform::Clock& clock) : spti(host, sink) {
    context = std::make_unique<device::DeviceContext>(
        device::DeviceContext{host, clock, sink, useSpti, spti, std::string()});
    executor = std::make_unique<device::ScsiExecutor>(*context);
  }
  device::StatusCode Run(uint8_t target, uint8_t lun, uint8_t direction, uint32_t length,
                         void* data, std::vector<uint8_t> cdb) {
    device::SenseBuffer sense{};
    return executor->Execute(0, target, lun, direction, length, data,
                             static_cast<uint8_t>(cdb.size()), cdb.data(), sense.data(), 10);
  }
  NullSink sink;
  std::atomic<bool> useSpti{true};
  device::Spti spti;
  std::unique_ptr<device::DeviceContext> context;
  std::unique_ptr<device::ScsiExecutor> executor;
};

const std::vector<uint8_t> kTur = {0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kRead64k = {
    0x28, 0, 0, 0, 0, 0, 0, (kReadBytes / kBlockBytes) >> 8, (kReadBytes / kBlockBytes) & 0xFF, 0};

void Loop(benchmark::State& state, Path& path, uint8_t target, uint8_t lun, bool read) {
  std::vector<uint8_t> buffer(kReadBytes);
  // A new session starts with a unit attention; the first command takes it.
  path.Run(target, lun, 0, 0, nullptr, kTur);
  for (auto _ : state) {
    const device::StatusCode st =
        read ? path.Run(target, lun, device::kDataIn, kReadBytes, buffer.data(), kRead64k)
             : path.Run(target, lun, 0, 0, nullptr, kTur);
    if (st != 0) {
      state.SkipWithError(("status " + std::to_string(st)).c_str());
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void Simulator(benchmark::State& state, bool read) {
  platform::VirtualClock clock;
  sim::SimHost host{clock};
  host.AddPort({});
  host.Attach(0, 1, std::make_shared<LeanDisk>());
  Path path(host, clock);
  Loop(state, path, 1, 0, read);
}

#if defined(VXO_HAVE_ISCSI)
const char* Portal() {
  return std::getenv("VXO_BENCH_PORTAL");
}

void ThroughHost(benchmark::State& state, bool read) {
  if (!Portal()) {
    state.SkipWithError("VXO_BENCH_PORTAL is not set");
    return;
  }
  platform::IscsiSettings settings;
  std::string error;
  platform::IscsiPortal portal;
  if (!platform::ParsePortalUrl(std::string("iscsi://") + Portal(), portal, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  settings.portals.push_back(portal);
  platform::RealClock clock;
  platform::IscsiHost host(clock, settings);
  Path path(host, clock);
  Loop(state, path, 0, kLun, read);
}

void Direct(benchmark::State& state, bool read) {
  if (!Portal()) {
    state.SkipWithError("VXO_BENCH_PORTAL is not set");
    return;
  }
  iscsi_context* iscsi = iscsi_create_context("iqn.2026-12.test.vxo:bench");
  iscsi_set_targetname(iscsi, kTargetIqn);
  iscsi_set_session_type(iscsi, ISCSI_SESSION_NORMAL);
  if (iscsi_full_connect_sync(iscsi, Portal(), kLun) != 0) {
    state.SkipWithError(iscsi_get_error(iscsi));
    iscsi_destroy_context(iscsi);
    return;
  }
  // The library at its leanest: a prepared task reading into our own buffer,
  // as the host does.
  std::vector<uint8_t> buffer(kReadBytes);
  for (auto _ : state) {
    unsigned char cdb[10] = {};
    const std::vector<uint8_t>& command = read ? kRead64k : kTur;
    std::copy(command.begin(), command.end(), cdb);
    scsi_task* task = scsi_create_task(static_cast<int>(command.size()), cdb,
                                       read ? SCSI_XFER_READ : SCSI_XFER_NONE,
                                       read ? static_cast<int>(kReadBytes) : 0);
    if (task && read) scsi_task_add_data_in_buffer(task, kReadBytes, buffer.data());
    const bool good = task && iscsi_scsi_command_sync(iscsi, kLun, task, nullptr) &&
                      task->status == SCSI_STATUS_GOOD;
    if (task) scsi_free_scsi_task(task);
    benchmark::ClobberMemory();
    if (!good) {
      state.SkipWithError(iscsi_get_error(iscsi));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  iscsi_logout_sync(iscsi);
  iscsi_destroy_context(iscsi);
}

BENCHMARK_CAPTURE(ThroughHost, tur, false)->UseRealTime();
BENCHMARK_CAPTURE(Direct, tur, false)->UseRealTime();
BENCHMARK_CAPTURE(ThroughHost, read64k, true)->UseRealTime();
BENCHMARK_CAPTURE(Direct, read64k, true)->UseRealTime();
#endif

BENCHMARK_CAPTURE(Simulator, tur, false)->UseRealTime();
BENCHMARK_CAPTURE(Simulator, read64k, true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

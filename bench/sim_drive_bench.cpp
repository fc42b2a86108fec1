// Throughput of the simulated VXO drive through the executor (WRITE AND VERIFY
// and READ(10) of 80 blocks, next to memcpy of the same bytes), and the memory
// a disc holds after a basic performance write of 64,000 test blocks.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "commands/DriveCommandSet.h"
#include "commands/TestPattern.h"
#include "device/ScsiExecutor.h"
#include "device/Spti.h"
#include "platform/BigEndian.h"
#include "platform/Clock.h"
#include "sim/Disc.h"
#include "sim/SimHost.h"
#include "sim/VxoDrive.h"

namespace {

// Each transfer moves kBlocks blocks of kBlock bytes: 80 × 8,192 = 655,360 bytes, the count given
// to SetBytesProcessed.
constexpr uint32_t kBlock = 8192;
constexpr uint32_t kBlocks = 80;

// Drops every device-layer message, so a drive error shows only as a nonzero return.
class SilentSink final : public device::MessageSink {
 public:
  void ShowMessage(const std::string&, const std::string&, bool) override {}
};

// Members are built in declaration order, so clock exists before host takes it; spti, context and
// drive are made in the constructor body because each needs members declared before it.
struct Bench {
  platform::VirtualClock clock;
  sim::SimHost host{clock};
  SilentSink messages;
  // The context holds this flag; starting it true sends the commands through the Spti object.
  std::atomic<bool> useSpti{true};
  std::shared_ptr<sim::VxoDrive> vxo = std::make_shared<sim::VxoDrive>();
  std::unique_ptr<device::Spti> spti;
  std::unique_ptr<device::DeviceContext> context;
  std::unique_ptr<commands::DriveCommandSet> drive;
  device::SenseBuffer sense{};

  explicit Bench(sim::DiscKind kind) {
    host.AddPort(sim::SimPort{});
    // The drive sits on port 0, target 3, which is why every command below uses 0, 3, 0.
    host.Attach(0, 3, vxo);
    spti = std::make_unique<device::Spti>(host, messages);
    context = std::make_unique<device::DeviceContext>(
        device::DeviceContext{host, clock, messages, useSpti, *spti, "bench-no-such-aspi-library"});
    drive = std::make_unique<commands::DriveCommandSet>(*context);
    std::string error;
    // The InsertDisc error text is not checked.
    vxo->InsertDisc(std::make_shared<sim::Disc>(kind), error);
    // Polls TEST UNIT READY up to 20 times, sleeping 1,000 ms on the virtual clock between tries;
    // if the drive is still not ready, the benchmark goes on anyway.
    for (int i = 0; i < 20 && drive->TestUnitReady(0, 3, 0, sense.data()) != 0; ++i)
      clock.sleepMs(1000);
  }
};

// Test blocks as the write sub-test builds them: pattern block, 24-byte header.
std::vector<uint8_t> TestBlocks(uint32_t lba, uint32_t bandStart, uint8_t band) {
  std::vector<uint8_t> buf(size_t{kBlocks} * kBlock);
  const uint8_t* pattern = commands::TestPattern::CachedPattern8K();
  for (uint32_t j = 0; j < kBlocks; ++j) {
    uint8_t* b = &buf[size_t{j} * kBlock];
    // Each block starts as the cached 8K pattern, and bytes 0 to 23 are then overwritten, except
    // byte 11, which keeps its pattern byte.
    std::memcpy(b, pattern, kBlock);
    std::memcpy(b, "TEST", 4);
    // Only 24 bits are kept, so LBA 0x1000005 is stored as 0x000005.
    platform::putU24(b + 4, (lba + j) & 0xFFFFFF);
    platform::putU24(b + 7, bandStart & 0xFFFFFF);
    b[10] = band;
    platform::putU16(b + 12, 1);
    std::memcpy(b + 14, "VX00000001", 10);
  }
  return buf;
}

void BM_WriteAndVerify80(benchmark::State& state) {
  Bench b(sim::DiscKind::Rewritable);
  // The buffer is built once, outside the timed loop, so every iteration sends the same block
  // headers.
  std::vector<uint8_t> buf = TestBlocks(0, 0, 0);
  uint32_t lba = 0;
  for (auto _ : state) {
    if (b.drive->WriteAndVerify(0, 3, 0, lba, kBlocks, buf.data(), b.sense.data()) != 0)
      state.SkipWithError("write failed");
    // Wraps after 800 transfers (64,000 / 80): the transfer at 63,920 is followed by one at 0.
    lba = (lba + kBlocks) % 64000;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlocks * kBlock);
}

void BM_Read80(benchmark::State& state) {
  Bench b(sim::DiscKind::Rewritable);
  // Writes all 64,000 blocks before the timed loop so that each read finds written blocks; the
  // status of these writes is not checked.
  for (uint32_t lba = 0; lba < 64000; lba += kBlocks) {
    std::vector<uint8_t> buf = TestBlocks(lba, 0, 0);
    b.drive->WriteAndVerify(0, 3, 0, lba, kBlocks, buf.data(), b.sense.data());
  }
  std::vector<uint8_t> buf(size_t{kBlocks} * kBlock);
  uint32_t lba = 0;
  for (auto _ : state) {
    if (b.drive->Read10(0, 3, 0, false, lba, kBlocks, buf.data(), b.sense.data()) != 0)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf.data());
    lba = (lba + kBlocks) % 64000;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlocks * kBlock);
}

void BM_Memcpy80(benchmark::State& state) {
  std::vector<uint8_t> from = TestBlocks(0, 0, 0);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    // ClobberMemory makes the compiler treat the copy as written to memory, so the memcpy is not
    // dropped from the loop.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlocks * kBlock);
}

// A basic performance write: 50 bands of 1,280 test blocks in transfers of 80.
void BM_DiscMemoryAfter64000TestBlocks(benchmark::State& state) {
  double perBlock = 0;
  for (auto _ : state) {
    // A fresh write-once disc for each iteration; with Iterations(1) below, there is exactly one.
    Bench b(sim::DiscKind::WriteOnce);
    // Subtracting the disc's memory before the writes leaves only what the written blocks cost.
    const size_t before = b.vxo->CurrentDisc()->MemoryBytes();
    // Spreads the 50 band starts evenly below the last LBA; if kVxoLastLba were 1,000,010, spacing
    // would be 20,000 and the last band would start at 980,000.
    const uint32_t spacing = (sim::Disc::kVxoLastLba - 10) / 50;
    for (uint32_t band = 0; band < 50; ++band) {
      const uint32_t start = band * spacing;
      // 1,280 / 80 = 16 transfers per band, and 50 bands × 1,280 blocks gives the 64,000 blocks
      // divided by below.
      for (uint32_t i = 0; i < 1280; i += kBlocks) {
        // Each block's header carries its own LBA and its band's start; the band number 0 to 49
        // fits in the byte.
        std::vector<uint8_t> buf = TestBlocks(start + i, start, static_cast<uint8_t>(band));
        if (b.drive->WriteAndVerify(0, 3, 0, start + i, kBlocks, buf.data(), b.sense.data()) != 0)
          state.SkipWithError("write failed");
      }
    }
    perBlock = double(b.vxo->CurrentDisc()->MemoryBytes() - before) / 64000.0;
  }
  state.counters["bytes_per_block"] = perBlock;
}

BENCHMARK(BM_WriteAndVerify80);
BENCHMARK(BM_Read80);
BENCHMARK(BM_Memcpy80);
BENCHMARK(BM_DiscMemoryAfter64000TestBlocks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

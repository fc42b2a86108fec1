#pragma once
// A simulated port with a VXO drive at target 3 and an MO drive at target 4,
// reached through the real executors of the command sets on the SPTI path,
// on a virtual clock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/CommandHelpers.h"
#include "commands/DriveCommandSet.h"
#include "commands/MoCommandSet.h"
#include "commands/TestPattern.h"
#include "platform/BigEndian.h"
#include "device/ScsiExecutor.h"
#include "device/Spti.h"
#include "platform/Clock.h"
#include "sim/Disc.h"
#include "sim/MoDrive.h"
#include "sim/SimHost.h"
#include "sim/VxoDrive.h"

namespace sim::testing {

class SilentSink final : public device::MessageSink {
 public:
  void ShowMessage(const std::string&, const std::string&, bool) override {}
};

struct DriveBench {
  static constexpr uint8_t kHa = 0;
  static constexpr uint8_t kVxo = 3;
  static constexpr uint8_t kMo = 4;

  platform::VirtualClock clock;
  SimHost host{clock};
  SilentSink messages;
  std::atomic<bool> useSpti{true};
  std::shared_ptr<VxoDrive> vxo = std::make_shared<VxoDrive>();
  std::shared_ptr<MoDrive> mo = std::make_shared<MoDrive>();
  std::unique_ptr<device::Spti> spti;
  std::unique_ptr<device::DeviceContext> context;
  std::unique_ptr<commands::DriveCommandSet> drive;
  std::unique_ptr<commands::MoCommandSet> moSet;
  device::SenseBuffer sense{};

  DriveBench() {
    const uint8_t port = host.AddPort(SimPort{});
    host.Attach(port, kVxo, vxo);
    host.Attach(port, kMo, mo);
    spti = std::make_unique<device::Spti>(host, messages);
    // No ASPI manager by that name: the executors use SPTI.
    context = std::make_unique<device::DeviceContext>(device::DeviceContext{
        host, clock, messages, useSpti, *spti, "vxo-test-no-such-aspi-library"});
    drive = std::make_unique<commands::DriveCommandSet>(*context);
    moSet = std::make_unique<commands::MoCommandSet>(*context);
  }

  // Puts a disc into the VXO drive and lets it come ready (the attention and
  // the load time are used up).
  std::shared_ptr<Disc> LoadVxo(std::shared_ptr<Disc> disc) {
    std::string error;
    vxo->InsertDisc(disc, error);
    Settle(kVxo);
    return disc;
  }
  std::shared_ptr<Disc> LoadMo(std::shared_ptr<Disc> disc) {
    std::string error;
    mo->InsertDisc(disc, error);
    Settle(kMo);
    return disc;
  }
  void Settle(uint8_t target) {
    for (int i = 0; i < 100; ++i) {
      if (Tur(target) == 0) return;
      clock.sleepMs(500);
    }
  }
  device::StatusCode Tur(uint8_t target = kVxo) {
    return target == kMo ? moSet->TestUnitReady(kHa, target, 0, sense.data())
                         : drive->TestUnitReady(kHa, target, 0, sense.data());
  }
  uint8_t Key() const { return sense[2] & 0x0F; }
  uint8_t Asc() const { return sense[12]; }
  uint8_t Ascq() const { return sense[13]; }
  uint32_t Info() const {
    return (uint32_t{sense[3]} << 24) | (uint32_t{sense[4]} << 16) | (uint32_t{sense[5]} << 8) |
           sense[6];
  }
  // Milliseconds the clock moved while f ran.
  template <typename F>
  uint64_t Elapsed(F f) {
    const uint64_t start = clock.monotonicMs();
    f();
    return clock.monotonicMs() - start;
  }
};

// A VXO test block as the write sub-test lays it out: header + pattern.
inline std::vector<uint8_t> TestBlock(uint32_t lba, uint32_t bandStart, uint8_t band,
                                      uint16_t useCount, const std::string& serial,
                                      uint32_t blockSize = 8192) {
  const uint8_t* pattern = commands::TestPattern::CachedPattern8K();
  std::vector<uint8_t> b(pattern, pattern + blockSize);
  b[0] = 'T', b[1] = 'E', b[2] = 'S', b[3] = 'T';
  platform::putU24(&b[4], lba & 0xFFFFFF);
  platform::putU24(&b[7], bandStart & 0xFFFFFF);
  b[10] = band;
  platform::putU16(&b[12], useCount);
  for (size_t i = 0; i < 10; ++i) b[14 + i] = i < serial.size() ? uint8_t(serial[i]) : 0;
  return b;
}

}  // namespace sim::testing

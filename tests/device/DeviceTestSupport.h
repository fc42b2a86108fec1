#pragma once
// A small simulated bench for the device layer: one port with a scripted
// device at target 1, the virtual clock, recorded message boxes and a device
// context.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "device/ScsiExecutor.h"
#include "device/Spti.h"
#include "device/Types.h"
#include "platform/Clock.h"
#include "sim/ScriptedDevice.h"
#include "sim/SimHost.h"

namespace devtest {

struct Box {
  std::string text;
  std::string caption;
  bool topmost = false;
};

class RecordingSink final : public device::MessageSink {
 public:
  void ShowMessage(const std::string& text, const std::string& caption, bool topmost) override {
    boxes.push_back({text, caption, topmost});
  }
  std::vector<Box> boxes;
};

struct Bench {
  explicit Bench(bool useSptiAtStart = true, platform::PortLimits limits = {0x100000, 0})
      : useSpti(useSptiAtStart) {
    sim::SimPort port;
    port.driver = "simport";
    port.initiatorId = 7;
    port.limits = limits;
    host.AddPort(std::move(port));
    device = std::make_shared<sim::ScriptedDevice>(platform::TargetInfo{
        0, 0, 0x05, "VXO", "OPTICAL DRIVE", "1.00", false, ""});
    host.Attach(0, 1, device);
    spti = std::make_unique<device::Spti>(host, sink);
    context = std::make_unique<device::DeviceContext>(
        device::DeviceContext{host, clock, sink, useSpti, *spti, "/nonexistent/libWNASPI32.so"});
  }

  platform::VirtualClock clock;
  sim::SimHost host{clock};
  RecordingSink sink;
  std::atomic<bool> useSpti;
  std::shared_ptr<sim::ScriptedDevice> device;
  std::unique_ptr<device::Spti> spti;
  std::unique_ptr<device::DeviceContext> context;
};

// A caller's sense buffer with guard bytes on both sides: nothing may touch
// them.
struct GuardedSense {
  static constexpr uint8_t kGuard = 0xA5;
  GuardedSense() { bytes.fill(kGuard); }
  uint8_t* data() { return bytes.data() + 16; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < 16; ++i)
      if (bytes[i] != kGuard || bytes[16 + device::kSenseBufferSize + i] != kGuard) return false;
    return true;
  }
  std::array<uint8_t, device::kSenseBufferSize + 32> bytes;
};

// Fixed-format sense data: response code 70h, the key, ASC and ASCQ, and the
// additional length in byte 7.
inline std::vector<uint8_t> FixedSense(uint8_t key, uint8_t asc, uint8_t ascq,
                                       uint8_t additional = 10) {
  std::vector<uint8_t> s(size_t{additional} + 8, 0);
  s[0] = 0x70;
  s[2] = key;
  s[7] = additional;
  if (s.size() > 13) {
    s[12] = asc;
    s[13] = ascq;
  }
  return s;
}

// Builds a scripted reply field by field.
struct Reply {
  Reply& Status(uint8_t v) { r.scsiStatus = v; return *this; }
  Reply& Sense(std::vector<uint8_t> v) { r.sense = std::move(v); return *this; }
  Reply& Data(std::vector<uint8_t> v) { r.data = std::move(v); return *this; }
  Reply& Transferred(uint32_t v) { r.transferred = v; return *this; }
  Reply& OpenErrno(int v) { r.openErrno = v; return *this; }
  Reply& IoctlErrno(int v) { r.ioctlErrno = v; return *this; }
  Reply& Host(uint16_t v) { r.hostStatus = v; return *this; }
  Reply& Driver(uint16_t v) { r.driverStatus = v; return *this; }
  Reply& DelayMs(uint64_t v) { r.delayMs = v; return *this; }
  Reply& CloseFailed() { r.closeFailed = true; return *this; }
  operator sim::ScriptedReply() const { return r; }
  sim::ScriptedReply r;
};

}  // namespace devtest

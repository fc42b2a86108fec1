#pragma once
// A simulated port with one scripted device at target 3, reached through the
// real executors of the three command sets on the SPTI path (or, when asked,
// through the ASPI manager library).

#include <atomic>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/ChangerCommandSet.h"
#include "commands/DriveCommandSet.h"
#include "commands/MoCommandSet.h"
#include "device/ScsiExecutor.h"
#include "device/Spti.h"
#include "platform/Clock.h"
#include "sim/ScriptedDevice.h"
#include "sim/SimHost.h"

namespace commands::testing {

class SilentSink final : public device::MessageSink {
 public:
  void ShowMessage(const std::string&, const std::string&, bool) override {}
};

// "12 01 80" -> {0x12, 0x01, 0x80}: pairs of hex digits, blanks ignored (so
// adjacent string literals may be joined without a separator).
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline std::vector<uint8_t> Text(const std::string& s) {
  return {s.begin(), s.end()};
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct CommandBench {
  static constexpr uint8_t kHa = 0;
  static constexpr uint8_t kTarget = 3;
  static constexpr uint8_t kLun = 0;

  platform::VirtualClock clock;
  sim::SimHost host{clock};
  SilentSink messages;
  std::atomic<bool> useSpti;
  std::shared_ptr<sim::ScriptedDevice> device = std::make_shared<sim::ScriptedDevice>();
  std::unique_ptr<device::Spti> spti;
  std::unique_ptr<device::DeviceContext> context;
  std::unique_ptr<DriveCommandSet> drive;
  std::unique_ptr<ChangerCommandSet> changer;
  std::unique_ptr<MoCommandSet> mo;
  device::SenseBuffer sense{};

  // aspiLibrary: the ASPI manager library to run the command sets through;
  // empty for the SPTI transport.
  explicit CommandBench(const char* aspiLibrary = "") : useSpti(*aspiLibrary == 0) {
    // Unscripted commands complete in full: data-in commands get zeros.
    sim::ScriptedReply full;
    full.data.assign(0x20000, 0);
    device->SetDefault(full);
    const uint8_t port = host.AddPort(sim::SimPort{});
    host.Attach(port, kTarget, device);
    spti = std::make_unique<device::Spti>(host, messages);
    // SPTI: no ASPI manager is even looked for.
    context = std::make_unique<device::DeviceContext>(
        device::DeviceContext{host, clock, messages, useSpti, *spti, aspiLibrary});
    drive = std::make_unique<DriveCommandSet>(*context);
    changer = std::make_unique<ChangerCommandSet>(*context);
    mo = std::make_unique<MoCommandSet>(*context);
  }

  // Queues a good reply carrying data (a data-in command gets these bytes).
  void Reply(std::vector<uint8_t> data) {
    sim::ScriptedReply r;
    r.data = std::move(data);
    device->Queue(std::move(r));
  }
  // Queues CHECK CONDITION with fixed-format sense data.
  void ReplyCheck(uint8_t key, uint8_t asc = 0, uint8_t ascq = 0) {
    sim::ScriptedReply r;
    r.scsiStatus = 0x02;
    r.sense = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
    r.data = {0x00};  // a non-empty source for the device's copy; nothing is moved
    r.transferred = 0;
    device->Queue(std::move(r));
  }
  std::vector<sim::RecordedCommand> Commands() const { return device->Commands(); }
};

}  // namespace commands::testing

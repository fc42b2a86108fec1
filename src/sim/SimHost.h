#pragma once
// The simulated pass-through service: ports with devices on target ids.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ScsiHost.h"
#include "sim/HostFaults.h"
#include "sim/SimDevice.h"

namespace sim {

struct SimPort {
  std::string driver = "SIMPORT";
  uint8_t initiatorId = 7;
  platform::PortLimits limits{0x100000, 0};
  std::map<uint8_t, std::shared_ptr<SimDevice>> devices;  // by target id (LUN 0)
};

class SimHost final : public platform::ScsiHost {
 public:
  explicit SimHost(platform::Clock& clock) : clock_(clock) {}

  // Adds a port; returns its host adapter number.
  uint8_t AddPort(SimPort port);
  void Attach(uint8_t port, uint8_t target, std::shared_ptr<SimDevice> device);
  // The device disappears: later commands fail as on a removed device.
  void Detach(uint8_t port, uint8_t target);
  std::shared_ptr<SimDevice> DeviceAt(uint8_t port, uint8_t target) const;
  size_t PortCount() const;
  // Number of rescans asked for, per port.
  int Rescans(uint8_t port) const;
  platform::Clock& clock() { return clock_; }
  // Faults staged on the bus (see HostFaults.h), counted from when added.
  void AddFault(const HostFault& fault);
  // What takes a drive's disc out (the lab's hands onto the bench), for the
  // RemoveDisc fault.
  void OnRemoveDisc(std::function<void(uint8_t port, uint8_t target)> remove);

  std::vector<platform::PortInfo> ports() override;
  platform::ScsiResult execute(const platform::ScsiRequest& request) override;
  std::optional<platform::PortLimits> limits(uint8_t port) override;
  int rescan(uint8_t port) override;

 private:
  platform::Clock& clock_;
  mutable std::recursive_mutex mutex_;
  std::vector<SimPort> ports_;
  std::map<uint8_t, int> rescans_;
  struct StagedFault {
    HostFault fault;
    int seen = 0;
    int left = 0;
  };
  std::vector<StagedFault> faults_;
  std::function<void(uint8_t, uint8_t)> removeDisc_;
  // The staged fault the command meets, if any (counts it).
  std::optional<HostFault> TakeFault(const platform::ScsiRequest& request);
};

}  // namespace sim

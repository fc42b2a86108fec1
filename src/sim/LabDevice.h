#pragma once
// A device of a simulated lab: a SimDevice that can be built from its lab
// description and whose state (discs, counters, firmware, settings) can be
// saved and restored between program runs.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Clock.h"
#include "sim/SimDevice.h"

namespace sim {

class LabDevice : public SimDevice {
 public:
  // The lab file's name for the kind of device ("vxo", "mo", ...).
  virtual std::string Kind() const = 0;
  virtual nlohmann::json SaveState() const = 0;
  // Restores a saved state. On a bad state returns false and sets error to a
  // message naming the place; the device keeps its current state.
  virtual bool LoadState(const nlohmann::json& state, std::string& error) = 0;
  // The devices of the lab this one holds as its own parts (a library's
  // drives), by port and target; a device is part of one other at most.
  virtual std::vector<std::pair<uint8_t, uint8_t>> Parts() const { return {}; }
};

// Builds a device from its lab description. `where` names the place in the lab
// file (e.g. "ports[0].devices[1]") for messages; an unknown key or a bad value
// gives nullptr and a message that starts with `where`.
using LabDeviceFactory = std::function<std::shared_ptr<LabDevice>(
    const nlohmann::json& description, const std::string& where, std::string& error)>;

}  // namespace sim

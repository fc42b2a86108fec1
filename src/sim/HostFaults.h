#pragma once
// Faults staged on the simulated bus for any device, whatever its kind: the
// n-th command of an opcode sent to an address gets a CHECK CONDITION, BUSY,
// no answer, a short data-in phase, or the device goes away or loses its
// disc just before it. The lab file's top-level "faults" key stages them
// (docs/lab-format.md).

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

enum class HostFaultReply : uint8_t {
  Check,       // CHECK CONDITION with the given sense; the device does nothing
  Busy,        // status 08h; the device does nothing
  NoAnswer,    // selection time-out; the device does nothing
  Short,       // the device answers, its data-in phase cut to `bytes`
  Vanish,      // the device is gone from the bus from this command on
  RemoveDisc,  // the disc of the drive goes to the bench, then the command runs
};

struct HostFault {
  uint8_t port = 0;
  uint8_t target = 0;
  int opcode = -1;     // -1: any command
  int occurrence = 1;  // from the n-th matching command on
  int times = 1;       // how many commands in all (-1: every one)
  HostFaultReply reply = HostFaultReply::Check;
  uint8_t key = 0, asc = 0, ascq = 0;
  uint32_t bytes = 0;  // Short: the data-in bytes that move
};

// Reads the lab file's "faults" object ({"commands": [...]}); false with
// "<where>...: <what>".
bool ReadHostFaults(const nlohmann::json& j, const std::string& where,
                    std::vector<HostFault>& out, std::string& error);

// The reply's name in a lab file ("check", "busy", "noAnswer", "short",
// "vanish", "removeDisc").
const char* HostFaultReplyName(HostFaultReply reply);

}  // namespace sim

// Targets for the simulated devices' command handlers: any command block
// with any data-out, sent to any device of the built-in lab (VXO and MO
// drives, the H-series and Hv-series libraries and their drives). The lab is
// opened afresh for every input, so an input replays the same way.
//
// Input: a list of commands, each
//   byte 0    the device (index into the lab's devices, modulo their count)
//   byte 1    bits 0-3 the command block length - 1 (1..16 bytes), bits 4-5
//             the direction (0 none, 1 in, 2 out, 3 in)
//   bytes 2-3 the transfer length (big-endian, at most 65,535)
//   then      the command block, then for data-out the bytes sent (as many as
//             the input still holds, up to the transfer length; the rest are 0)

#include <algorithm>
#include <vector>

#include "../FuzzTargets.h"
#include "platform/Clock.h"
#include "sim/BuiltinLab.h"
#include "sim/Lab.h"

namespace fuzz {
namespace {

constexpr size_t kMaxCommands = 64;

void Commands(const uint8_t* data, size_t size) {
  platform::VirtualClock clock;
  std::unique_ptr<sim::Lab> lab = sim::OpenBuiltinLab(clock);
  if (!lab) std::abort();
  std::vector<std::pair<uint8_t, uint8_t>> devices;
  for (const auto& [where, device] : lab->Devices()) devices.push_back(where);

  std::vector<uint8_t> buffer;
  size_t p = 0;
  for (size_t n = 0; n < kMaxCommands && p + 4 <= size; ++n) {
    platform::ScsiRequest request;
    const auto [port, target] = devices[data[p] % devices.size()];
    request.port = port;
    request.target = target;
    request.cdbLength = static_cast<uint8_t>((data[p + 1] & 0x0F) + 1);
    const uint8_t direction = (data[p + 1] >> 4) & 3;
    request.direction = direction == 0   ? platform::DataDirection::None
                        : direction == 2 ? platform::DataDirection::Out
                                         : platform::DataDirection::In;
    request.length = request.direction == platform::DataDirection::None
                         ? 0
                         : static_cast<uint32_t>((data[p + 2] << 8) | data[p + 3]);
    p += 4;
    const size_t cdb = std::min<size_t>(request.cdbLength, size - p);
    std::copy_n(data + p, cdb, request.cdb.begin());
    p += cdb;
    buffer.assign(request.length, 0);
    if (request.direction == platform::DataDirection::Out) {
      const size_t sent = std::min<size_t>(request.length, size - p);
      std::copy_n(data + p, sent, buffer.begin());
      p += sent;
    }
    request.data = buffer.empty() ? nullptr : buffer.data();
    const platform::ScsiResult result = lab->Host().execute(request);
    if (result.transferred > request.length || result.senseLength > result.sense.size())
      std::abort();
  }
}

}  // namespace

const std::vector<Target>& SimTargets() {
  static const std::vector<Target> targets = {{"sim_commands", Commands}};
  return targets;
}

}  // namespace fuzz

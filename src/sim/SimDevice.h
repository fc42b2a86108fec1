#pragma once
// A simulated device on a target id of a simulated port.

#include <cstdint>

#include "platform/Clock.h"
#include "platform/ScsiHost.h"

namespace sim {

class SimDevice {
 public:
  virtual ~SimDevice() = default;

  // Inquiry strings and class-driver claim as the port reports them.
  virtual platform::TargetInfo Identity() const = 0;
  // Executes one command block: reads or fills request.data, sets the target
  // status, sense bytes and transferred count in result, and charges its
  // modelled duration to the clock.
  virtual void Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
                       platform::Clock& clock) = 0;
};

// Completes result as CHECK CONDITION with fixed-format sense data
// (response code 70h, 18 bytes) carrying key, ASC and ASCQ.
void SetCheckCondition(platform::ScsiResult& result, uint8_t key, uint8_t asc, uint8_t ascq);

}  // namespace sim

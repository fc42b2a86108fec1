#include "commands/CommandBlock.h"

namespace commands {

device::StatusCode CommandSet::Send(uint8_t hostAdapter, uint8_t target, uint8_t lun, Cdb cdb,
                                    Transfer transfer, int32_t timeout, uint8_t* sense,
                                    uint32_t* received) {
  if (transfer.length != 0 && transfer.direction != device::kNoData && !transfer.data)
    return Refused(received);
  // Execute hands back the bytes the device moved in the length, on both
  // transports.
  uint32_t length = transfer.length;
  const device::StatusCode status =
      executor_.Execute(hostAdapter, target, lun, transfer.direction, length, transfer.data,
                        cdb.length(), cdb.data(), sense, timeout);
  if (received) *received = length;
  return status;
}

}  // namespace commands

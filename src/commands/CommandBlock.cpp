#include "commands/CommandBlock.h"

#include "device/Spti.h"

namespace commands {

namespace {
constexpr device::StatusCode kOverUnderRun = 18;
}

device::StatusCode CommandSet::Send(uint8_t hostAdapter, uint8_t target, uint8_t lun, Cdb cdb,
                                    Transfer transfer, int32_t timeout, uint8_t* sense,
                                    uint32_t* received) {
  uint32_t length = transfer.length;
  const device::StatusCode status =
      executor_.Execute(hostAdapter, target, lun, transfer.direction, length, transfer.data,
                        cdb.length(), cdb.data(), sense, timeout);
  if (received) {
    // The ASPI path hands back the bytes moved in the length. The SPTI path
    // leaves the length as asked and keeps the residual of a short transfer
    // in the SPTI object.
    device::DeviceContext& context = executor_.Context();
    if (status == kOverUnderRun && length == transfer.length && context.useSpti.load()) {
      const uint32_t residual = context.spti.Residual();
      length = residual <= length ? length - residual : 0;
    }
    *received = length;
  }
  return status;
}

}  // namespace commands

/*
 * Sends one built command block through the set's executor, and builds on Send the two command
 * blocks that every command set shares.
 */
#include "commands/CommandBlock.h"

namespace commands {

device::StatusCode CommandSet::Send(uint8_t hostAdapter, uint8_t target, uint8_t lun, Cdb cdb,
                                    Transfer transfer, int32_t timeout, uint8_t* sense,
                                    uint32_t* received) {
  // A null buffer is accepted when nothing moves: a zero length or a no-data direction goes
  // through.
  if (transfer.length != 0 && transfer.direction != device::kNoData && !transfer.data)
    return Refused(received);
  // Execute hands back the bytes the device moved in the length, on both
  // transports.
  uint32_t length = transfer.length;
  const device::StatusCode status =
      executor_.Execute(hostAdapter, target, lun, transfer.direction, length, transfer.data,
                        cdb.length(), cdb.data(), sense, timeout);
  // received is written whatever status Execute returned.
  if (received) *received = length;
  return status;
}

device::StatusCode CommandSet::SendStartStopUnit(uint8_t hostAdapter, uint8_t target, uint8_t lun,
                                                 bool immediate, bool loadEject, bool start,
                                                 int32_t timeout, uint8_t* sense) {
  // Both loadEject and start OR into byte 4, so both set give 0x03; immediate sets bit 0 of byte
  // 1. DataOut(0, nullptr) passes Send's check because the length is 0.
  return Send(hostAdapter, target, lun,
              Cdb(0x1B, 6).flag(1, immediate, 0x01).flag(4, loadEject, 0x02).flag(4, start, 0x01),
              DataOut(0, nullptr), timeout, sense);
}

device::StatusCode CommandSet::SendReadCapacity(uint8_t hostAdapter, uint8_t target, uint8_t lun,
                                                uint32_t length, void* buffer, int32_t timeout,
                                                uint8_t* sense, uint32_t* received) {
  return Send(hostAdapter, target, lun, Cdb(0x25, 10), DataIn(length, buffer), timeout, sense,
              received);
}

}  // namespace commands

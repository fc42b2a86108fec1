/*
 * Builds command descriptor blocks for the drive and sends each through the CommandSet base's
 * Send. Every method starts a block with Cdb(opcode, length), sets fields with chained byte, word
 * and flag setters, and pairs it with a DataIn or DataOut description of the transfer and a fixed
 * per-command value. Methods whose transfer length has a limited field check it first and return
 * before anything is sent. StartStopUnit and ReadCapacity defer to shared base helpers.
 */
#include "commands/DriveCommandSet.h"

namespace commands {

using device::StatusCode;

StatusCode DriveCommandSet::TestUnitReady(uint8_t ha, uint8_t t, uint8_t lun, uint8_t* sense) {
  // A 6-byte block with only the opcode set; no data moves.
  return Send(ha, t, lun, Cdb(0x00, 6), DataIn(0, nullptr), 30, sense);
}

StatusCode DriveCommandSet::RequestSense(uint8_t ha, uint8_t t, uint8_t lun, uint8_t allocation,
                                         void* buffer, uint8_t* sense, uint32_t* received) {
  // The one-byte allocation is written to byte 4 and is also the DataIn length, so the block and
  // the transfer agree.
  return Send(ha, t, lun, Cdb(0x03, 6).u8(4, allocation), DataIn(allocation, buffer), 30, sense,
              received);
}

StatusCode DriveCommandSet::Inquiry(uint8_t ha, uint8_t t, uint8_t lun, bool evpd, uint8_t page,
                                    uint8_t allocation, void* buffer, uint8_t* sense,
                                    uint32_t* received) {
  // EVPD sets bit 0 of byte 1, the page code goes in byte 2 and the allocation in byte 4. For
  // example, evpd, page 80h and 24 give 12 01 80 00 18 00.
  return Send(ha, t, lun, Cdb(0x12, 6).flag(1, evpd, 0x01).u8(2, page).u8(4, allocation),
              DataIn(allocation, buffer), 60, sense, received);
}

StatusCode DriveCommandSet::ModeSelect(uint8_t ha, uint8_t t, uint8_t lun, bool pageFormat,
                                       bool savePages, uint8_t parameterLength, const void* buffer,
                                       uint8_t* sense) {
  return Send(
      ha, t, lun,
      Cdb(0x15, 6).flag(1, pageFormat, 0x10).flag(1, savePages, 0x01).u8(4, parameterLength),
      DataOut(parameterLength, buffer), 60, sense);
}

StatusCode DriveCommandSet::Reserve(uint8_t ha, uint8_t t, uint8_t lun, uint8_t byte1,
                                    uint8_t* sense) {
  // byte1 is written whole into byte 1, and no data moves. Release has the same form with opcode
  // 17h.
  return Send(ha, t, lun, Cdb(0x16, 6).u8(1, byte1), DataOut(0, nullptr), 30, sense);
}

StatusCode DriveCommandSet::Release(uint8_t ha, uint8_t t, uint8_t lun, uint8_t byte1,
                                    uint8_t* sense) {
  return Send(ha, t, lun, Cdb(0x17, 6).u8(1, byte1), DataOut(0, nullptr), 60, sense);
}

StatusCode DriveCommandSet::ModeSense(uint8_t ha, uint8_t t, uint8_t lun,
                                      bool disableBlockDescriptors, uint8_t pageControl,
                                      uint8_t page, uint8_t allocation, void* buffer,
                                      uint8_t* sense, uint32_t* received) {
  return Send(ha, t, lun,
              Cdb(0x1A, 6)
                  .flag(1, disableBlockDescriptors, 0x08)
                  .u8(2, static_cast<uint8_t>(pageControl * 64 | page))
                  .u8(4, allocation),
              DataIn(allocation, buffer), 60, sense, received);
}

StatusCode DriveCommandSet::StartStopUnit(uint8_t ha, uint8_t t, uint8_t lun, bool immediate,
                                          bool loadEject, bool start, uint8_t* sense) {
  // Passes this set's own value (240) to the shared base helper.
  return SendStartStopUnit(ha, t, lun, immediate, loadEject, start, 240, sense);
}

StatusCode DriveCommandSet::ReadCapacity(uint8_t ha, uint8_t t, uint8_t lun, uint32_t length,
                                         void* buffer, uint8_t* sense, uint32_t* received) {
  // Passes this set's own value (60) to the shared base helper, with the caller's length and
  // buffer.
  return SendReadCapacity(ha, t, lun, length, buffer, 60, sense, received);
}

// The byte length of a block transfer: the count's low 24 bits times 8192.
static uint32_t VxoBytes(uint32_t blocks) {
  // Shifting left by 13 multiplies by 8192 (kVxoBlockSize). For example, 4 blocks give 32768
  // bytes.
  return (blocks & 0xFFFFFF) << 13;
}

StatusCode DriveCommandSet::Read10(uint8_t ha, uint8_t t, uint8_t lun, bool forceUnitAccess,
                                   uint32_t lba, uint32_t blocks, void* buffer, uint8_t* sense,
                                   uint32_t* received) {
  // The count is checked before sending, so the 16-bit field in bytes 7-8 and the byte length
  // computed from it describe the same transfer.
  if (blocks > kMaxField16) return Refused(received);
  // FUA is bit 3 of byte 1, the LBA fills bytes 2-5 and the block count bytes 7-8.
  return Send(ha, t, lun, Cdb(0x28, 10).flag(1, forceUnitAccess, 0x08).u32(2, lba).u16(7, blocks),
              DataIn(VxoBytes(blocks), buffer), 1200, sense, received);
}

StatusCode DriveCommandSet::Seek(uint8_t ha, uint8_t t, uint8_t lun, bool vendor, uint32_t lba,
                                 uint8_t* sense) {
  // The vendor flag goes into bit 7 of byte 9, the block's last byte.
  return Send(ha, t, lun, Cdb(0x2B, 10).u32(2, lba).flag(9, vendor, 0x80), DataIn(0, nullptr), 600,
              sense);
}

StatusCode DriveCommandSet::Erase(uint8_t ha, uint8_t t, uint8_t lun, bool eraseAll, uint32_t lba,
                                  uint32_t blocks, uint8_t* sense) {
  // Erase all is bit 2 of byte 1. The count is not checked because no data moves.
  return Send(ha, t, lun, Cdb(0x2C, 10).flag(1, eraseAll, 0x04).u32(2, lba).u16(7, blocks),
              DataOut(0, nullptr), 14500, sense);
}

StatusCode DriveCommandSet::WriteAndVerify(uint8_t ha, uint8_t t, uint8_t lun, uint32_t lba,
                                           uint32_t blocks, const void* buffer, uint8_t* sense) {
  // Unlike Read10, the rejection returns kBadTransferLength directly, since there is no received
  // count to set.
  if (blocks > kMaxField16) return kBadTransferLength;
  return Send(ha, t, lun, Cdb(0x2E, 10).u32(2, lba).u16(7, blocks),
              DataOut(VxoBytes(blocks), buffer), 1200, sense);
}

StatusCode DriveCommandSet::Verify(uint8_t ha, uint8_t t, uint8_t lun, bool blankVerify,
                                   uint32_t lba, uint32_t blocks, uint8_t* sense) {
  // Blank verify is bit 2 of byte 1. The blocks are checked on the drive, so the transfer is
  // empty.
  return Send(ha, t, lun, Cdb(0x2F, 10).flag(1, blankVerify, 0x04).u32(2, lba).u16(7, blocks),
              DataOut(0, nullptr), 960, sense);
}

StatusCode DriveCommandSet::SynchronizeCache(uint8_t ha, uint8_t t, uint8_t lun, bool immediate,
                                             uint32_t lba, uint32_t blocks, void* buffer,
                                             uint8_t* sense) {
  // Immediate is bit 1 of byte 1. The caller's buffer goes with a transfer length of 0.
  return Send(ha, t, lun, Cdb(0x35, 10).flag(1, immediate, 0x02).u32(2, lba).u16(7, blocks),
              DataOut(0, buffer), 1200, sense);
}

StatusCode DriveCommandSet::WriteBuffer(uint8_t ha, uint8_t t, uint8_t lun, uint8_t mode,
                                        uint8_t bufferId, uint32_t offset, uint32_t length,
                                        const void* buffer, uint8_t* sense) {
  // Offset and length each fill 24-bit fields (bytes 3-5 and 6-8). Only the length is checked,
  // because it is also the transfer size.
  if (length > kMaxField24) return kBadTransferLength;
  return Send(ha, t, lun, Cdb(0x3B, 10).u8(1, mode).u8(2, bufferId).u24(3, offset).u24(6, length),
              DataOut(length, buffer), 60, sense);
}

StatusCode DriveCommandSet::ReadBuffer(uint8_t ha, uint8_t t, uint8_t lun, uint8_t mode,
                                       uint8_t bufferId, uint32_t offset, uint32_t allocation,
                                       void* buffer, uint8_t* sense, uint32_t* received) {
  // The same limit applies to the read direction, refused through Refused so received is handled
  // on the early return.
  if (allocation > kMaxField24) return Refused(received);
  return Send(ha, t, lun,
              Cdb(0x3C, 10).u8(1, mode).u8(2, bufferId).u24(3, offset).u24(6, allocation),
              DataIn(allocation, buffer), 60, sense, received);
}

StatusCode DriveCommandSet::LogSelect(uint8_t ha, uint8_t t, uint8_t lun, uint8_t pageByte,
                                      uint32_t parameterLength, const void* buffer,
                                      uint8_t* sense) {
  // The parameter length fills bytes 7-8 and is also the DataOut length. pageByte goes whole into
  // byte 2.
  if (parameterLength > kMaxField16) return kBadTransferLength;
  return Send(ha, t, lun, Cdb(0x4C, 10).u8(2, pageByte).u16(7, parameterLength),
              DataOut(parameterLength, buffer), 60, sense);
}

StatusCode DriveCommandSet::LogSense(uint8_t ha, uint8_t t, uint8_t lun, uint8_t pageByte,
                                     uint32_t parameterPointer, uint32_t allocation, void* buffer,
                                     uint8_t* sense, uint32_t* received) {
  // Only the CDB field is clamped. For example, 70000 sends FFFFh but still sets up a 70000-byte
  // transfer. ReadLogPage37's 4048 passes through unchanged.
  const uint32_t field = allocation >= 0x10000 ? 0xFFFF : allocation;
  return Send(ha, t, lun, Cdb(0x4D, 10).u8(2, pageByte).u16(5, parameterPointer).u16(7, field),
              DataIn(allocation, buffer), 240, sense, received);
}

StatusCode DriveCommandSet::ReadDefectData(uint8_t ha, uint8_t t, uint8_t lun, bool primaryList,
                                           bool grownList, uint8_t listFormat, uint32_t allocation,
                                           void* buffer, uint8_t* sense, uint32_t* received) {
  return Send(ha, t, lun,
              Cdb(0xB7, 12)
                  .flag(2, primaryList, 0x10)
                  .flag(2, grownList, 0x08)
                  .flag(2, true, static_cast<uint8_t>(listFormat & 0x07))
                  .u32(6, allocation),
              DataIn(allocation, buffer), 360, sense, received);
}

}  // namespace commands

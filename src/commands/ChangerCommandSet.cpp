/*
 * Builds each changer command block with Cdb and sends it once through CommandSet::Send, each with
 * a fixed time-out passed as is; only ReadElementStatus checks an argument before sending. The two
 * vendor commands share one block layout: a sub-function byte, a 32-bit value and the command
 * signature.
 */
#include "commands/ChangerCommandSet.h"

#include "commands/VendorConstants.h"

namespace commands {

using device::StatusCode;

StatusCode ChangerCommandSet::InitializeElementStatus(uint8_t ha, uint8_t t, uint8_t lun,
                                                      uint8_t mode, uint8_t* sense) {
  return Send(ha, t, lun, Cdb(0x07, 6).u8(5, mode), NoData(), 1800, sense);
}

StatusCode ChangerCommandSet::InquirySerialNumber(uint8_t ha, uint8_t t, uint8_t lun, void* buffer,
                                                  uint8_t* sense, uint32_t* received) {
  // The allocation length in byte 4 and the transfer length are both 24, so at most 24 bytes
  // arrive in buffer.
  return Send(ha, t, lun, Cdb(0x12, 6).u8(1, 0x01).u8(2, 0x80).u8(4, 24).u8(5, 0x40),
              DataIn(24, buffer), 32, sense, received);
}

StatusCode ChangerCommandSet::MoveMedium(uint8_t ha, uint8_t t, uint8_t lun, uint16_t transport,
                                         uint16_t source, uint16_t destination, bool invert,
                                         uint8_t* sense) {
  // Element addresses are big-endian in bytes 2 to 7, e.g. source 0x0102 puts 0x01 in byte 4 and
  // 0x02 in byte 5; invert sets bit 0 of byte 10.
  return Send(
      ha, t, lun,
      Cdb(0xA5, 12).u16(2, transport).u16(4, source).u16(6, destination).flag(10, invert, 0x01),
      NoData(), 300, sense);
}

StatusCode ChangerCommandSet::OpenCloseDoor(uint8_t ha, uint8_t t, uint8_t lun, bool open,
                                            uint8_t* sense) {
  // Only open sets bit 0 of byte 4; close sends that byte as zero.
  return Send(ha, t, lun, Cdb(0x0C, 6).flag(4, open, 0x01), NoData(), 180, sense);
}

StatusCode ChangerCommandSet::PositionToElement(uint8_t ha, uint8_t t, uint8_t lun,
                                                uint16_t destination, bool invert, uint8_t* sense) {
  return Send(ha, t, lun, Cdb(0x2B, 10).u16(4, destination).flag(8, invert, 0x01), NoData(), 180,
              sense);
}

StatusCode ChangerCommandSet::ReadElementStatus(uint8_t ha, uint8_t t, uint8_t lun, uint8_t type,
                                                uint16_t start, uint16_t count, bool volumeTags,
                                                uint32_t allocation, void* buffer, uint8_t* sense,
                                                uint32_t* received) {
  // The allocation must fit the 24-bit field: 0xFFFFFF is sent, while 0x1000000 is refused with
  // nothing sent and received set to 0.
  if (allocation > kMaxField24) return Refused(received);
  // The volume-tags flag must follow u8, since u8 overwrites byte 1: type 2 with volume tags gives
  // byte 1 = 0x12.
  return Send(ha, t, lun,
              Cdb(0xB8, 12)
                  .u8(1, type)
                  .flag(1, volumeTags, 0x10)
                  .u16(2, start)
                  .u16(4, count)
                  .u24(7, allocation),
              DataIn(allocation, buffer), 300, sense, received);
}

StatusCode ChangerCommandSet::Release(uint8_t ha, uint8_t t, uint8_t lun, uint8_t* sense) {
  return Send(ha, t, lun, Cdb(0x17, 6), NoData(), 32, sense);
}

StatusCode ChangerCommandSet::ReleaseMagazine(uint8_t ha, uint8_t t, uint8_t lun, uint8_t* sense) {
  return Send(ha, t, lun, Cdb(0xC3, 6), NoData(), 180, sense);
}

StatusCode ChangerCommandSet::RezeroUnit(uint8_t ha, uint8_t t, uint8_t lun, uint8_t* sense) {
  return Send(ha, t, lun, Cdb(0x01, 6).u8(5, 0x80), NoData(), 1200, sense);
}

StatusCode ChangerCommandSet::SetLibraryConfiguration(uint8_t ha, uint8_t t, uint8_t lun,
                                                      uint8_t item, uint32_t value,
                                                      uint8_t* sense) {
  // Item in byte 1, value in bytes 2 to 5 and signature in bytes 6 to 9 fill the 10-byte block.
  return Send(ha, t, lun,
              Cdb(0xE0, 10).u8(1, item).u32(2, value).bytes(6, vendor::kCommandSignature), NoData(),
              32, sense);
}

StatusCode ChangerCommandSet::UnlockLibrary(uint8_t ha, uint8_t t, uint8_t lun, uint8_t* sense) {
  return Send(ha, t, lun,
              Cdb(0xE0, 10)
                  .u8(1, vendor::kUnlockSubFunction)
                  .u32(2, vendor::kUnlockOperand)
                  .bytes(6, vendor::kCommandSignature),
              NoData(), 32, sense);
}

}  // namespace commands

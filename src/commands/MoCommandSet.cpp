/*
 * Builds and sends the magneto-optical drive commands. Each method fills a 6- or 10-byte Cdb with
 * the caller's fields and pairs it with a DataIn or DataOut of the transfer size and buffer. It
 * passes both, with a fixed number per operation, to Send or to a CommandSet helper. Transfers
 * counted in blocks go through TransferBytes first. WriteBuffer and LogSense reject arguments that
 * do not fit their fields. In every rejected case nothing is sent.
 */
#include "commands/MoCommandSet.h"

#include <cstdint>
#include <optional>

namespace commands {

using device::StatusCode;

namespace {

// The byte length of blocks x blockSize: nullopt when the count does not fit
// its 16-bit field or the product does not fit in 32 bits.
std::optional<uint32_t> TransferBytes(uint32_t blocks, uint32_t blockSize) {
  // The count goes into the 16-bit transfer length at bytes 7-8, so a larger count is refused
  // before any product is formed.
  if (blocks > kMaxField16) return std::nullopt;
  // Taken in 64 bits so an overflowing product is seen: 100 blocks of 2,048 bytes give 204,800,
  // while 1,000 blocks of 5,000,000 bytes give 5,000,000,000, past UINT32_MAX, so nullopt.
  const uint64_t bytes = uint64_t{blocks} * blockSize;
  if (bytes > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(bytes);
}

}  // namespace

StatusCode MoCommandSet::TestUnitReady(uint8_t ha, uint8_t t, uint8_t lun, uint8_t* sense) {
  return Send(ha, t, lun, Cdb(0x00, 6), DataIn(0, nullptr), 32, sense);
}

StatusCode MoCommandSet::Inquiry(uint8_t ha, uint8_t t, uint8_t lun, bool evpd, uint8_t page,
                                 uint8_t allocation, void* buffer, uint8_t* sense,
                                 uint32_t* received) {
  // EVPD is bit 0 of byte 1, and the allocation length is one byte at offset 4 that also sizes the
  // data phase, so at most 255 bytes can come back.
  return Send(ha, t, lun, Cdb(0x12, 6).flag(1, evpd, 0x01).u8(2, page).u8(4, allocation),
              DataIn(allocation, buffer), 32, sense, received);
}

StatusCode MoCommandSet::Reserve(uint8_t ha, uint8_t t, uint8_t lun, uint8_t byte1, uint8_t byte2,
                                 uint8_t* sense) {
  return Send(ha, t, lun, Cdb(0x16, 6).u8(1, byte1).u8(2, byte2), DataOut(0, nullptr), 32, sense);
}

StatusCode MoCommandSet::Release(uint8_t ha, uint8_t t, uint8_t lun, uint8_t byte1, uint8_t byte2,
                                 uint8_t* sense) {
  return Send(ha, t, lun, Cdb(0x17, 6).u8(1, byte1).u8(2, byte2), DataOut(0, nullptr), 32, sense);
}

StatusCode MoCommandSet::StartStopUnit(uint8_t ha, uint8_t t, uint8_t lun, bool immediate,
                                       bool loadEject, bool start, uint8_t* sense) {
  // Start/stop and read capacity go through CommandSet helpers rather than Send, with this set's
  // number supplied here.
  return SendStartStopUnit(ha, t, lun, immediate, loadEject, start, 1200, sense);
}

StatusCode MoCommandSet::ReadCapacity(uint8_t ha, uint8_t t, uint8_t lun, uint32_t length,
                                      void* buffer, uint8_t* sense, uint32_t* received) {
  return SendReadCapacity(ha, t, lun, length, buffer, 32, sense, received);
}

StatusCode MoCommandSet::Read10(uint8_t ha, uint8_t t, uint8_t lun, bool forceUnitAccess,
                                bool vendor, uint32_t lba, uint32_t blocks, uint32_t blockSize,
                                void* buffer, uint8_t* sense, uint32_t* received) {
  const auto bytes = TransferBytes(blocks, blockSize);
  // An oversize read goes through Refused with the received pointer, while WriteAndVerify returns
  // kBadTransferLength directly; neither sends a command.
  if (!bytes) return Refused(received);
  return Send(
      ha, t, lun,
      Cdb(0x28, 10).flag(1, forceUnitAccess, 0x08).u32(2, lba).u16(7, blocks).flag(9, vendor, 0x80),
      DataIn(*bytes, buffer), 1200, sense, received);
}

StatusCode MoCommandSet::Seek(uint8_t ha, uint8_t t, uint8_t lun, bool vendor, uint32_t lba,
                              uint8_t* sense) {
  return Send(ha, t, lun, Cdb(0x2B, 10).u32(2, lba).flag(9, vendor, 0x80), DataIn(0, nullptr), 610,
              sense);
}

StatusCode MoCommandSet::Erase(uint8_t ha, uint8_t t, uint8_t lun, bool eraseAll, bool vendor,
                               uint32_t lba, uint32_t blocks, uint8_t* sense) {
  // No data moves: the block count only goes into the command, so the data phase is empty.
  return Send(
      ha, t, lun,
      Cdb(0x2C, 10).flag(1, eraseAll, 0x04).u32(2, lba).u16(7, blocks).flag(9, vendor, 0x80),
      DataOut(0, nullptr), 1200, sense);
}

StatusCode MoCommandSet::WriteAndVerify(uint8_t ha, uint8_t t, uint8_t lun, bool byte1Bit2,
                                        bool vendor7, bool vendor6, uint32_t lba, uint32_t blocks,
                                        uint32_t blockSize, const void* buffer, uint8_t* sense) {
  const auto bytes = TransferBytes(blocks, blockSize);
  if (!bytes) return kBadTransferLength;
  return Send(ha, t, lun,
              Cdb(0x2E, 10)
                  .flag(1, byte1Bit2, 0x04)
                  .u32(2, lba)
                  .u16(7, blocks)
                  .flag(9, vendor7, 0x80)
                  .flag(9, vendor6, 0x40),
              DataOut(*bytes, buffer), 1200, sense);
}

StatusCode MoCommandSet::Verify(uint8_t ha, uint8_t t, uint8_t lun, bool blankVerify, uint32_t lba,
                                uint32_t blocks, uint8_t* sense) {
  // As with Erase, the data phase is empty; the range is given only by lba and the block count.
  return Send(ha, t, lun, Cdb(0x2F, 10).flag(1, blankVerify, 0x04).u32(2, lba).u16(7, blocks),
              DataOut(0, nullptr), 610, sense);
}

StatusCode MoCommandSet::WriteBuffer(uint8_t ha, uint8_t t, uint8_t lun, uint8_t mode,
                                     uint8_t bufferId, uint32_t offset, uint32_t length,
                                     const void* buffer, uint8_t* sense) {
  StatusCode check = 0;
  if (mode > 7) check = kMoBadBufferMode;
  if (offset > 0xFFFFFF) check = kMoBadBufferOffset;
  if (length > 0xFFFFFF) check = kMoBadBufferLength;
  if (check) return check;
  // Offset and length fill 24-bit fields at bytes 3-5 and 6-8, which is where the FFFFFFh limits
  // come from.
  return Send(ha, t, lun, Cdb(0x3B, 10).u8(1, mode).u8(2, bufferId).u24(3, offset).u24(6, length),
              DataOut(length, buffer), 310, sense);
}

StatusCode MoCommandSet::ChangeDefinition(uint8_t ha, uint8_t t, uint8_t lun, uint8_t definition,
                                          uint8_t parameterLength, const void* buffer,
                                          uint8_t* sense) {
  // The parameter length is one byte at offset 8 and also sizes the data phase, so at most 255
  // bytes go out.
  return Send(ha, t, lun, Cdb(0x40, 10).u8(3, definition).u8(8, parameterLength),
              DataOut(parameterLength, buffer), 310, sense);
}

StatusCode MoCommandSet::LogSelect(uint8_t ha, uint8_t t, uint8_t lun, uint8_t byte1,
                                   uint8_t pageByte, uint32_t parameterLength, const void* buffer,
                                   uint8_t* sense) {
  // The length fills the 16-bit field at bytes 7-8 and also sizes the data phase.
  if (parameterLength > kMaxField16) return kBadTransferLength;
  return Send(ha, t, lun, Cdb(0x4C, 10).u8(1, byte1).u8(2, pageByte).u16(7, parameterLength),
              DataOut(parameterLength, buffer), 32, sense);
}

StatusCode MoCommandSet::LogSense(uint8_t ha, uint8_t t, uint8_t lun, uint8_t pageControl,
                                  uint8_t page, uint16_t parameterPointer, uint16_t allocation,
                                  void* buffer, uint8_t* sense, uint32_t* received) {
  StatusCode check = 0;
  if (pageControl > 3) check = kMoBadPageControl;
  if (page >= 64) check = kMoBadPageCode;
  if (check) return check;
  // Page control takes bits 7-6 of byte 2 and the page code bits 5-0, hence the limits 3 and 63;
  // pageControl 1 with page 32h gives 40h | 32h = 72h.
  return Send(ha, t, lun,
              Cdb(0x4D, 10)
                  .u8(2, static_cast<uint8_t>(pageControl << 6 | page))
                  .u16(5, parameterPointer)
                  .u16(7, allocation),
              DataIn(allocation, buffer), 610, sense, received);
}

}  // namespace commands

#pragma once
// Command blocks for magneto-optical (MO) drives. Built like the drive set
// (see DriveCommandSet.h); the block size of a transfer is the caller's
// (blocks x block size must fit in 32 bits, else kBadTransferLength), two
// operations check their arguments before anything is sent, and "control bit
// 7" and "control bit 6" are the vendor bits of the control byte (byte 9).

#include <cstdint>

#include "commands/CommandBlock.h"

namespace commands {

// Argument check results of the MO set (shown with the drive set's text for
// codes of 512 and above).
constexpr device::StatusCode kMoBadPageCode = 513;
constexpr device::StatusCode kMoBadPageControl = 514;
constexpr device::StatusCode kMoBadBufferMode = 516;
constexpr device::StatusCode kMoBadBufferOffset = 517;
constexpr device::StatusCode kMoBadBufferLength = kBadTransferLength;

class MoCommandSet : public CommandSet {
 public:
  using StatusCode = device::StatusCode;
  explicit MoCommandSet(device::DeviceContext& context) : CommandSet(context) {}

  StatusCode TestUnitReady(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t* sense);
  StatusCode Inquiry(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool evpd, uint8_t page,
                     uint8_t allocation, void* buffer, uint8_t* sense,
                     uint32_t* received = nullptr);
  StatusCode Reserve(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t byte1, uint8_t byte2,
                     uint8_t* sense);
  StatusCode Release(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t byte1, uint8_t byte2,
                     uint8_t* sense);
  StatusCode StartStopUnit(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool immediate,
                           bool loadEject, bool start, uint8_t* sense);
  StatusCode ReadCapacity(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint32_t length,
                          void* buffer, uint8_t* sense, uint32_t* received = nullptr);
  // Transfers blocks x blockSize bytes.
  StatusCode Read10(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool forceUnitAccess,
                    bool vendor, uint32_t lba, uint32_t blocks, uint32_t blockSize, void* buffer,
                    uint8_t* sense, uint32_t* received = nullptr);
  StatusCode Seek(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool vendor, uint32_t lba,
                  uint8_t* sense);
  StatusCode Erase(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool eraseAll, bool vendor,
                   uint32_t lba, uint32_t blocks, uint8_t* sense);
  // byte1Bit2: byte 1 bit 2 (04h); vendor7/vendor6: control bits 7 and 6.
  // Transfers blocks x blockSize bytes.
  StatusCode WriteAndVerify(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool byte1Bit2,
                            bool vendor7, bool vendor6, uint32_t lba, uint32_t blocks,
                            uint32_t blockSize, const void* buffer, uint8_t* sense);
  StatusCode Verify(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool blankVerify,
                    uint32_t lba, uint32_t blocks, uint8_t* sense);
  // mode above 7 -> 516, offset above FFFFFFh -> 517, length above FFFFFFh ->
  // 518 (the last failing check wins); nothing is sent then.
  StatusCode WriteBuffer(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t mode,
                         uint8_t bufferId, uint32_t offset, uint32_t length, const void* buffer,
                         uint8_t* sense);
  StatusCode ChangeDefinition(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t definition,
                              uint8_t parameterLength, const void* buffer, uint8_t* sense);
  // byte1: parameter code reset and save bits; pageByte: page control and page code.
  StatusCode LogSelect(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t byte1,
                       uint8_t pageByte, uint32_t parameterLength, const void* buffer,
                       uint8_t* sense);
  // pageControl above 3 -> 514, page 64 or above -> 513 (513 when both fail);
  // nothing is sent then.
  StatusCode LogSense(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t pageControl,
                      uint8_t page, uint16_t parameterPointer, uint16_t allocation, void* buffer,
                      uint8_t* sense, uint32_t* received = nullptr);
};

}  // namespace commands

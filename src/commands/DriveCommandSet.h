#pragma once
// Command blocks for VXO optical drives (and, for identification and
// readiness, for any device, libraries included).
//
// Every operation takes the device address (host adapter, target id, LUN),
// its own arguments, the data buffer where it transfers data and the caller's
// sense buffer (263 bytes), calls Execute once and returns its StatusCode
// unchanged. Data-in operations take an optional last argument that receives
// the number of bytes the device returned. Fields wider than their place in
// the block are cut to it, except a transfer length: a block count or length
// that does not fit its field (or a transfer without a buffer) returns
// kBadTransferLength and sends nothing, so the block never asks for another
// amount than the transfer moves. LogSense alone sends FFFFh for an
// allocation of 65,536 or more. The LUN is not written into the block (the
// ASPI transport adds it).

#include <cstdint>

#include "commands/CommandBlock.h"

namespace commands {

// Bytes of one VXO disc block.
constexpr uint32_t kVxoBlockSize = 8192;

class DriveCommandSet : public CommandSet {
 public:
  using StatusCode = device::StatusCode;
  explicit DriveCommandSet(device::DeviceContext& context) : CommandSet(context) {}

  StatusCode TestUnitReady(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t* sense);
  StatusCode RequestSense(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t allocation,
                          void* buffer, uint8_t* sense, uint32_t* received = nullptr);
  StatusCode Inquiry(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool evpd, uint8_t page,
                     uint8_t allocation, void* buffer, uint8_t* sense,
                     uint32_t* received = nullptr);
  StatusCode ModeSelect(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool pageFormat,
                        bool savePages, uint8_t parameterLength, const void* buffer,
                        uint8_t* sense);
  StatusCode Reserve(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t byte1,
                     uint8_t* sense);
  StatusCode Release(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t byte1,
                     uint8_t* sense);
  // pageControl 0..3 (current, changeable, default, saved).
  StatusCode ModeSense(uint8_t hostAdapter, uint8_t target, uint8_t lun,
                       bool disableBlockDescriptors, uint8_t pageControl, uint8_t page,
                       uint8_t allocation, void* buffer, uint8_t* sense,
                       uint32_t* received = nullptr);
  StatusCode StartStopUnit(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool immediate,
                           bool loadEject, bool start, uint8_t* sense);
  StatusCode ReadCapacity(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint32_t length,
                          void* buffer, uint8_t* sense, uint32_t* received = nullptr);
  // Transfers blocks x 8192 bytes.
  StatusCode Read10(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool forceUnitAccess,
                    uint32_t lba, uint32_t blocks, void* buffer, uint8_t* sense,
                    uint32_t* received = nullptr);
  StatusCode Seek(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool vendor, uint32_t lba,
                  uint8_t* sense);
  StatusCode Erase(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool eraseAll, uint32_t lba,
                   uint32_t blocks, uint8_t* sense);
  // Transfers blocks x 8192 bytes; the only write of user data.
  StatusCode WriteAndVerify(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint32_t lba,
                            uint32_t blocks, const void* buffer, uint8_t* sense);
  StatusCode Verify(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool blankVerify,
                    uint32_t lba, uint32_t blocks, uint8_t* sense);
  // The buffer pointer is handed to the executor with a length of 0.
  StatusCode SynchronizeCache(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool immediate,
                              uint32_t lba, uint32_t blocks, void* buffer, uint8_t* sense);
  StatusCode WriteBuffer(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t mode,
                         uint8_t bufferId, uint32_t offset, uint32_t length, const void* buffer,
                         uint8_t* sense);
  StatusCode ReadBuffer(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t mode,
                        uint8_t bufferId, uint32_t offset, uint32_t allocation, void* buffer,
                        uint8_t* sense, uint32_t* received = nullptr);
  // pageByte: page control in bits 6..7, page code in bits 0..5.
  StatusCode LogSelect(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t pageByte,
                       uint32_t parameterLength, const void* buffer, uint8_t* sense);
  // An allocation of 65,536 or more is sent as FFFFh; the transfer length is
  // the full value.
  StatusCode LogSense(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t pageByte,
                      uint32_t parameterPointer, uint32_t allocation, void* buffer, uint8_t* sense,
                      uint32_t* received = nullptr);
  // listFormat: low 3 bits.
  StatusCode ReadDefectData(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool primaryList,
                            bool grownList, uint8_t listFormat, uint32_t allocation, void* buffer,
                            uint8_t* sense, uint32_t* received = nullptr);
};

}  // namespace commands

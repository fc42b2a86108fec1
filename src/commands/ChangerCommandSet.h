#pragma once
// Command blocks for optical libraries (SCSI medium changers): element status,
// moves, positioning, initialisation, recalibration, door and magazine, the
// unit serial number and the two vendor configuration commands.
//
// Commands a library shares with a drive (TestUnitReady, Inquiry, ModeSense,
// ModeSelect, log pages) go through the DriveCommandSet at the library's
// address. Conventions as in DriveCommandSet.h.

#include <cstdint>

#include "commands/CommandBlock.h"

namespace commands {

// Element type codes of ReadElementStatus.
enum ElementType : uint8_t {
  kElementPicker = 1,  // medium transport
  kElementSlot = 2,    // storage
  kElementIePort = 3,  // import/export
  kElementDrive = 4,   // data transfer
};

// InitializeElementStatus modes.
constexpr uint8_t kInitializeNormal = 0x00;
// Slow initialisation that also detects the media type of every disc.
constexpr uint8_t kInitializeWithMediaType = 0xC0;

class ChangerCommandSet : public CommandSet {
 public:
  using StatusCode = device::StatusCode;
  explicit ChangerCommandSet(device::DeviceContext& context) : CommandSet(context) {}

  StatusCode InitializeElementStatus(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t mode,
                                     uint8_t* sense);
  // Unit serial number page (80h), 24 bytes into buffer.
  StatusCode InquirySerialNumber(uint8_t hostAdapter, uint8_t target, uint8_t lun, void* buffer,
                                 uint8_t* sense, uint32_t* received = nullptr);
  // transport 0 lets the library choose its picker; invert turns the disc over.
  StatusCode MoveMedium(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint16_t transport,
                        uint16_t source, uint16_t destination, bool invert, uint8_t* sense);
  StatusCode OpenCloseDoor(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool open,
                           uint8_t* sense);
  StatusCode PositionToElement(uint8_t hostAdapter, uint8_t target, uint8_t lun,
                               uint16_t destination, bool invert, uint8_t* sense);
  // The allocation travels as 24 bits; the transfer length is the full value.
  StatusCode ReadElementStatus(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t type,
                               uint16_t start, uint16_t count, bool volumeTags, uint32_t allocation,
                               void* buffer, uint8_t* sense, uint32_t* received = nullptr);
  StatusCode Release(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t* sense);
  StatusCode ReleaseMagazine(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t* sense);
  StatusCode RezeroUnit(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t* sense);
  // Vendor E0h: item code, 32-bit value and the command signature.
  StatusCode SetLibraryConfiguration(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t item,
                                     uint32_t value, uint8_t* sense);
  // Vendor E0h unlock that precedes protected writes (serial number, configuration).
  StatusCode UnlockLibrary(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t* sense);
};

}  // namespace commands

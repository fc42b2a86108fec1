#pragma once
// The library's vendor mode pages 20h (changer options), 21h (library
// options) and 22h (drive set-up): typed views of a page as received with
// ModeSense (6-byte form, no block descriptors) and the fixed page images the
// programme writes with ModeSelect. Offsets count from the start of the mode
// data: bytes 0-3 are the mode parameter header, the page code is at 4 and the
// page length at 5.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "commands/ElementStatus.h"

namespace commands {

// Page images of 14 bytes (pages 20h and 21h are read and written whole).
constexpr size_t kOptionsPageLength = 14;
using OptionsPageBytes = std::array<uint8_t, kOptionsPageLength>;

struct ChangerOptionsPage {
  static constexpr uint8_t kPageCode = 0x20;

  uint8_t pageCode = 0;          // offset 4
  uint8_t pageLength = 0;        // offset 5
  uint8_t flags = 0;             // offset 6 whole
  bool reportRecovered = false;  // offset 6 bit 7 ("Report Recovered")
  bool limitRecovery = false;    // offset 6 bit 5 ("Limit Recovery")
  bool changerEject = false;     // offset 6 bit 4 ("Changer Eject")
  bool waitOnLoad = false;       // offset 6 bit 2 ("Wait on Load")
  uint8_t scsiBuses = 0;         // offset 8 whole
  uint8_t temperature = 0;       // offset 9, degrees C
  uint8_t byte10 = 0;            // offset 10
  uint8_t byte12 = 0;            // offset 12
  uint8_t byte13 = 0;            // offset 13

  // Number of SCSI buses of the library as the tests use it (offset 8 bits 2-0).
  uint8_t busCount() const { return scsiBuses & 0x07; }
  // History type: offset 12 bits 6-3 as bits 11-8, offset 13 as bits 7-0.
  uint16_t historyType() const {
    return static_cast<uint16_t>(((byte12 >> 3) & 0x0F) << 8 | byte13);
  }
  // Library logging bits (offset 12 bits 6-4).
  uint8_t loggingBits() const { return (byte12 >> 4) & 0x07; }

  static ChangerOptionsPage Read(const uint8_t* data, size_t received);
};

// The error-checking switch: header 0, page 20h length 08h, offset 6 = 90h
// (report recovered errors and changer eject) or 10h, offset 10 = 82h.
OptionsPageBytes ChangerOptionsErrorChecking(bool enable);
// The library defaults: offset 6 = 10h, offset 10 = 82h, offset 12 = 80h.
OptionsPageBytes ChangerOptionsDefaults();
// The logging switch applied to a page as read: offset 0 and 7-9, 11 cleared,
// offset 4 = 20h, offset 10 keeps bits 2-0, offset 12 = 80h or F0h (logging).
OptionsPageBytes ChangerOptionsLogging(const uint8_t* read, size_t received, bool enable);

struct LibraryOptionsPage {
  static constexpr uint8_t kPageCode = 0x21;

  uint8_t pageCode = 0;                  // offset 4
  uint8_t pageLength = 0;                // offset 5
  bool openOnExport = false;             // offset 7 bit 1
  bool enableMagazine = false;           // offset 8 bit 4
  bool enableMailSlot = false;           // offset 8 bit 3
  bool enableBarcodeReader = false;      // offset 8 bit 2
  uint8_t emulationType = 0;             // offset 9
  uint8_t addressScheme = 0;             // offset 10
  uint8_t barcodeType = 0;               // offset 11
  bool enableAllUnitAttentions = false;  // offset 12 bit 0

  static LibraryOptionsPage Read(const uint8_t* data, size_t received);
};

// The library defaults applied to the page's default values as read: header
// cleared, offset 4 = 21h, bit 7 set in offsets 7, 10 and 11, offset 8 = 8Ch
// with the barcode reader or 88h without; the rest as read.
OptionsPageBytes LibraryOptionsDefaults(const uint8_t* read, size_t received, bool barcodeReader);

// The state codes page 22h shows for a drive that is on, by series and by the
// drive's kind; 0 is a drive switched off. Every code names its kind alone, so
// one reading serves both series.
struct DriveStateCodes {
  uint8_t vxo;
  uint8_t mo;
};
inline constexpr DriveStateCodes kHSeriesDriveStates{0x01, 0x02};
inline constexpr DriveStateCodes kHvSeriesDriveStates{0x1E, 0x0E};

// The kind of drive a state code names, in the terms of an element
// descriptor's last byte (Vxo 1, Mo 0), so that a drive's kind reads the same
// from page 22h and from READ ELEMENT STATUS. nullopt for 0 (off) and for a
// code neither series reports.
std::optional<MediaTypeCode> DriveKindOfState(uint8_t state);

struct DriveSetupPage {
  static constexpr uint8_t kPageCode = 0x22;
  static constexpr size_t kMaxDrives = 12;

  uint8_t pageLength = 0;  // offset 5
  // Drives whose state and id bytes were received (at most 12).
  size_t driveCount = 0;
  std::array<uint8_t, kMaxDrives> state{};     // offset 6 + 2t; 0 = off
  std::array<uint8_t, kMaxDrives> targetId{};  // offset 7 + 2t

  bool isOn(size_t drive) const { return drive < driveCount && state[drive] != 0; }
  // The kind of a drive that is on (see DriveKindOfState); nullopt for a
  // drive that is off, not received or of an unknown code.
  std::optional<MediaTypeCode> kind(size_t drive) const {
    return drive < driveCount ? DriveKindOfState(state[drive]) : std::nullopt;
  }

  static DriveSetupPage Read(const uint8_t* data, size_t received);
};

// Switching a drive off (state 0) or on (its kind's state code): the page as
// read with the header zeroed, offset 4 = 22h (parameters-savable bit clear)
// and the drive's state byte changed; (page length + 6) bytes, bytes beyond
// those received are 0. A drive whose state byte lies outside those bytes
// leaves the page unchanged.
std::vector<uint8_t> DriveSetupWrite(const uint8_t* read, size_t received, size_t drive,
                                     uint8_t state);

}  // namespace commands

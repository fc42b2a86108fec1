#pragma once
// Wrappers on the drive and MO command sets: each issues one command (or a
// short fixed sequence) and turns the returned bytes into a record or text.
// They hold no state, write the sense bytes into the caller's sense buffer
// (263 bytes) and return a StatusCode; the caller decides what to report.
// Only the bytes a device returned are decoded.

#include <array>
#include <cstdint>
#include <string>

#include "commands/ChangerCommandSet.h"
#include "commands/DriveCommandSet.h"
#include "commands/MoCommandSet.h"
#include "device/Types.h"

namespace commands {

// The standard inquiry fields every device returns. Texts are copied byte
// for byte and NUL-terminated; flags are 0 or 1.
struct StandardInquiry {
  uint8_t peripheral = 0;           // byte 0 whole
  bool removable = false;           // byte 1 bit 7
  uint8_t isoVersion = 0;           // byte 2 bits 6-7
  uint8_t ecmaVersion = 0;          // byte 2 bits 3-5
  uint8_t ansiVersion = 0;          // byte 2 bits 0-2
  uint8_t responseFormat = 0;       // byte 3 bits 0-2
  uint8_t additionalLength = 0;     // byte 4
  bool relativeAddressing = false;  // byte 7 bit 7
  bool wideBus32 = false;           // byte 7 bit 6
  bool wideBus16 = false;           // byte 7 bit 5
  bool synchronous = false;         // byte 7 bit 4
  bool linked = false;              // byte 7 bit 3
  bool commandQueuing = false;      // byte 7 bit 1
  bool softReset = false;           // byte 7 bit 0
  char vendor[9] = {};              // bytes 8-15
  char product[17] = {};            // bytes 16-31
  char revision[5] = {};            // bytes 32-35
};

// Standard inquiry data of a VXO drive (56 bytes).
struct InquiryRecord : StandardInquiry {
  // The VXO drive's own fields; other devices return whatever stands there.
  char dateCode[5] = {};    // bytes 36-39
  char serial[11] = {};     // bytes 40-49
  char identifier[7] = {};  // bytes 50-55
};

// Standard inquiry data of an MO drive (48 bytes).
struct MoInquiryRecord : StandardInquiry {
  bool asynchronousEvents = false;  // byte 3 bit 7
  char vendorText[9] = {};          // bytes 36-43
  uint8_t byte44 = 0;               // byte 44
};

// Unit serial number page (80h, 24 bytes asked).
struct UnitSerialRecord {
  uint8_t peripheral = 0;  // page byte 0
  uint8_t pageCode = 0;    // page byte 1
  uint8_t pageLength = 0;  // page byte 3
  // From the first digit or letter to before the first space or control
  // character, at most the page length and the 20 bytes received after byte 3.
  char serial[21] = {};
};

// Medium serial number page (C1h, 12 bytes asked).
struct MediaSerialRecord {
  char text[11] = {};      // "%02x" of page bytes 7..11
  uint8_t peripheral = 0;  // page byte 0
  uint8_t pageCode = 0;    // page byte 1
  uint8_t pageLength = 0;  // page byte 3
};

// MO error counters of one log page.
struct MoErrorCounters {
  uint16_t pageLength = 0;  // page bytes 2-3
  uint32_t count1 = 0;      // parameter 0001h
  uint32_t count2 = 0;      // parameter 0002h
  uint32_t count3 = 0;      // parameter 0003h
  uint32_t count6 = 0;      // parameter 0006h
  double total5 = 0;        // parameter 0005h, a 48-bit counter
};

// The VXO drive's error counters, vendor log page 37h. Callers embed it in
// their own records; ReadLogPage37 touches nothing else.
struct LogPage37Counters {
  static constexpr size_t kWords = 405;
  std::array<uint32_t, kWords> words{};  // page bytes 4 + 4k .. 7 + 4k
  uint16_t value1708 = 0;                // page bytes 1708-1709
};

using device::StatusCode;

// INQUIRY, standard data, 56 bytes; 18 counts as success. The record is
// decoded whatever the result, from the bytes received.
StatusCode GetInquiryData(DriveCommandSet& drive, uint8_t hostAdapter, uint8_t target, uint8_t lun,
                          InquiryRecord& record, uint8_t* sense);
// INQUIRY page 80h, 24 bytes; 18 counts as success; the record is filled on success.
StatusCode GetUnitSerialNumber(DriveCommandSet& drive, uint8_t hostAdapter, uint8_t target,
                               uint8_t lun, UnitSerialRecord& record, uint8_t* sense);
// INQUIRY page C1h, 12 bytes; the record is filled only on result 0.
StatusCode GetMediaSerialNumber(DriveCommandSet& drive, uint8_t hostAdapter, uint8_t target,
                                uint8_t lun, MediaSerialRecord& record, uint8_t* sense);
// READ CAPACITY, 8 bytes; decoded whatever the result, which is returned unchanged.
StatusCode GetCapacity(DriveCommandSet& drive, uint8_t hostAdapter, uint8_t target, uint8_t lun,
                       uint32_t& lastLba, uint32_t& blockLength, uint8_t* sense);
// LOG SELECT resetting page 37h.
StatusCode ClearLogPage37(DriveCommandSet& drive, uint8_t hostAdapter, uint8_t target, uint8_t lun,
                          uint8_t* sense);
// LOG SENSE page 37h, 4048 bytes; 18 counts as success; the counters are
// filled on success (words beyond the bytes received are 0).
StatusCode ReadLogPage37(DriveCommandSet& drive, uint8_t hostAdapter, uint8_t target, uint8_t lun,
                         LogPage37Counters& counters, uint8_t* sense);
// LOG SELECT resetting pages 02h, 03h, 05h, 07h, 33h, 34h, 35h, 36h and 37h in
// this order; stops at the first failure.
StatusCode ClearDriveLogs(DriveCommandSet& drive, uint8_t hostAdapter, uint8_t target, uint8_t lun,
                          uint8_t* sense);
// The MO form: pages 02h, 03h, 05h, 07h, 33h and 34h, parameter length 0.
StatusCode ClearMoLogs(MoCommandSet& mo, uint8_t hostAdapter, uint8_t target, uint8_t lun,
                       uint8_t* sense);

// MO INQUIRY, standard data, 48 bytes; 18 counts as success; decoded whatever the result.
StatusCode GetMoInquiryData(MoCommandSet& mo, uint8_t hostAdapter, uint8_t target, uint8_t lun,
                            MoInquiryRecord& record, uint8_t* sense);
StatusCode GetMoCapacity(MoCommandSet& mo, uint8_t hostAdapter, uint8_t target, uint8_t lun,
                         uint32_t& lastLba, uint32_t& blockLength, uint8_t* sense);
// MO LOG SENSE of page (02h, 03h, 05h, 33h or 34h), 46 bytes; the counters
// are zeroed and filled on result 0.
StatusCode ReadMoErrorLog(MoCommandSet& mo, uint8_t hostAdapter, uint8_t target, uint8_t lun,
                          uint8_t pageControl, uint8_t page, MoErrorCounters& counters,
                          uint8_t* sense);
// MO LOG SELECT resetting one page (02h, 03h, 05h, 07h, 33h or 34h; any other
// page is sent as page code 0).
StatusCode ClearMoLogPage(MoCommandSet& mo, uint8_t hostAdapter, uint8_t target, uint8_t lun,
                          uint8_t page, uint8_t* sense);

// Serial number text of a device: the inquiry serial field for a drive, the
// unit serial number page for a medium changer (peripheral byte 08h).
StatusCode GetDeviceSerial(DriveCommandSet& drive, ChangerCommandSet& changer,
                           const device::DeviceAddress& address, std::string& serial,
                           uint8_t* sense);
// Number of host adapters to probe: the host adapter inquiry's adapter count,
// or 6 when the inquiry fails.
uint8_t GetAdapterCount(DriveCommandSet& drive, uint8_t hostAdapter);

}  // namespace commands

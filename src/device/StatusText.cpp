/*
 * Turns a StatusCode into message text by range. Codes from 2048 up come from the disc table, and
 * codes 512 to 2047 get the drive's unknown-code text. Lower codes are looked up in the ASPI or
 * SPTI table, chosen by useSpti. FormatStatusText falls back to DriveStatusText, which falls back
 * to TransportStatusText. For a data over/under-run (18), a nonzero residual is appended in hex.
 */
#include "device/StatusText.h"

#include <cstdio>

#include "device/Status.h"

namespace device {

namespace {

// Pairs a code with its fixed message; the tables are searched in order, so the first entry with a
// code wins.
struct StatusTextEntry {
  StatusCode code;
  const char* text;
};

// Texts used when the ASPI path is in force, covering the codes from 0 to 267.
constexpr StatusTextEntry kAspiTexts[] = {
    {0, "No error detected."},
    {2, "ASPI:  SRB aborted."},
    {3, "ASPI:  Unable to abort SRB."},
    {4, "ASPI:  SRB completed with error."},
    {8, "ASPI:  Busy."},
    {9, "ASPI:  Timed out while SRB was waiting to be processed."},
    {11, "ASPI:  Adapter timed out processing SRB."},
    {13, "ASPI:  While processing SRB, adapter received a MESSAGE."},
    {14, "ASPI:  A bus reset was detected."},
    {15, "ASPI:  A parity error was detected."},
    {16, "ASPI:  The adapter failed in issuing Req Sense."},
    {17, "ASPI:  Selection Timeout."},
    {18, "ASPI:  Data Over/Under Run."},
    {19, "ASPI:  Unexpected bus free."},
    {20, "ASPI:  Target bus phase sequence failure."},
    {24, "ASPI:  Reservation conflict."},
    {34, "ASPI:  Command Terminated."},
    {40, "ASPI:  Queue full."},
    {128, "ASPI:  Invalid ASPI command."},
    {129, "ASPI:  Invalid host adapter number."},
    {130, "ASPI:  SCSI device not installed."},
    {224, "ASPI:  Invalid parameter set in SRB."},
    {225, "ASPI:  Buffer not aligned."},
    {226, "ASPI:  Unsupported Windows mode."},
    {227, "ASPI:  No ASPI managers resident."},
    {228, "ASPI:  ASPI for windows failed init."},
    {229, "ASPI:  No resources available to execute cmd."},
    {230, "ASPI:  Buffer size to big to handle!"},
    {231, "ASPI:  The DLLs/EXEs of ASPI don't version check."},
    {232, "ASPI:  No host adapters to manage."},
    {233, "ASPI:  Couldn't allocate resources needed to init."},
    {256, "ASPI:  Couldn't load WNASPI32.DLL."},
    {257, "ASPI:  Failed getting proc address."},
    {258, "ASPI:  WNASPI initialization fault"},
    {259, "ASPI:  Buffer allocation failed."},
    {260, "ASPI:  Function does not exist in this version of WNASPI32.DLL."},
    {261, "ASPI:  Buffer free failed."},
    {262, "ASPI:  Couldn't create event."},
    {263, "ASPI:  Check Condition."},
    {264, "ASPI:  Condition met."},
    {265, "ASPI:  Intermediate."},
    {266, "ASPI:  Intermediate-condition met."},
    {267, "ASPI:  Event does not exist."},
};

// Texts used when the SPTI path is in force; 2 and 263 both read as Check Condition.
constexpr StatusTextEntry kSptiTexts[] = {
    {0, "SPTI:  Status Good."},
    {2, "SPTI:  Check Condition."},
    {4, "SPTI:  Condition Met."},
    {8, "SPTI:  Busy."},
    {11, "SPTI:  Adapter timed out."},
    {16, "SPTI:  Intermediate."},
    {17, "SPTI:  Selection Timeout."},
    {18, "SPTI:  Data Over/Under Run."},
    {20, "SPTI:  Intermediate-condition met."},
    {24, "SPTI:  Reservation conflict."},
    {34, "SPTI:  Command Terminated."},
    {40, "SPTI:  Queue full."},
    {130, "SPTI:  Device is not connected."},
    {224, "SPTI:  Invalid parameter in SRB."},
    {233, "SPTI:  Insufficient resources available."},
    {259, "SPTI:  Buffer allocation failed."},
    {261, "SPTI:  Buffer free failed."},
    {263, "SPTI:  Check Condition."},
    {513, "SPTI:  Error Was Reported."},
    {514, "SPTI:  I/O Device Error."},
};

// Codes from kFirstDiscCode up, looked up only by FormatStatusText.
constexpr StatusTextEntry kDiscTexts[] = {
    {2048, "Disc:  Error opening file."},
    {2049, "Disc:  Buffer Allocation Failure."},
    {2288, "Disc:  Flash Data Invalid."},
};

constexpr const char* kAspiUnknown = "ASPI:  Unknown Error Code.";
// The SPTI fallback shows the code itself in four hex digits: 300 gives "SPTI:  Unknown Error
// Code=012C.".
constexpr const char* kSptiUnknownFormat = "SPTI:  Unknown Error Code=%04X.";
constexpr const char* kResidueFormat = "%s  Residue: 0x%x";
constexpr const char* kDriveUnknown = "VXO:  Unknown Error Code.";
constexpr const char* kDiscUnknown = "Disc:  Unknown Error Code.";
constexpr StatusCode kFirstDriveCode = 512;
constexpr StatusCode kFirstDiscCode = 2048;

// Linear search over a fixed-size table; returns null when no entry has the code.
template <size_t N>
const char* Find(const StatusTextEntry (&table)[N], StatusCode code) {
  for (const StatusTextEntry& e : table)
    if (e.code == code) return e.text;
  return nullptr;
}

}  // namespace

std::string TransportStatusText(StatusCode code, bool useSpti, uint32_t residual) {
  char buf[128];
  // The interface flag chooses one table only; a code missing from it is not looked up in the
  // other.
  const char* text = useSpti ? Find(kSptiTexts, code) : Find(kAspiTexts, code);
  if (!text) {
    // ASPI has one fixed unknown text and never shows the code.
    if (!useSpti) return kAspiUnknown;
    std::snprintf(buf, sizeof buf, kSptiUnknownFormat, static_cast<unsigned>(code));
    return buf;
  }
  // The residual is appended only to a known over/under-run text: residual 512 with SPTI gives
  // "SPTI:  Data Over/Under Run.  Residue: 0x200"; residual 0 leaves the plain text.
  if (code == kOverUnderRun && residual != 0) {
    std::snprintf(buf, sizeof buf, kResidueFormat, text, static_cast<unsigned>(residual));
    return buf;
  }
  return text;
}

std::string DriveStatusText(StatusCode code, bool useSpti, uint32_t residual) {
  // From this entry point, codes 512 and above never reach the transport tables and always read as
  // the drive's unknown code.
  if (code >= kFirstDriveCode) return kDriveUnknown;
  return TransportStatusText(code, useSpti, residual);
}

std::string FormatStatusText(StatusCode code, bool useSpti, uint32_t residual) {
  // Codes below 2048 pass through the drive and transport ranges. Above that, a code missing from
  // the disc table gets the disc unknown text.
  if (code < kFirstDiscCode) return DriveStatusText(code, useSpti, residual);
  const char* text = Find(kDiscTexts, code);
  return text ? text : kDiscUnknown;
}

}  // namespace device

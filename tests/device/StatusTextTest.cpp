/*
 * Checks that status codes turn into the exact expected text, table row by table row. Each row
 * gives a code, whether SPTI is in use, a residual count and the expected string. In the first
 * test, codes below 512 give transport text, 512 to 2047 give VXO text and 2048 up give Disc text.
 * The second test compares TransportStatusText and DriveStatusText on codes where they differ.
 */
#include <gtest/gtest.h>

#include "device/StatusText.h"

namespace {

struct TextRow {
  device::StatusCode code;
  bool useSpti;
  // Only the rows with code 18 use this: a nonzero value adds a hex residue, so 512 prints as
  // "0x200"; 0 adds nothing.
  uint32_t residual;
  const char* expected;
};

}  // namespace

TEST(StatusText, FormatStatusText) {
  const TextRow rows[] = {
      {0, false, 0, "No error detected."},
      {0, true, 0, "SPTI:  Status Good."},
      {2, false, 0, "ASPI:  SRB aborted."},
      {2, true, 0, "SPTI:  Check Condition."},
      {11, false, 0, "ASPI:  Adapter timed out processing SRB."},
      {11, true, 0, "SPTI:  Adapter timed out."},
      {17, false, 0, "ASPI:  Selection Timeout."},
      {18, true, 512, "SPTI:  Data Over/Under Run.  Residue: 0x200"},
      {18, true, 0, "SPTI:  Data Over/Under Run."},
      {18, false, 0xABCDEF01, "ASPI:  Data Over/Under Run.  Residue: 0xabcdef01"},
      {18, false, 0, "ASPI:  Data Over/Under Run."},
      {128, true, 0, "SPTI:  Unknown Error Code=0080."},
      {128, false, 0, "ASPI:  Invalid ASPI command."},
      {230, false, 0, "ASPI:  Buffer size to big to handle!"},
      {231, false, 0, "ASPI:  The DLLs/EXEs of ASPI don't version check."},
      {257, false, 0, "ASPI:  Failed getting proc address."},
      {257, true, 0, "SPTI:  Unknown Error Code=0101."},
      {258, false, 0, "ASPI:  WNASPI initialization fault"},
      {263, false, 0, "ASPI:  Check Condition."},
      {263, true, 0, "SPTI:  Check Condition."},
      {267, false, 0, "ASPI:  Event does not exist."},
      {268, false, 0, "ASPI:  Unknown Error Code."},
      {1, false, 0, "ASPI:  Unknown Error Code."},
      {1, true, 0, "SPTI:  Unknown Error Code=0001."},
      {511, true, 0, "SPTI:  Unknown Error Code=01FF."},
      // 512 and up: the drive command set's own range.
      {512, true, 0, "VXO:  Unknown Error Code."},
      {513, true, 0, "VXO:  Unknown Error Code."},
      {600, false, 0, "VXO:  Unknown Error Code."},
      {2047, true, 0, "VXO:  Unknown Error Code."},
      {2048, true, 0, "Disc:  Error opening file."},
      {2049, false, 0, "Disc:  Buffer Allocation Failure."},
      {2288, true, 0, "Disc:  Flash Data Invalid."},
      {2300, true, 0, "Disc:  Unknown Error Code."},
      {0x8000, true, 0, "Disc:  Unknown Error Code."},
      {0xFFFF, false, 0, "Disc:  Unknown Error Code."},
  };
  for (const TextRow& r : rows) {
    // Labels each failure with the row's code and transport, since the loop has no other row
    // marker.
    SCOPED_TRACE(::testing::Message() << r.code << (r.useSpti ? " SPTI" : " ASPI"));
    EXPECT_EQ(device::FormatStatusText(r.code, r.useSpti, r.residual), r.expected);
  }
}

// Unlike FormatStatusText, TransportStatusText still gives SPTI text for 513 and 514. It also
// prints unknown SPTI codes as four hex digits, so 0x1234 becomes "1234".
TEST(StatusText, TransportTextKeepsTheCodesAboveTheDriveRange) {
  const TextRow rows[] = {
      {513, true, 0, "SPTI:  Error Was Reported."},
      {514, true, 0, "SPTI:  I/O Device Error."},
      {514, false, 0, "ASPI:  Unknown Error Code."},
      {0x1234, true, 0, "SPTI:  Unknown Error Code=1234."},
      {18, true, 1, "SPTI:  Data Over/Under Run.  Residue: 0x1"},
  };
  for (const TextRow& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(device::TransportStatusText(r.code, r.useSpti, r.residual), r.expected);
  }
  // DriveStatusText gives VXO text for 514 but SPTI text for 259, which is below 512.
  EXPECT_EQ(device::DriveStatusText(514, true, 0), "VXO:  Unknown Error Code.");
  EXPECT_EQ(device::DriveStatusText(259, true, 0), "SPTI:  Buffer allocation failed.");
}

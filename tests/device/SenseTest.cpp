// One reader for both sense formats: the same answer gives the same key,
// codes and information whichever format the device chose, and nothing past
// the bytes the device returned is read.

#include <gtest/gtest.h>

#include <vector>

#include "device/Sense.h"

namespace device {
namespace {

// Copies the bytes into a zeroed SenseBuffer, so everything past what the "device" returned reads
// 0.
SenseBuffer Buffer(std::vector<uint8_t> bytes) {
  SenseBuffer b{};
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return b;
}

// Expected fields in order: present, key, ASC, ASCQ, deferred, information valid, information.
// Fixed F0h sets the valid bit, and bytes 3–6 give 00010203h. Descriptor length 12 covers the
// 12-byte information descriptor at byte 8; length 6 ends at byte 13, so it is not read. Fixed
// length 4 stops before bytes 12–13, so ASC and ASCQ read 0.
TEST(ReadSense, FixedAndDescriptorFormatsReadAlike) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Sense expected;
  };
  const Case cases[] = {
      {"fixed, information valid",
       {0xF0, 0, 0x03, 0x00, 0x01, 0x02, 0x03, 10, 0, 0, 0, 0, 0x11, 0x00},
       {true, kMediumError, 0x11, 0x00, false, true, 0x00010203}},
      {"fixed, deferred, information not valid",
       {0x71, 0, 0x23, 0, 0, 0, 7, 10, 0, 0, 0, 0, 0x0C, 0x02},
       {true, kMediumError, 0x0C, 0x02, true, false, 7}},
      {"descriptor, information descriptor",
       {0x72, 0x08, 0x40, 0x86, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 2},
       {true, kBlankCheck, 0x40, 0x86, false, true, 0x0000000100000002ull}},
      {"descriptor, information descriptor cut by the reply's end",
       {0x73, 0x02, 0x04, 0x01, 0, 0, 0, 6, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 2},
       {true, kNotReady, 0x04, 0x01, true, false, 0}},
      {"fixed, codes beyond the additional length read as 0",
       {0x70, 0, 0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0x29, 0x00},
       {true, kUnitAttention, 0, 0, false, false, 0}},
      {"no sense data", {0x00, 0, 0x05}, {}},
  };
  for (const Case& c : cases) {
    const Sense s = ReadSense(Buffer(c.bytes));
    EXPECT_EQ(s.present, c.expected.present) << c.name;
    EXPECT_EQ(s.key, c.expected.key) << c.name;
    EXPECT_EQ(s.asc, c.expected.asc) << c.name;
    EXPECT_EQ(s.ascq, c.expected.ascq) << c.name;
    EXPECT_EQ(s.deferred, c.expected.deferred) << c.name;
    EXPECT_EQ(s.informationValid, c.expected.informationValid) << c.name;
    EXPECT_EQ(s.information, c.expected.information) << c.name;
  }
}

// A key matches only with CHECK CONDITION status and that key. After ClearSense no sense is
// present, and not even kNoSense matches.
TEST(ReadSense, CheckedWithNeedsCheckConditionAndTheKey) {
  SenseBuffer b = Buffer({0x72, kIllegalRequest, 0x24, 0x00, 0, 0, 0, 0});
  EXPECT_TRUE(CheckedWith(kCheckCondition, b.data(), kIllegalRequest));
  EXPECT_FALSE(CheckedWith(kGood, b.data(), kIllegalRequest));
  EXPECT_FALSE(CheckedWith(kCheckCondition, b.data(), kNotReady));
  ClearSense(b.data());
  EXPECT_FALSE(ReadSense(b).present);
  EXPECT_FALSE(CheckedWith(kCheckCondition, b.data(), kNoSense));
}

// An over/underrun still ended good. ShortReplyIsGood turns it into kGood and passes any other
// status through.
TEST(StatusCodes, AShortReplyEndedGood) {
  EXPECT_TRUE(EndedGood(kGood));
  EXPECT_TRUE(EndedGood(kOverUnderRun));
  EXPECT_FALSE(EndedGood(kCheckCondition));
  EXPECT_EQ(ShortReplyIsGood(kOverUnderRun), kGood);
  EXPECT_EQ(ShortReplyIsGood(kSelectionTimeout), kSelectionTimeout);
}

}  // namespace
}  // namespace device

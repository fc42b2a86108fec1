// The short sense dialog shows descriptor-format sense (72h, 73h) in its
// fixed-format layout: the key and ASC/ASCQ where the device put them.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/Scsisenseshort.h"

namespace app {
namespace {

device::SenseBuffer Sense(const std::vector<uint8_t>& bytes) {
  device::SenseBuffer sense{};
  std::memcpy(sense.data(), bytes.data(), bytes.size());
  return sense;
}

TEST(ShortSense, DescriptorFormatShownInTheFixedLayout) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* valid;
    const char* errorCode;
    const char* ili;
    const char* key;
    const char* information;
    const char* asc;
    const char* ascq;
    const char* sksv;
    const char* sks;
  };
  const Case cases[] = {
      // 72h, ABORTED COMMAND, no descriptors.
      {"aborted command", {0x72, 0x0B, 0x00, 0x00, 0, 0, 0, 0x00}, "0", "0x70", "0", "0x0b",
       "0x00000000", "0x00", "0x00", "0", "0x000000"},
      // 73h (deferred), MEDIUM ERROR 11/00; information descriptor (VALID,
      // LBA 12345678h); sense key specific C0 00 02; block commands ILI.
      {"deferred medium error with descriptors",
       {0x73, 0x03, 0x11, 0x00, 0, 0, 0, 0x18,
        0x00, 0x0A, 0x80, 0x00, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78,  // information
        0x02, 0x06, 0, 0, 0xC0, 0x00, 0x02, 0x00,                    // sense key specific
        0x05, 0x02, 0x00, 0x20},                                     // block commands: ILI
       "1", "0x71", "1", "0x03", "0x12345678", "0x11", "0x00", "1", "0x400002"},
      // An information value beyond 32 bits has no place in the fixed layout.
      {"information above 32 bits",
       {0x72, 0x04, 0x44, 0x00, 0, 0, 0, 0x0C,
        0x00, 0x0A, 0x80, 0x00, 0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78},
       "0", "0x70", "0", "0x04", "0x00000000", "0x44", "0x00", "0", "0x000000"},
      // A descriptor running past the additional length is not read.
      {"descriptor past the reply",
       {0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 0x06, 0x02, 0x06, 0, 0, 0xC0, 0x12, 0x34, 0x00},
       "0", "0x70", "0", "0x02", "0x00000000", "0x3a", "0x00", "0", "0x000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShortSenseFields s = DecodeShortSense(Sense(c.bytes));
    EXPECT_EQ(s.valid, c.valid);
    EXPECT_EQ(s.errorCode, c.errorCode);
    EXPECT_EQ(s.ili, c.ili);
    EXPECT_EQ(s.senseKey, c.key);
    EXPECT_EQ(s.information, c.information);
    EXPECT_EQ(s.additionalLength, "0x0a");
    EXPECT_EQ(s.asc, c.asc);
    EXPECT_EQ(s.ascq, c.ascq);
    EXPECT_EQ(s.senseKeySpecificValid, c.sksv);
    EXPECT_EQ(s.senseKeySpecific, c.sks);
  }
}

}  // namespace
}  // namespace app

/*
 * Checks that ByteReader reads big-endian values, treats bytes past the end as zero, stops text at
 * the buffer end, and reports ranges that do not fit.
 */
#include <gtest/gtest.h>

#include "platform/BigEndian.h"

TEST(ByteReader, ReadsPastTheEndAsZero) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56};
  platform::ByteReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.u16(0), 0x1234);
  EXPECT_EQ(r.u32(1), 0x34560000u);
  EXPECT_EQ(r.u8(3), 0);
  EXPECT_EQ(r.text(1, 10), std::string("\x34\x56"));
  EXPECT_FALSE(r.has(2, 2));
}

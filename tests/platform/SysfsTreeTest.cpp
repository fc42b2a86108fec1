/*
 * Checks that the sysfs parsers accept only exact forms. Device names must be four colon-separated
 * decimal fields, with the host limited to 32 bits and the lun to 64 bits. Host names need a
 * lowercase "host" prefix. ParseInteger allows a sign and surrounding whitespace, but rejects hex,
 * trailing text and overflow.
 */
#include <gtest/gtest.h>

#include "platform/SysfsTree.h"

namespace sysfs = platform::sysfs;

TEST(SysfsTree, ParsesOnlyWellFormedNames) {
  sysfs::Hctl a;
  ASSERT_TRUE(sysfs::ParseHctl("10:0:300:18446744073709551615", a));
  EXPECT_EQ(a.host, 10u);
  EXPECT_EQ(a.target, 300u);
  EXPECT_EQ(a.lun, UINT64_MAX);
  for (const char* bad : {"", "1:2:3", "1:2:3:4:5", "a:0:0:0", "1::0:0", "1:0:0:0 ", "-1:0:0:0",
                          "4294967296:0:0:0", "target1:0:0", "1:0:0:18446744073709551616"})
    EXPECT_FALSE(sysfs::ParseHctl(bad, a)) << bad;

  uint32_t n = 0;
  EXPECT_TRUE(sysfs::ParseHostName("host12", n));
  EXPECT_EQ(n, 12u);
  for (const char* bad : {"host", "hostx", "host-1", "Host1", "host1a", "host99999999999"})
    EXPECT_FALSE(sysfs::ParseHostName(bad, n)) << bad;
}

TEST(SysfsTree, ParsesNumbersStrictly) {
  EXPECT_EQ(sysfs::ParseInteger(" 12\n"), 12);
  EXPECT_EQ(sysfs::ParseInteger("-1"), -1);
  EXPECT_EQ(sysfs::ParseInteger("+7"), 7);
  for (const char* bad : {"", "\n", "12abc", "0x10", "+-5", "1 2", "99999999999999999999"})
    EXPECT_EQ(sysfs::ParseInteger(bad), std::nullopt) << bad;
}

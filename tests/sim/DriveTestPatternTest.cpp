// The test pattern generator shared by the drive tests and the simulated drives.

#include <gtest/gtest.h>

#include <vector>

#include "commands/TestPattern.h"

namespace {

using commands::TestPattern;

TEST(DriveTestPattern, Stream1GivesTheKnownFirstBytes) {
  std::vector<uint8_t> block(8192);
  TestPattern::PatternBlock(block.data(), block.size());
  const std::vector<uint8_t> first(block.begin(), block.begin() + 8);
  EXPECT_EQ(first, (std::vector<uint8_t>{0x66, 0x9D, 0x6F, 0x62, 0x81, 0xB5, 0x2F, 0xD5}));
  // The cached copy is the same block, and a shorter block is its prefix.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), TestPattern::CachedPattern8K()));
  std::vector<uint8_t> small(512);
  TestPattern::PatternBlock(small.data(), small.size());
  EXPECT_TRUE(std::equal(small.begin(), small.end(), block.begin()));
}

TEST(DriveTestPattern, StreamsStartFromThePublishedSeedsAndCanBeSavedAndRestored) {
  TestPattern t;
  EXPECT_EQ(t.State(0), 0);
  EXPECT_EQ(t.State(1), 1973272912);
  EXPECT_EQ(t.State(27), 1385516923);
  EXPECT_EQ(t.State(99), 638580085);
  // Stream 0 stays at 0: u = (1 + 1) / 2^24.
  EXPECT_DOUBLE_EQ(t.Next(0), 2.0 / 16777216.0);
  const int32_t saved = t.State(27);
  const double a = t.Next(27);
  const double b = t.Next(27);
  EXPECT_GT(a, 0.0);
  EXPECT_LE(a, 1.0);
  t.SetState(27, saved);
  EXPECT_EQ(t.Next(27), a);
  EXPECT_EQ(t.Next(27), b);
  t.InitStreams();
  EXPECT_EQ(t.State(27), 1385516923);
}

TEST(DriveTestPattern, FillStaysInsideTheRange) {
  TestPattern t;
  std::vector<uint8_t> bytes(4000);
  t.Fill(bytes.data(), bytes.size(), 5, 10, 20);
  for (uint8_t b : bytes) {
    EXPECT_GE(b, 10);
    EXPECT_LE(b, 21);  // u can reach exactly 1.0, which gives hi + 1
  }
}

}  // namespace

// The pieces of the basic performance engine on their own: the band walk
// (where each transfer goes, where it stops) and the check of the blocks the
// read sub-tests read back, for the VXO and the MO test block.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/StatusMessages.h"
#include "commands/TestPattern.h"
#include "drivetests/BpBands.h"
#include "drivetests/BpBlockCheck.h"

namespace {

using drivetests::BandLayout;
using drivetests::BandSteps;
using drivetests::BandWalk;
using drivetests::StatusCode;

// What a walk did: its transfers (LBA, blocks) and band events in order.
struct Trace {
  std::vector<std::string> events;
  BandWalk walk;
  StatusCode status = 0;
};

// Transfers succeed unless they reach `failAt` (the transfer number, from
// 1); bandDone says stop at band `stopAfterBand`; abort before transfer
// number `abortAt`.
Trace Walk(const BandLayout& layout, int failAt = 0, int stopAfterBand = -1, int abortAt = 0) {
  Trace t;
  int transfers = 0;
  const BandSteps steps{
      .aborted = [&] { return transfers + 1 == abortAt; },
      .bandDone =
          [&](const BandWalk& w) {
            t.events.push_back("done " + std::to_string(w.band));
            return static_cast<int>(w.band) != stopAfterBand;
          },
      .bandBegun =
          [&](const BandWalk& w) {
            t.events.push_back("band " + std::to_string(w.band) + " at " +
                               std::to_string(w.bandStart));
            return StatusCode{0};
          },
      .transfer =
          [&](BandWalk& w, uint32_t blocks) {
            t.events.push_back(std::to_string(w.lba) + "+" + std::to_string(blocks));
            if (++transfers == failAt) {
              w.total += 1;  // one block made it
              return StatusCode{263};
            }
            w.Advance(blocks);
            return StatusCode{0};
          },
  };
  t.status = drivetests::WalkBands(layout, t.walk, steps);
  return t;
}

// Three bands of five blocks, twenty apart from LBA 100, two blocks a
// transfer: each band's last transfer is cut at its end, the next band
// starts at its own LBA, and the last band ends the walk without a boundary.
TEST(BandWalk, TransfersAreCutAtEachBandsEnd) {
  const BandLayout layout{
      .first = 100, .bandLength = 5, .bandSpacing = 20, .blocksPerTransfer = 2, .bands = 3};
  const Trace t = Walk(layout);
  EXPECT_EQ(t.events, (std::vector<std::string>{
                          "100+2", "102+2", "104+1", "done 0", "band 1 at 120", "120+2", "122+2",
                          "124+1", "done 1", "band 2 at 140", "140+2", "142+2", "144+1"}));
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.walk.total, 15u);
  EXPECT_EQ(t.walk.band, 2u);
}

// What ends a walk early, and what it leaves: a failed transfer (with what
// it counted itself), a band boundary that says stop, an abort.
TEST(BandWalk, EndsWhereAStepSaysSo) {
  const BandLayout layout{
      .first = 0, .bandLength = 4, .bandSpacing = 10, .blocksPerTransfer = 2, .bands = 50};
  struct Case {
    const char* name;
    int failAt, stopAfterBand, abortAt;
    StatusCode status;
    uint32_t total;
    size_t events;
  };
  const Case cases[] = {
      {"the fourth transfer fails", 4, -1, 0, 263, 7, 6},
      {"band 1's boundary says stop", 0, 1, 0, 0, 8, 7},
      {"abort before the third transfer", 0, -1, 3, app::kTestAborted, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace t = Walk(layout, c.failAt, c.stopAfterBand, c.abortAt);
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(t.walk.total, c.total);
    EXPECT_EQ(t.events.size(), c.events);
  }
}

// A block check of the blocks given, read from LBA 1000, answering every
// question with `answer`: the questions asked, as "message LBA byte
// expected received".
std::vector<std::string> Check(const drivetests::TestBlockFormat& format,
                               const std::vector<std::vector<uint8_t>>& blocks,
                               StatusCode answer = 0, StatusCode* result = nullptr) {
  const uint32_t length = static_cast<uint32_t>(blocks.front().size());
  std::vector<uint8_t> pattern(length);
  commands::TestPattern::PatternBlock(pattern.data(), length);
  std::vector<uint8_t> buffer;
  for (const auto& b : blocks) buffer.insert(buffer.end(), b.begin(), b.end());
  std::vector<std::string> asked;
  drivetests::BlockCheck check(format, pattern.data(), length);
  const StatusCode status = check.Check(
      buffer.data(), static_cast<uint32_t>(blocks.size()), 1000,
      [&](const char* message, uint32_t expected, uint32_t received, uint32_t lba, uint32_t at) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %u %u %08x %08x", message, lba, at, expected,
                      received);
        asked.push_back(text);
        return answer;
      });
  if (result) *result = status;
  return asked;
}

constexpr drivetests::TestBlockFormat kVxo{drivetests::kTestWord, 24, true};
constexpr drivetests::TestBlockFormat kMo{drivetests::kMoHeaderWord, 16, false};

// A block of `length` bytes: the pattern with a header word in front (0 for
// none), its last word changed when `spoilLast`, or all zero.
std::vector<uint8_t> Block(uint32_t header, bool pattern = true, bool spoilLast = false) {
  std::vector<uint8_t> b(64);
  if (pattern) commands::TestPattern::PatternBlock(b.data(), b.size());
  if (header != 0)
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
  if (spoilLast) b[63] ^= 0xFF;
  return b;
}

// The VXO header is 24 bytes and a raw pattern block makes every later block
// a compared one; the MO header is 16 bytes and a raw block is compared only
// itself.
// A transfer must move at least one block and no more than a 10-byte command
// can name: block lengths whose buffer's worth is a multiple of 65,536 blocks
// used to give 0 blocks a transfer, and the write and read loops then sent
// 0-block commands for ever.
TEST(BandWalk, BlocksPerTransferFitOneCommand) {
  struct Case {
    uint32_t buffer;
    uint32_t blockLength;
    uint16_t blocks;
  };
  const Case cases[] = {
      {0xA0000, 8192, 80},   {0x80000, 2048, 256},  {0x80000, 512, 1024},
      {0xA0000, 10, 0},      {0xA0000, 5, 0},       {0xA0000, 1, 0},
      {0x80000, 8, 0},       {0x80000, 1, 0},       {0xA0000, 3, 0},  // 218,453 blocks
      {0xA0000, 11, 59578},  {0xA0000, 0xA0001, 0}, {0xA0000, 0, 0},
      {0xFFFF, 1, 0xFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(drivetests::BlocksPerTransfer(c.buffer, c.blockLength), c.blocks)
        << c.buffer << "/" << c.blockLength;
}

TEST(BlockCheck, FindsMiscomparesAndBlocksWithoutHeader) {
  const std::vector<std::vector<uint8_t>> blocks = {Block(drivetests::kTestWord),
                                                    Block(drivetests::kTestWord, true, true),
                                                    Block(0, false), Block(0), Block(0, false)};
  EXPECT_EQ(Check(kVxo, blocks),
            (std::vector<std::string>{"Data Compare Error 1001 60 2bebb4c7 2bebb438",
                                      "Test Media ID Error 1002 0 54455354 00000000",
                                      "Data Compare Error 1004 24 6c059409 00000000"}));
  const std::vector<std::vector<uint8_t>> mo = {
      Block(drivetests::kMoHeaderWord), Block(drivetests::kTestWord), Block(0), Block(0, false)};
  EXPECT_EQ(Check(kMo, mo),
            (std::vector<std::string>{"Test Media ID Error 1001 0 5aa55aa5 54455354",
                                      "Test Media ID Error 1003 0 5aa55aa5 00000000"}));
  // A No ends the check at the first question, with its status.
  StatusCode status = 0;
  EXPECT_EQ(Check(kMo, mo, app::kReadMiscompare, &status).size(), 1u);
  EXPECT_EQ(status, app::kReadMiscompare);
}

}  // namespace

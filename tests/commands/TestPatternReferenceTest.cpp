// The test pattern generator against reference output computed outside the
// project (data/pattern-reference.txt) and the published start values of its
// 100 streams (data/lcg-stream-seeds.txt). Every line of both files is checked.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Sha256.h"
#include "commands/TestPattern.h"
#include "TestPaths.h"

namespace commands {
namespace {

// The lines of a data file without comments and blank lines.
std::vector<std::string> DataLines(const char* name) {
  // The path is the build's test data folder plus the name; a file that cannot be opened fails the
  // test here but still returns an empty list, so the callers' line counts fail too.
  std::ifstream in(std::string(VXO_TEST_DATA_DIR) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Stripping a trailing CR lets the data files be read the same with CR LF or LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A comment is only a line whose first character is '#'.
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

std::string Hex(const std::string& text) {
  // The digest helper takes bytes, so the characters are passed as unsigned bytes with the
  // string's length.
  return testsupport::Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// These fixed digests check the digest helper itself before the fill test relies on it to compare
// generated bytes.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks, with the length in the second.
  EXPECT_EQ(Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes runs the helper through many blocks.
  EXPECT_EQ(Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(TestPatternReference, FillLinesGiveTheDigestAndTheState) {
  const std::vector<std::string> lines = DataLines("pattern-reference.txt");
  size_t fills = 0;
  for (const std::string& line : lines) {
    // Each fill line reads: stream, lo, hi, byte count, expected digest, expected stream state
    // afterwards.
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind != "fill") continue;
    int stream = 0, lo = 0, hi = 0;
    size_t count = 0;
    std::string digest;
    int64_t state = 0;
    ASSERT_TRUE(s >> stream >> lo >> hi >> count >> digest >> state) << line;
    // A fresh table for each line makes every reference start from the stream's start value,
    // independent of the lines before it.
    TestPattern table;
    std::vector<uint8_t> bytes(count);
    table.Fill(bytes.data(), bytes.size(), stream, lo, hi);
    EXPECT_EQ(testsupport::Sha256Hex(bytes.data(), bytes.size()), digest) << line;
    EXPECT_EQ(table.State(stream), state) << line;
    ++fills;
  }
  // The fixed count catches a truncated file or a changed keyword, which would otherwise only skip
  // lines.
  EXPECT_EQ(fills, 24u);
}

TEST(TestPatternReference, NextLinesGiveTheExactNumerator) {
  const std::vector<std::string> lines = DataLines("pattern-reference.txt");
  size_t nexts = 0;
  for (const std::string& line : lines) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind != "next") continue;
    int stream = 0, index = 0;
    int64_t numerator = 0;
    ASSERT_TRUE(s >> stream >> index >> numerator) << line;
    TestPattern table;
    double u = 0;
    // After the loop u holds the index-th draw of the stream, counted from 1; an index of 0 leaves
    // u at 0.
    for (int i = 0; i < index; ++i) u = table.Next(stream);
    // u is an exact binary fraction, so the numerator comes back exactly.
    EXPECT_EQ(u * 16777216.0, static_cast<double>(numerator)) << line;
    ++nexts;
  }
  EXPECT_EQ(nexts, 40u);
}

TEST(TestPatternReference, StartValuesOfEveryStream) {
  const std::vector<std::string> lines = DataLines("lcg-stream-seeds.txt");
  // Exactly one line per stream is expected.
  ASSERT_EQ(lines.size(), 100u);
  for (const std::string& line : lines) {
    std::istringstream s(line);
    int stream = -1;
    int64_t start = -1;
    ASSERT_TRUE(s >> stream >> start) << line;
    EXPECT_EQ(TestPattern::StartValue(stream), start) << line;
    // A newly constructed table must hold each stream at its start value, the same number
    // StartValue returns.
    EXPECT_EQ(TestPattern().State(stream), start) << line;
  }
}

TEST(TestPatternReference, PatternBlockStartsWithThePublishedBytes) {
  uint8_t b[8];
  TestPattern::PatternBlock(b, sizeof b);
  const uint8_t expected[8] = {0x66, 0x9D, 0x6F, 0x62, 0x81, 0xB5, 0x2F, 0xD5};
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), std::vector<uint8_t>(expected, expected + 8));
}

}  // namespace
}  // namespace commands

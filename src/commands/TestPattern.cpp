/*
 * Generates the test pattern. Each of the 100 streams keeps its own state in state_. Next advances
 * one stream by two multiplications modulo 2^31 - 1 and scales the result into (0, 1]; Fill maps
 * those values to bytes. PatternBlock and CachedPattern8K build stream 1's block from a fresh
 * table, so the bytes never depend on a caller's state.
 */
#include "commands/TestPattern.h"

#include <cmath>

namespace commands {
namespace {

// Start values of the 100 streams: the published seed table of the Law and
// Kelton generator (kept in the project's data file lcg-stream-seeds.txt).
// Stream 0 starts at 0.
constexpr std::array<int32_t, TestPattern::kStreams> kStartValues = {
    0, 1973272912, 281629770, 20006270, 1280689831,
    2096730329, 1933576050, 913566091, 246780520, 1363774876,
    604901985, 1511192140, 1259851944, 824064364, 150493284,
    242708531, 75253171, 1964472944, 1202299975, 233217322,
    1911216000, 726370533, 403498145, 993232223, 1103205531,
    762430696, 1922803170, 1385516923, 76271663, 413682397,
    726466604, 336157058, 1432650381, 1120463904, 595778810,
    877722890, 1046574445, 68911991, 2088367019, 748545416,
    622401386, 2122378830, 640690903, 1774806513, 2132545692,
    2079249579, 78130110, 852776735, 1187867272, 1351423507,
    1645973084, 1997049139, 922510944, 2045512870, 898585771,
    243649545, 1004818771, 773686062, 403188473, 372279877,
    1901633463, 498067494, 2087759558, 493157915, 597104727,
    1530940798, 1814496276, 536444882, 1663153658, 855503735,
    67784357, 1432404475, 619691088, 119025595, 880802310,
    176192644, 1116780070, 277854671, 1366580350, 1142483975,
    2026948561, 1053920743, 786262391, 1792203830, 1494667770,
    1923011392, 1433700034, 1244184613, 1147297105, 539712780,
    1545929719, 190641742, 1645390429, 264907697, 620389253,
    1502074852, 927711160, 364849192, 2049576050, 638580085,
};

constexpr int32_t kModulus = 2147483647;
constexpr int32_t kMult1 = 24112;
constexpr int32_t kMult2 = 26143;

// One multiplication modulo 2^31 - 1 with the 16-bit split of the generator,
// which never overflows 32-bit arithmetic.
int32_t MultiplyMod(int32_t z, int32_t mult) {
  // Splitting keeps products within int32: the low 16 bits times the larger multiplier are at most
  // 65,535 x 26,143 = 1,713,281,505, below 2^31 - 1.
  int32_t lowprd = (z & 65535) * mult;
  int32_t hi31 = (z >> 16) * mult + (lowprd >> 16);
  // The low 15 bits of hi31 move to bits 16-30, and its bits above 15 are added back as units,
  // since 2^31 leaves 1 modulo 2^31 - 1; subtracting the modulus first and adding it back when
  // negative brings z into range. A z of 0 stays 0.
  z = ((lowprd & 65535) - kModulus) + ((hi31 & 32767) << 16) + (hi31 >> 15);
  if (z < 0) z += kModulus;
  return z;
}

}  // namespace

void TestPattern::InitStreams() { state_ = kStartValues; }

int32_t TestPattern::StartValue(int stream) { return kStartValues[Index(stream)]; }

double TestPattern::Next(int stream) {
  int32_t& z = state_[Index(stream)];
  z = MultiplyMod(MultiplyMod(z, kMult1), kMult2);
  // z >> 7 keeps the top 24 bits, and | 1 then + 1 keep the value above 0: z = 2^31 - 2 gives
  // (16,777,215 + 1) / 2^24 = 1.0, and z = 0 gives 2 / 2^24.
  return static_cast<double>(((z >> 7) | 1) + 1) / 16777216.0;
}

void TestPattern::Fill(uint8_t* dst, size_t n, int stream, int lo, int hi) {
  const double span = static_cast<double>(hi - lo + 1);
  for (size_t i = 0; i < n; ++i) {
    // With lo 0 and hi 255 the span is 256, so u = 1.0 gives 256, which the mask turns into 0.
    const double v = std::trunc(Next(stream) * span + lo);
    dst[i] = static_cast<uint8_t>(static_cast<int64_t>(v) & 0xFF);
  }
}

void TestPattern::PatternBlock(uint8_t* dst, size_t length) {
  TestPattern table;
  table.Fill(dst, length, 1, 0, 255);
}

const uint8_t* TestPattern::CachedPattern8K() {
  // Built once, on first call, by PatternBlock, so these bytes equal its first 8,192.
  static const std::array<uint8_t, 8192> block = [] {
    std::array<uint8_t, 8192> b{};
    PatternBlock(b.data(), b.size());
    return b;
  }();
  return block.data();
}

}  // namespace commands

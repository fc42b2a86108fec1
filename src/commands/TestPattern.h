#pragma once
// The test pattern generator: 100 independent streams of a prime-modulus
// multiplicative linear congruential generator (modulus 2^31 - 1, multipliers
// 24112 then 26143). The drive tests build their data blocks and random seek
// positions from it; the simulated drives use it to recognise test blocks.

#include <array>
#include <cstddef>
#include <cstdint>

namespace commands {

class TestPattern {
 public:
  static constexpr int kStreams = 100;

  // A table with every stream at its start value.
  TestPattern() { InitStreams(); }

  // Loads the 100 start values into the table.
  void InitStreams();
  // Advances stream s and returns u = (((z >> 7) | 1) + 1) / 2^24, in (0, 1].
  double Next(int stream);
  int32_t State(int stream) const { return state_[Index(stream)]; }
  void SetState(int stream, int32_t z) { state_[Index(stream)] = z; }
  // Fills n bytes from stream s with values in [lo, hi]: byte i is the low
  // 8 bits of trunc(u_i * (hi - lo + 1) + lo).
  void Fill(uint8_t* dst, size_t n, int stream, int lo, int hi);

  // The start value of a stream (0 for stream 0).
  static int32_t StartValue(int stream);
  // The pattern block: the first `length` bytes of stream 1 from its start
  // value, filled with lo 0 and hi 255. Its first bytes are 66 9D 6F 62.
  static void PatternBlock(uint8_t* dst, size_t length);
  // The same bytes from a table built once (the largest block is 8,192
  // bytes; longer requests are generated). Thread-safe.
  static const uint8_t* CachedPattern8K();

 private:
  static size_t Index(int stream) {
    return static_cast<size_t>(stream < 0 ? 0 : (stream >= kStreams ? kStreams - 1 : stream));
  }
  std::array<int32_t, kStreams> state_{};
};

}  // namespace commands

#pragma once
// What the basic performance tests recognise on a test disc: the signature
// in one of its last blocks, and the test blocks the read sub-tests check.
//
// A test block starts with its header (the VXO "TEST" header of 24 bytes,
// the MO 5AA55AA5h header of 16 bytes); the rest of it is the pattern block
// at the same offsets. A block holding the raw pattern block (no header) is
// compared as well.

#include <cstdint>
#include <functional>

#include "device/Types.h"

namespace drivetests {

using device::StatusCode;

constexpr uint32_t kPatternWord = 0x669D6F62;   // the pattern block's first word
constexpr uint32_t kTestWord = 0x54455354;      // "TEST", the VXO test block header
constexpr uint32_t kMoHeaderWord = 0x5AA55AA5;  // the MO test block header

// The signature is in one of the last five blocks of a test disc (last LBA
// down to last LBA - 4); nothing the tests write may land there.
constexpr uint32_t kSignatureBlocks = 5;

// The signature: 'T', 'E', 'S', 'T' at offsets 100, 110, 120 and 140 of a
// block, among the bytes received.
bool HoldsSignature(const uint8_t* block, uint32_t received);

// The big-endian 32-bit word at offset.
uint32_t WordAt(const uint8_t* p, uint32_t offset);

// The first difference of a block's words with the pattern block's, from
// byte offset `from` up to the last whole 32-bit word of the block: its
// offset, or -1 when they are equal. Words are compared big-endian.
long FirstDifference(const uint8_t* block, const uint8_t* pattern, uint32_t blockLength,
                     uint32_t from);

// How a kind of drive writes its test blocks.
struct TestBlockFormat {
  uint32_t headerWord;    // the first word of a test block
  uint32_t headerLength;  // bytes of header: the comparison starts behind it
  // Once a raw pattern block has been read, every later block of the
  // sub-test is compared, header or not.
  bool rawPatternLasts;
};

// The check of the blocks one read sub-test reads back. A test block (or a
// raw pattern block) whose words differ from the pattern block's gives
// "Data Compare Error" at the first differing word; any other block gives
// "Test Media ID Error" at byte 0. Each finding goes to the question.
class BlockCheck {
 public:
  // (message, expected word, received word, LBA, byte offset): 0 goes on,
  // any other status stops the check with it.
  using Question = std::function<StatusCode(const char*, uint32_t, uint32_t, uint32_t, uint32_t)>;

  BlockCheck(const TestBlockFormat& format, const uint8_t* pattern, uint32_t blockLength)
      : format_(format), pattern_(pattern), blockLength_(blockLength) {}

  // The `count` whole blocks at `blocks`, the first of them at `lba`.
  StatusCode Check(const uint8_t* blocks, uint32_t count, uint32_t lba, const Question& ask);

 private:
  TestBlockFormat format_;
  const uint8_t* pattern_;
  uint32_t blockLength_;
  bool rawPatternSeen_ = false;
};

}  // namespace drivetests

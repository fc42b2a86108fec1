/*
 * Checks blocks read back from a test disc against the pattern block. HoldsSignature spots the
 * disc's signature, WordAt reads big-endian words, and FirstDifference finds the first word that
 * differs. BlockCheck::Check walks a run of blocks and hands each finding to the caller's
 * question. The raw-pattern flag stays set in the object across Check calls.
 */
#include "drivetests/BpBlockCheck.h"

#include <cstring>

namespace drivetests {

bool HoldsSignature(const uint8_t* block, uint32_t received) {
  // Testing received first makes sure offset 140 was among the bytes read before it is indexed.
  return received > 140 && block[100] == 'T' && block[110] == 'E' && block[120] == 'S' &&
         block[140] == 'T';
}

uint32_t WordAt(const uint8_t* p, uint32_t offset) {
  return (uint32_t{p[offset]} << 24) | (uint32_t{p[offset + 1]} << 16) |
         (uint32_t{p[offset + 2]} << 8) | p[offset + 3];
}

long FirstDifference(const uint8_t* block, const uint8_t* pattern, uint32_t blockLength,
                     uint32_t from) {
  // The first test keeps blockLength - 4 from wrapping below zero in unsigned arithmetic.
  if (blockLength < 4 || from > blockLength - 4) return -1;
  // Only whole words are compared: blockLength 514 with from 24 gives end 24 + 488 = 512, so the
  // last two bytes are never checked.
  const uint32_t end = from + (blockLength - from) / 4 * 4;
  // One memcmp over the whole area; the word is looked for only on a miscompare.
  if (std::memcmp(block + from, pattern + from, end - from) == 0) return -1;
  for (uint32_t at = from; at < end; at += 4)
    if (std::memcmp(block + at, pattern + at, 4) != 0) return static_cast<long>(at);
  return -1;
}

StatusCode BlockCheck::Check(const uint8_t* blocks, uint32_t count, uint32_t lba,
                             const Question& ask) {
  StatusCode status = 0;
  for (uint32_t j = 0; j < count && status == 0; ++j) {
    // The size_t product keeps j × blockLength_ from wrapping in 32 bits on a large transfer.
    const uint8_t* block = blocks + static_cast<size_t>(j) * blockLength_;
    const uint32_t first = WordAt(block, 0);
    const bool raw = first == kPatternWord;
    if (raw && format_.rawPatternLasts) rawPatternSeen_ = true;
    if (first == format_.headerWord || raw || rawPatternSeen_) {
      // A raw pattern block also skips its first headerLength bytes, because the comparison always
      // starts there.
      const long at = FirstDifference(block, pattern_, blockLength_, format_.headerLength);
      if (at >= 0) {
        const auto offset = static_cast<uint32_t>(at);
        status = ask("Data Compare Error", WordAt(pattern_, offset), WordAt(block, offset), lba + j,
                     offset);
      }
    } else {
      // A block that is neither a test block nor a raw pattern block is reported with the expected
      // header word and the word received at byte 0.
      status = ask("Test Media ID Error", format_.headerWord, first, lba + j, 0);
    }
  }
  return status;
}

}  // namespace drivetests

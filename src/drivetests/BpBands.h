#pragma once
// The band walk of the write and read sub-tests of both basic performance
// tests: `bands` bands of `bandLength` blocks, band k starting at
// first + k x bandSpacing, each walked in transfers of up to
// blocksPerTransfer blocks, cut at the end of the band.

#include <cstdint>
#include <functional>

#include "device/Types.h"

namespace drivetests {

using device::StatusCode;

constexpr uint32_t kBands = 50;

struct BandLayout {
  uint32_t first = 0;        // first LBA of band 0
  uint32_t bandLength = 0;   // blocks of a band
  uint32_t bandSpacing = 0;  // from one band's first LBA to the next one's
  uint32_t blocksPerTransfer = 0;
  uint32_t bands = kBands;
};

// Where a walk stands.
struct BandWalk {
  uint32_t band = 0;       // the band being walked
  uint32_t bandStart = 0;  // its first LBA
  uint32_t lba = 0;        // the next LBA
  uint32_t inBand = 0;     // blocks of the band done
  uint32_t total = 0;      // blocks done in the whole walk

  // A transfer of `blocks` blocks at lba is done.
  void Advance(uint32_t blocks) {
    lba += blocks;
    inBand += blocks;
    total += blocks;
  }
};

// What a sub-test does along the walk.
struct BandSteps {
  // Asked before every transfer: true ends the walk as aborted.
  std::function<bool()> aborted;
  // A band is complete and blocks were done: false ends the walk.
  std::function<bool(const BandWalk&)> bandDone;
  // The walk has moved to the start of the next band: a non-zero status
  // ends the walk with it.
  std::function<StatusCode(const BandWalk&)> bandBegun;
  // One transfer of `blocks` blocks at walk.lba. It advances the walk by
  // what it did; a non-zero status ends the walk with it.
  std::function<StatusCode(BandWalk&, uint32_t blocks)> transfer;
};

// Blocks of one transfer: as many as the transfer buffer holds, which a
// READ(10) or WRITE(10) must be able to name. 0 when the block length gives
// no such transfer: none fits the buffer, or more than 65,535 would.
uint16_t BlocksPerTransfer(uint32_t bufferSize, uint32_t blockLength);

// Walks from `first` until bands x bandLength blocks are done or a step ends
// the walk. Returns the status that ended it: 0 when all was done or
// bandDone said stop, 0x8001 when aborted, else the step's status.
StatusCode WalkBands(const BandLayout& layout, BandWalk& walk, const BandSteps& steps);

}  // namespace drivetests

#include "drivetests/BpBands.h"

#include <algorithm>

#include "app/StatusMessages.h"

namespace drivetests {

uint16_t BlocksPerTransfer(uint32_t bufferSize, uint32_t blockLength) {
  constexpr uint32_t kMostBlocks = 0xFFFF;  // the transfer length of a 10-byte command
  if (blockLength == 0) return 0;
  const uint32_t blocks = bufferSize / blockLength;
  return blocks <= kMostBlocks ? static_cast<uint16_t>(blocks) : 0;
}

StatusCode WalkBands(const BandLayout& layout, BandWalk& walk, const BandSteps& steps) {
  walk = BandWalk{.bandStart = layout.first, .lba = layout.first};
  const uint32_t target = layout.bandLength * layout.bands;
  StatusCode status = 0;
  while (walk.total < target && status == 0) {
    if (steps.aborted()) return app::kTestAborted;
    uint32_t blocks = std::min(layout.blocksPerTransfer, layout.bandLength - walk.inBand);
    if (blocks == 0) {
      // Band 0 starts without a boundary; the walk ends as the last band
      // is done, so the last band has no boundary either.
      if (walk.total != 0 && !steps.bandDone(walk)) break;
      ++walk.band;
      blocks = layout.blocksPerTransfer;
      walk.bandStart = walk.lba = walk.band * layout.bandSpacing + layout.first;
      walk.inBand = 0;
      if ((status = steps.bandBegun(walk)) != 0) break;
    }
    status = steps.transfer(walk, blocks);
  }
  return status;
}

}  // namespace drivetests

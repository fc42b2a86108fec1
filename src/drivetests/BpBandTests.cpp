// The write and read sub-tests of both basic performance tests, on the band
// walk: the set-up, the walk with its transfers and band boundaries, the
// check of the blocks read back, the evaluation of the drive's counters and
// the verdict. What differs by kind of drive comes from BpRun's derived class.

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "app/StatusMessages.h"
#include "device/Sense.h"
#include "device/Status.h"
#include "drivetests/BpEngine.h"
#include "platform/Format.h"

namespace drivetests {

// ---- set-up ------------------------------------------------------------------------------

StatusCode BpRun::PrepareBands() {
  // Set-up shared by the write and read sub-tests: two TEST UNIT READY tries, READ CAPACITY, the
  // transfer size, then the band spacing by the same rule as the media check and the band length
  // of the derived kind.
  StatusCode s = TestUnitReady(2);
  if (Failed(s, "Drive Not Ready")) return s;
  s = Capacity();
  if (Failed(s, "ReadCapacity ERROR")) return s;
  if ((s = TakeTransferSize()) != 0) return s;
  bandSpacing_ = lastLba_ >= 10 ? (lastLba_ - 10) / kBands : 0;
  bandLength_ = BandLength();
  return 0;
}

StatusCode BpRun::PrepareWrite() {
  StatusCode s = PrepareBands();
  if (s != 0) return s;
  Active(platform::Format("Write from LBA=%lu", static_cast<unsigned long>(startWriteLba_)));
  // Counters are cleared before the walk, so the snapshots at band ends and at the end count only
  // this sub-test.
  if ((s = ClearCounters(SubTest::Write)) != 0 || (s = WriteSetUp()) != 0) return s;
  // The pattern block in every block of the buffer; each transfer writes
  // only the headers.
  BuildPatternBlock(buffer_, blockLength_);
  // Block 0 is copied to every other block of one transfer, so the whole transfer area starts out
  // identical.
  for (uint32_t j = 1; j < blocksPerTransfer_; ++j)
    std::memcpy(buffer_ + static_cast<size_t>(j) * blockLength_, buffer_, blockLength_);
  dialog_.Status("Starting to Write");
  return 0;
}

StatusCode BpRun::PrepareRead(SubTest which, uint32_t first, std::vector<uint8_t>& pattern) {
  StatusCode s = PrepareBands();
  if (s != 0) return s;
  Active(platform::Format("Read from LBA=%lu", static_cast<unsigned long>(first)));
  // The read covers the same slice shape as the write, so a slice that does not fit ends the read
  // as media full.
  if (!SliceFits(first)) return MediaFull();
  if ((s = ClearCounters(which)) != 0) return s;
  // One pattern block, against which every block read back is compared.
  pattern.resize(blockLength_);
  BuildPatternBlock(pattern.data(), blockLength_);
  dialog_.Status("Starting to Read");
  return 0;
}

BandLayout BpRun::Layout(uint32_t first) const {
  return {.first = first,
          .bandLength = bandLength_,
          .bandSpacing = bandSpacing_,
          .blocksPerTransfer = blocksPerTransfer_};
}

// ---- the walk ----------------------------------------------------------------------------

bool BpRun::Aborted(const char* text) {
  // Returns true only when an abort was requested; WalkBands then returns kTestAborted.
  if (!dialog_.AbortRequested()) return false;
  dialog_.Status("%s", text);
  return true;
}

bool BpRun::BandDone(SubTest which, const BandWalk& walk, BandCounters& previous,
                     StatusCode& ownFailure) {
  // Counters not wanted mean the walk simply goes on.
  if (!BandCountersWanted(which)) return true;
  // A failed counter read is kept as the sub-test's own failure and posted; false stops the walk
  // with status 0, so the sub-test still concludes on what was done.
  if (const StatusCode s = ReadCounters(which); s != 0) {
    ownFailure = s;
    dialog_.Post(run_, s);
    return false;
  }
  BandCountersDone(which, walk, previous);
  return true;
}

StatusCode BpRun::WriteBandStart(const BandWalk& walk) {
  if (plan_.writeBandLine)
    dialog_.Status("Writing band %lu of %d", static_cast<unsigned long>(walk.band),
                   static_cast<int>(kBands));
  Progress(static_cast<int>(walk.band));
  // A non-zero status from the kind's hook ends the walk with it.
  if (const StatusCode s = WriteBandBegun(walk); s != 0) return s;
  Active(platform::Format("Writing from LBA=%lu", static_cast<unsigned long>(walk.lba)));
  return 0;
}

StatusCode BpRun::WriteTransfer(BandWalk& walk, uint32_t blocks) {
  const StatusCode s = WriteBlocks(walk, blocks);
  // The walk is not advanced; TransferFailed adds the blocks done before the failing LBA to
  // walk.total.
  if (s != 0) return TransferFailed(SubTest::Write, walk, blocks, s);
  walk.Advance(blocks);
  return 0;
}

StatusCode BpRun::ReadTransfer(BandWalk& walk, uint32_t blocks, bool initial, BlockCheck& check,
                               bool& blankStart) {
  // Cleared so that the sense read later by TransferFailed belongs to this command.
  device::ClearSense(run_.Sense());
  uint32_t received = 0;
  const StatusCode s = ReadBlocks(walk.lba, blocks, received);
  if (!device::EndedGood(s)) {
    blankStart = BlankAtStart(initial);
    // A blank disc at the initial read's start returns without the error line; the flag makes
    // ReadTest skip the verdict.
    return blankStart ? s : TransferFailed(SubTest::Read, walk, blocks, s);
  }
  // Only the blocks the drive returned whole are checked and count as read.
  const uint32_t lba = walk.lba;
  // With 256 blocks of 2048 bytes asked and 300,000 bytes received, 146 whole blocks are checked.
  const uint32_t whole = std::min(blocks, received / blockLength_);
  const StatusCode compared = check.Check(
      buffer_, whole, lba,
      [this](const char* message, uint32_t expected, uint32_t got, uint32_t at, uint32_t offset) {
        return dialog_.CompareQuestion(message, expected, got, at, offset);
      });
  // A transfer that ended good but short: the first block missing is a
  // read error.
  if (compared == 0 && whole < blocks)
    return TransferFailed(SubTest::Read, walk, blocks, device::kOverUnderRun, lba + whole);
  // The walk advances by the whole blocks even when the compare failed; a non-zero compare status
  // ends the walk.
  walk.Advance(whole);
  return compared;
}

StatusCode BpRun::TransferFailed(SubTest which, BandWalk& walk, uint32_t blocks, StatusCode status,
                                 std::optional<uint32_t> stoppedAt) {
  // The blocks before the failing LBA count as done.
  uint32_t failing = stoppedAt.value_or(SenseInformation());
  const bool write = which == SubTest::Write;
  // A failing LBA outside the transfer (for a write, past the last LBA or before walk.lba; for a
  // read, at or before walk.lba) counts as walk.lba, so nothing is added. Otherwise, walk.lba 1000
  // and failing LBA 1040 add 40 blocks to walk.total.
  if (write ? failing < walk.lba || failing > lastLba_ : failing <= walk.lba) failing = walk.lba;
  walk.total += failing - walk.lba;
  dialog_.Status("%s ERROR LBA %lu", write ? "WRITE" : "READ", static_cast<unsigned long>(failing));
  LogFailedTransfer(write ? "Write" : "Read", failing, walk, blocks);
  return status;
}

// ---- the sub-tests -----------------------------------------------------------------------

StatusCode BpRun::WriteTest() {
  Begin(SubTest::Write, "Initializing", static_cast<int>(kBands));
  StatusCode ownFailure = 0;
  BandCounters previous{};
  BandWalk walk;
  StatusCode status = PrepareWrite();
  if (status == 0)
    status = WalkBands(
        Layout(startWriteLba_), walk,
        {.aborted = [this] { return Aborted("Write Test Aborted"); },
         .bandDone =
             [&](const BandWalk& w) { return BandDone(SubTest::Write, w, previous, ownFailure); },
         .bandBegun = [this](const BandWalk& w) { return WriteBandStart(w); },
         .transfer = [this](BandWalk& w, uint32_t blocks) { return WriteTransfer(w, blocks); }});
  // Conclude runs even when the set-up failed, so every write ends with a verdict.
  return Conclude(SubTest::Write, status, ownFailure, walk.total);
}

StatusCode BpRun::ReadTest(bool initial) {
  const SubTest which = initial ? SubTest::InitialRead : SubTest::Read;
  Begin(which, "Initializing Test", static_cast<int>(kBands));
  // The initial read starts at LBA 0; the final read covers the slice the write used.
  const uint32_t first = initial ? 0 : startWriteLba_;
  StatusCode ownFailure = 0;
  BandCounters previous{};
  BandWalk walk;
  std::vector<uint8_t> pattern;
  bool blankStart = false;
  StatusCode status = PrepareRead(which, first, pattern);
  if (status == 0) {
    BlockCheck check(plan_.blocks, pattern.data(), blockLength_);
    status = WalkBands(
        Layout(first), walk,
        {.aborted = [this] { return Aborted("Test Aborted"); },
         .bandDone = [&](const BandWalk& w) { return BandDone(which, w, previous, ownFailure); },
         .bandBegun =
             [this](const BandWalk& w) {
               dialog_.Status("Reading band %lu of %d", static_cast<unsigned long>(w.band),
                              static_cast<int>(kBands));
               Progress(static_cast<int>(w.band));
               return StatusCode{0};
             },
         .transfer =
             [&](BandWalk& w, uint32_t blocks) {
               return ReadTransfer(w, blocks, initial, check, blankStart);
             }});
  }
  if (blankStart) {
    // No first run to read back: nothing to judge.
    startWriteLba_ = 0;
    ShowNoInitialRead("FAILS  ");
    piece_ = " 0.0, 0.0, 0.0";
    dialog_.ClearAbort();
    return 0;
  }
  // Conclude judges on walk.total, which counts only blocks read whole and matched.
  return Conclude(which, status, ownFailure, walk.total);
}

StatusCode BpRun::Conclude(SubTest which, StatusCode status, StatusCode ownFailure,
                           uint32_t total) {
  dialog_.ClearAbort();
  // A failure inside the sub-test is reported as it ends; the counters are
  // still judged on what was done.
  if (status != 0) {
    // The walk's failure becomes the sub-test's own failure and status is reset, so the counter
    // check below can still set a limit error.
    ownFailure = status;
    dialog_.Post(run_, status);
    status = 0;
  }
  Progress(static_cast<int>(total));
  SubTestRates rates;
  // With no blocks done there is nothing to judge: rates stay default and no counters are read.
  if (total != 0) {
    if (const StatusCode s = ReadCounters(which); s != 0) {
      ownFailure = s;
      dialog_.Post(run_, s);
    } else if (JudgeCounters(which, total, rates)) {
      status = app::kTestLimitExceeded;
      dialog_.Status(which == SubTest::Write ? "Write Rate Limit ERROR" : "Read Rate Limit ERROR");
      dialog_.Post(run_, status);
    }
  }
  // A sub-test passes only with neither a limit error nor a failure of its own.
  const bool passed = status == 0 && ownFailure == 0;
  const StatusCode result = Verdict(which, status, ownFailure);
  ShowRates(which, rates, passed);
  return result;
}

}  // namespace drivetests

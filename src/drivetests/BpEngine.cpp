/*
 * Drives one basic performance run on the dialog. OpenRun resets the rows and proves the log and
 * summary files can be appended to. StartSummary starts the summary line, and RunSubTests runs
 * start/stop, seek, initial read, write and read in that order. Each sub-test leaves its figures
 * in piece_, which AppendPiece adds to summary_, and EndRun writes the line and gives the final
 * verdict. recordedFailure_ keeps the last failure across sub-tests, so a run continued after a
 * failure still ends FAILS.
 */
#include "drivetests/BpEngine.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "app/RunLog.h"
#include "app/StatusMessages.h"
#include "commands/TestPattern.h"
#include "device/Sense.h"
#include "drivetests/BpShared.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

constexpr int kRandomStream = 27;

// What a sub-test logs and shows, in the order of SubTest.
struct SubTestTexts {
  const char* active;   // the step line when it starts
  const char* key;      // the prefix of its figures for scripts
  const char* begin;    // logged before it runs (the write's is the kind's)
  const char* aborted;  // logged when aborted (start/stop and seek)
  const char* fails;
  const char* passes;
  const char* done;  // the status line after a pass
};
// Entries with nullptr are never used: the write logs its own begin text, and only the start/stop
// and seek sub-tests log an abort.
constexpr SubTestTexts kTexts[kSubTests] = {
    {"Start/Stop", "startStop.", "\r\nBegin Start/Stop Test", "\r\nStart/Stop Test Aborted\r\n",
     "\r\nStart/Stop Test Fails\r\n", "\r\nStart/Stop Test Passes\r\n", "Start/Stop Test Passes"},
    {"Seek", "seek.", "\r\nBegin Seek Test", "\r\nSeek Test Aborted\r\n", "\r\nSeek Test Fails\r\n",
     "\r\nSeek Test Passes\r\n", "Seek Test Complete"},
    {"Initial Read Test", "initialRead.", "\r\nBegin Initial Read Test", nullptr,
     "\r\nInitial Read Test Fails\r\n", "\r\nInitial Read Test Passes\r\n", "Read Test Complete"},
    {"Write Test", "write.", nullptr, nullptr, "\r\nWrite Test Fails\r\n",
     "\r\nWrite Test Passes\r\n", "Write Test Complete"},
    {"Read/Written Test", "read.", "\r\nBegin Read of Write Test", nullptr,
     "\r\nRead/Written Test Fails\r\n", "\r\nRead/Written Test Passes\r\n", "Read Test Complete"},
};

// Indexed by the enum's value, so kTexts must stay in SubTest order.
const SubTestTexts& Texts(SubTest which) {
  return kTexts[static_cast<size_t>(which)];
}

}  // namespace

BpRun::BpRun(BpDialog& dialog, app::RunScope& run, const BpPlan& plan)
    : dialog_(dialog),
      run_(run),
      state_(run.State()),
      address_(run.Address()),
      plan_(plan),
      mapBands_(dialog.MapBands()) {}

// ---- the run ------------------------------------------------------------------------

StatusCode BpRun::OpenRun() {
  dialog_.ResetRows();
  dialog_.Status("Test Initialization");
  // A fresh run has no failure yet, and a stale Abort from an earlier run must not end its first
  // sub-test.
  recordedFailure_ = 0;
  dialog_.ClearAbort();
  const std::string& logFile = dialog_.RunLogFile();
  run_.UseRunLog(logFile);
  app::RotateLogFile(logFile);
  if (plan_.eventHeaderFirst) state_.LogEventHeader();
  Log("\r\n***  Basic Performance Test  ***");
  // A run whose log or summary line would be lost is not worth a slice of
  // the test disc.
  for (const std::string& file : {logFile, SummaryFilePath(state_)}) {
    // AppendProblem returns an empty text when the file can be appended to. Any other text is kept
    // in fileFailure_ so that EndRun shows it last.
    fileFailure_ = AppendProblem(file);
    if (!fileFailure_.empty()) {
      dialog_.Status("%s", fileFailure_.c_str());
      return app::kErrorOpeningFile;
    }
  }
  return 0;
}

void BpRun::StartSummary(const std::string& identity, const char* revision) {
  Log("\r\nFW Rev = %s, Max LBA = %lu, Sector Size = %lu", revision,
      static_cast<unsigned long>(lastLba_), static_cast<unsigned long>(blockLength_));
  Log("\r\n");
  // For example, lastLba_ 4095 and blockLength_ 512 give "...,00000FFF,0200,rev,"; the pieces
  // follow after it.
  summary_ =
      platform::Format("%s,%08X,%04X,%s,", identity.c_str(), lastLba_, blockLength_, revision);
  // Until this is set, AppendPiece drops pieces and EndRun writes no summary line.
  summaryStarted_ = true;
  dialog_.SetResult("lastLba", lastLba_);
  dialog_.SetResult("blockLength", blockLength_);
}

void BpRun::RunSubTests() {
  // The first media check, with the search; a failure is posted and recorded inside MediaChecked.
  if (!MediaChecked(true)) return;
  dialog_.UseCountST.SetText(platform::Format("%d", useCount_));
  dialog_.SetResult("useCount", useCount_);
  SearchDone();
  // Each returns false only after a failure answered with No, which ends the run here.
  if (!RunTimedSubTest(SubTest::StartStop) || !RunTimedSubTest(SubTest::Seek)) return;
  if (skipInitialRead_) {
    // A skipped initial read sets the use count and the write start LBA to 0.
    SkipInitialRead();
  } else {
    Log("%s", Texts(SubTest::InitialRead).begin);
    const StatusCode s = ReadTest(true);
    // The piece is appended whatever the outcome, so the summary keeps its column for this
    // sub-test.
    AppendPiece(piece_);
    // The sub-test has reported, recorded and asked already.
    if (s != 0) return;
  }
  if (!MediaChecked(false)) return;
  BeginWrite();
  const StatusCode s = WriteTest();
  AppendPiece(piece_);
  if (s != 0) return;
  Log("%s", Texts(SubTest::Read).begin);
  // Its status is not needed because nothing follows the last sub-test.
  ReadTest(false);
  AppendPiece(piece_);
}

bool BpRun::MediaChecked(bool search) {
  StatusCode s = MediaCheck(search);
  // Before the write: the slice it takes (decided by the search and the
  // initial read) must fit its band area, or nothing is written.
  if (s == 0 && !search && !SliceFits(startWriteLba_)) s = MediaFull();
  if (s == 0) return true;
  // Only a disc that is not a test disc adds this line to the log.
  if (s == app::kTestMediaNotLoaded) Log("\r\nNon Test Media Detected\r\n");
  dialog_.Post(run_, s);
  recordedFailure_ = s;
  return false;
}

bool BpRun::RunTimedSubTest(SubTest which) {
  const SubTestTexts& texts = Texts(which);
  ui::Control& field = dialog_.Row(which).status;
  Log("%s", texts.begin);
  // Only start/stop and seek go through here.
  const StatusCode s = which == SubTest::StartStop ? StartStopTest() : SeekTest();
  AppendPiece(piece_);
  const std::string key = std::string(texts.key) + "verdict";
  if (s == 0) {
    dialog_.SetResult(key, "PASSES");
    field.SetText("PASSES ");
    Log("%s", texts.passes);
    dialog_.Status("%s", texts.done);
    return true;
  }
  // An abort is shown as ABORTED but still counts as a failure and still asks whether to continue.
  const bool aborted = s == app::kTestAborted;
  dialog_.SetResult(key, aborted ? "ABORTED" : "FAILS");
  field.SetText(aborted ? "ABORTED" : "FAILS  ");
  Log("%s", aborted ? texts.aborted : texts.fails);
  dialog_.Post(run_, s);
  recordedFailure_ = s;
  // Yes lets the next sub-test run, although recordedFailure_ already makes the run end FAILS.
  return dialog_.ContinueOnError();
}

void BpRun::SkipInitialRead() {
  useCount_ = 0;
  startWriteLba_ = 0;
  dialog_.SetResult("initialRead.verdict", "SKIPPED");
  ShowNoInitialRead("SKIPPED");
  // Some plans keep the summary's columns by adding a zero piece for the skipped read.
  if (plan_.skippedReadPiece) AppendPiece(" 0.0, 0.0, 0.0");
}

void BpRun::ShowNoInitialRead(const char* status) {
  dialog_.Row(SubTest::InitialRead).status.SetText(status);
  Log("\r\nInitial Read Not Done\r\n");
  dialog_.Row(SubTest::InitialRead).result.SetText("LBA 0 was Blank");
}

void BpRun::EndRun(StatusCode status) {
  dialog_.ActiveTestST.SetText("   ");
  // Nothing is appended for a run that stopped before its line had a header.
  if (summaryStarted_) {
    // A failed summary append turns a clean status into kErrorOpeningFile; an earlier failure
    // keeps its own status.
    if (AppendSummaryLine(state_, summary_, fileFailure_) == 0)
      dialog_.SetResult("summaryLine", summary_);
    else if (status == 0)
      status = app::kErrorOpeningFile;
  }
  const bool failed = status != 0 || recordedFailure_ != 0;
  if (failed) {
    Log("\r\nPerfomance Test FAILS \r\n");
    if (plan_.failsStatusLine) dialog_.Status("Performance Test FAILS");
  }
  // The file that could not be written has the last word.
  if (!fileFailure_.empty()) dialog_.Status("%s", fileFailure_.c_str());
  dialog_.SetResult("verdict", failed ? "FAILS" : "PASSES");
  // A nonzero status is posted. A failure recorded earlier was posted by its sub-test, so only an
  // event header is logged. A clean attended run posts 0.
  if (status != 0) {
    dialog_.Post(run_, status);
  } else if (recordedFailure_ != 0) {
    state_.LogEventHeader();
  } else if (!dialog_.AutoRunning()) {
    dialog_.Post(run_, 0);
  }
  // An unattended run closes the dialog itself, then waits if the plan asks for it.
  if (dialog_.AutoRunning()) {
    dialog_.Status("Exit in Process");
    dialog_.CloseFromRun();
    if (plan_.autoRunWaitMs != 0) dialog_.Sleep(plan_.autoRunWaitMs);
  }
}

StatusCode BpRun::Verdict(SubTest which, StatusCode status, StatusCode ownFailure) {
  const SubTestTexts& texts = Texts(which);
  ui::Control& field = dialog_.Row(which).status;
  const std::string key = std::string(texts.key) + "verdict";
  if (status == 0 && ownFailure == 0) {
    field.SetText("PASSES");
    dialog_.SetResult(key, "PASSES");
    Log("%s", texts.passes);
    dialog_.Status("%s", texts.done);
    return 0;
  }
  // The sub-test's own failure wins over the command status. For example, status 0 with ownFailure
  // kTestLimitExceeded fails with kTestLimitExceeded.
  const StatusCode result = ownFailure != 0 ? ownFailure : status;
  recordedFailure_ = result;
  field.SetText("FAILS  ");
  dialog_.SetResult(key, "FAILS");
  Log("%s", texts.fails);
  // Continuing returns 0, so the caller goes on while recordedFailure_ keeps the failure for
  // EndRun.
  return dialog_.ContinueOnError() ? 0 : result;
}

// ---- what the sub-tests share ----------------------------------------------------------

void BpRun::Log(const std::string& text) {
  state_.AppendRunLog(text);
}

void BpRun::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::VFormat(format, args);
  va_end(args);
  state_.AppendRunLog(text);
}

void BpRun::Active(const std::string& text) {
  dialog_.ActiveTestST.SetText(text);
}

void BpRun::ProgressRange(int max) {
  dialog_.TestProgressBar.SetRange(0, max);
  dialog_.TestProgressBar.SetPosition(0);
}

void BpRun::Progress(int position) {
  dialog_.TestProgressBar.SetPosition(position);
}

void BpRun::Begin(SubTest which, const char* status, int progressMax) {
  // A sub-test that stops before it has figures adds an empty piece.
  piece_.clear();
  Active(Texts(which).active);
  dialog_.Row(which).status.SetText("Running");
  if (status) dialog_.Status("%s", status);
  ProgressRange(progressMax);
}

void BpRun::AppendPiece(const std::string& piece) {
  if (summaryStarted_) summary_ += "," + piece;
}

void BpRun::BuildPatternBlock(uint8_t* dst, uint32_t length) {
  commands::TestPattern& table = state_.testPattern;
  table.InitStreams();
  // Stream 1's state is saved before the fill and put back after it, so filling leaves that stream
  // where InitStreams put it.
  const int32_t saved = table.State(1);
  table.Fill(dst, length, 1, 0, 255);
  table.SetState(1, saved);
}

bool BpRun::Failed(StatusCode status, const char* text) {
  if (status != 0) dialog_.Status("%s", text);
  return status != 0;
}

StatusCode BpRun::MediaFull() {
  dialog_.Status("Media Full ERROR");
  return app::kDiskFull;
}

StatusCode BpRun::BufferFailed() {
  dialog_.Status("%s", plan_.bufferFailed);
  return app::kBufferAllocationFailure;
}

uint32_t BpRun::SenseInformation() const {
  // The sense data's information field, as 32 bits.
  return static_cast<uint32_t>(device::ReadSense(run_.SenseData()).information);
}

// ---- start/stop -------------------------------------------------------------------------

StatusCode BpRun::StartStopTest() {
  const int cycles = plan_.startStopCycles;
  Begin(SubTest::StartStop, nullptr, cycles);
  StatusCode status = 0;
  StartStopTimes times;
  int cycle = 1;
  for (; cycle <= cycles; ++cycle) {
    if (dialog_.AbortRequested()) {
      status = app::kTestAborted;
      break;
    }
    if ((status = StartStopCycle(cycle, times)) != 0) break;
    Progress(cycle);
  }
  // When all 10 of 10 cycles run, the loop ends with cycle 11, so reached is 10. A failure in
  // cycle 4 gives 4. A stop in cycle 1 gives 1 and skips judging, so no piece is made.
  const int reached = std::min(cycle, cycles);
  if (reached > 1) status = JudgeStartStop(reached, times, status);
  // Clearing here makes an abort end only this sub-test.
  dialog_.ClearAbort();
  if (status == 0) Progress(cycles);
  return status;
}

StatusCode BpRun::StartStopCycle(int cycle, StartStopTimes& times) {
  platform::Clock& clock = state_.Clock();
  // Only the Start/Stop Unit command is timed. A failing command still counts toward the average.
  const auto timed = [&](bool start, uint64_t& totalMs, int& count) {
    const uint64_t t0 = clock.monotonicMs();
    const StatusCode s = StartStopUnit(start);
    totalMs += clock.monotonicMs() - t0;
    ++count;
    return s;
  };
  Active(platform::Format("Start/Stop %d of %d", cycle, plan_.startStopCycles));
  dialog_.Status("Performing Stop");
  StatusCode status = timed(false, times.stopMs, times.stops);
  if (Failed(status, "Stop Unit ERROR")) return status;
  // The waits fall outside the timed span.
  if (plan_.waitAfterStopMs != 0) dialog_.Sleep(plan_.waitAfterStopMs);
  dialog_.Status("Performing Start");
  status = timed(true, times.startMs, times.starts);
  if (Failed(status, "Start Unit ERROR")) return status;
  if (plan_.waitAfterStartMs != 0) dialog_.Sleep(plan_.waitAfterStartMs);
  status = TestUnitReady(1);
  // A unit attention after the start counts as ready.
  if (device::CheckedWith(status, run_.Sense(), device::kUnitAttention)) status = 0;
  if (status != 0) dialog_.Status("TestUnitReady ERROR");
  return status;
}

StatusCode BpRun::JudgeStartStop(int reached, const StartStopTimes& times, StatusCode status) {
  // Averages over the commands that were timed (an abort before a cycle
  // leaves that cycle out).
  const float start =
      times.starts ? static_cast<float>(times.startMs) / times.starts * 0.001f : 0.0f;
  const float stop = times.stops ? static_cast<float>(times.stopMs) / times.stops * 0.001f : 0.0f;
  piece_ = platform::Format("%5.3f,%5.3f", start, stop);
  ShowStartStop(start, stop);
  dialog_.SetResult("startStop.cycles", reached);
  dialog_.SetResult("startStop.averageStartS", FloatFigure(start));
  dialog_.SetResult("startStop.averageStopS", FloatFigure(stop));
  dialog_.SetResult("startStop.limitStartS", FloatFigure(plan_.startLimit));
  dialog_.SetResult("startStop.limitStopS", FloatFigure(plan_.stopLimit));
  // The limits are judged only when nothing failed earlier; an earlier failure's status is kept.
  if (status == 0 && (start > plan_.startLimit || stop > plan_.stopLimit))
    status = app::kTestLimitExceeded;
  return status;
}

// ---- seek -------------------------------------------------------------------------------

StatusCode BpRun::SeekTest() {
  Begin(SubTest::Seek, nullptr, static_cast<int>(plan_.seeks));
  const SeekWalk walk = WalkSeeks();
  // reached is 0 when the ready, counter or capacity step failed, or when the plan has no seeks;
  // then the walk's status is returned unjudged.
  const StatusCode status = walk.reached != 0 ? JudgeSeeks(walk) : walk.status;
  dialog_.ClearAbort();
  if (status == 0) Progress(static_cast<int>(plan_.seeks));
  return status;
}

SeekWalk BpRun::WalkSeeks() {
  // A stream table of its own: every run seeks to the same random LBAs.
  commands::TestPattern streams;
  streams.InitStreams();
  SeekWalk walk;
  // Capacity must succeed before lastLba_ is used for the stroke LBAs below.
  if (Failed(walk.status = TestUnitReady(2), "Drive Not Ready") ||
      (walk.status = ClearCounters(SubTest::Seek)) != 0 ||
      Failed(walk.status = Capacity(), "ReadCapacity ERROR"))
    return walk;
  // For example, lastLba_ 999 gives 333 and 666.
  const uint32_t oneThird = lastLba_ / 3, twoThirds = oneThird * 2;
  platform::Clock& clock = state_.Clock();
  walk.startMs = walk.endMs = clock.monotonicMs();
  for (uint32_t i = 1; i <= plan_.seeks && walk.status == 0; ++i) {
    walk.reached = i;
    if (dialog_.AbortRequested()) {
      walk.status = app::kTestAborted;
      break;
    }
    Stroke stroke;
    uint32_t lba;
    // The seeks are split in thirds. With 300 seeks, i 1–99 are full strokes, 100–199 third
    // strokes and 200–300 random.
    if (i < plan_.seeks / 3) {
      stroke = Stroke::Full;
      // Odd seeks go to LBA 0 and even ones to the last LBA, so each seek crosses the whole disc.
      lba = (i & 1) ? 0 : lastLba_;
      dialog_.Status("Full Stroke Seek LBA %lu", static_cast<unsigned long>(lba));
    } else if (i < plan_.seeks / 3 * 2) {
      stroke = Stroke::Third;
      lba = (i & 1) ? oneThird : twoThirds;
      dialog_.Status("Third Stroke Seek LBA %lu", static_cast<unsigned long>(lba));
    } else {
      stroke = Stroke::Random;
      // trunc of the exact product: a double holds u x last LBA exactly.
      lba = static_cast<uint32_t>(streams.Next(kRandomStream) * static_cast<double>(lastLba_));
      dialog_.Status("Random Seek LBA %lu", static_cast<unsigned long>(lba));
    }
    const uint64_t t0 = clock.monotonicMs();
    walk.status = Seek(lba);
    // endMs is updated on every seek, so after the loop it marks the end of the last one.
    walk.endMs = clock.monotonicMs();
    if (walk.status != 0) {
      SeekFailed(lba);
      break;
    }
    // The first seek starts from wherever the head was: not timed.
    if (i != 1) {
      SeekWalk::Timed& timed = walk.strokes[static_cast<size_t>(stroke)];
      // Each stroke kind keeps its own total time and count.
      timed.totalMs += static_cast<uint32_t>(walk.endMs - t0);
      ++timed.count;
    }
    Progress(static_cast<int>(i));
  }
  return walk;
}

StatusCode BpRun::AllocateBuffer() {
  uint32_t size = plan_.bufferSize;
  // The size is passed in and may come back changed; the granted size is the one kept.
  if (run_.AllocateBuffer(size) != 0) return BufferFailed();
  buffer_ = static_cast<uint8_t*>(run_.Buffer());
  bufferSize_ = size;
  return 0;
}

StatusCode BpRun::TakeTransferSize() {
  blocksPerTransfer_ = BlocksPerTransfer(bufferSize_, blockLength_);
  if (blocksPerTransfer_ != 0) return 0;
  // A port that moves less than one block gave a buffer too small to test with.
  if (blockLength_ > bufferSize_) return BufferFailed();
  // Any other zero result is blamed on the capacity: a block length of 0 gives kInvalidHeader,
  // anything else kTransferTooLarge.
  dialog_.Status("ReadCapacity ERROR");
  return blockLength_ == 0 ? app::kInvalidHeader : app::kTransferTooLarge;
}

}  // namespace drivetests

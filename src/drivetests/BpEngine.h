#pragma once
// The engine both basic performance tests run on. One run: the log opened,
// the drive's own preparations, the media check with the search for the
// start LBA, then start/stop, seek, the initial read, the media check again,
// write and the read of the written data, each judged and shown in its row,
// each adding its piece to the summary line; at the end the summary line is
// appended and the result posted.
//
// The engine walks the start/stop cycles, the seeks and the bands, checks
// the blocks read back and gives the verdicts; a kind of drive (BpRun's
// derived class) sends the commands, reads its counters and judges them
// against its limits.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/WorkerDialog.h"
#include "drivetests/BpBands.h"
#include "drivetests/BpBlockCheck.h"
#include "drivetests/BpDialog.h"

namespace drivetests {

// What a kind of drive fixes for its runs.
struct BpPlan {
  int startStopCycles;
  uint64_t waitAfterStopMs;   // between the stop and the start command
  uint64_t waitAfterStartMs;  // between the start command and TEST UNIT READY
  float startLimit;           // seconds, average start and stop
  float stopLimit;
  uint32_t seeks;
  bool writeBandLine;      // "Writing band %lu of %d" as each band starts
  bool skippedReadPiece;   // a skipped initial read still adds " 0.0, 0.0, 0.0"
  bool eventHeaderFirst;   // the run log gets an event header before the banner
  bool failsStatusLine;    // a failed run also says so in the status line
  uint64_t autoRunWaitMs;  // the wait after an unattended run closed its dialog
  TestBlockFormat blocks;
  uint32_t bufferSize;       // the transfer buffer asked for
  const char* bufferFailed;  // the status line when it cannot be had
};

// The three rates of a write or read sub-test; reported when the drive's
// counters gave them.
struct SubTestRates {
  std::array<double, 3> rate{};
  bool reported = false;
};

// The seeks of a seek sub-test: full stroke from the first, third stroke
// from a third of them, random from two thirds.
enum class Stroke { Full, Third, Random };

struct SeekWalk {
  struct Timed {
    uint32_t count = 0;
    uint32_t totalMs = 0;
    // A stroke without a timed seek averages 0.00.
    float Average() const {
      return count ? static_cast<float>(static_cast<double>(totalMs) / count) : 0.0f;
    }
  };
  StatusCode status = 0;
  uint32_t reached = 0;             // the number of the last seek reached (0: none)
  std::array<Timed, 3> strokes{};   // each seek timed but the first, by Stroke
  uint64_t startMs = 0, endMs = 0;  // the walk's start and the end of its last seek
};

// Counter values at the last band boundary, for the per-band lines.
using BandCounters = std::array<double, 3>;

class BpRun {
 protected:
  // The transfer buffer of the plan's size, or less when the port moves
  // less; 0x8003 with the plan's text when there is none.
  StatusCode AllocateBuffer();
  // Takes the blocks of one transfer for the buffer and the block length
  // read; when they give none: 0x8003 with the plan's buffer text for a
  // buffer that cannot hold one block, 0x8006 ("ReadCapacity ERROR") for a
  // block length of 0, 0x8004 ("ReadCapacity ERROR") for more blocks than
  // one command can name. Nothing has been written yet when it fails.
  StatusCode TakeTransferSize();

  BpRun(BpDialog& dialog, app::RunScope& run, const BpPlan& plan);
  virtual ~BpRun() = default;

  // ---- the kind's commands --------------------------------------------------
  // TEST UNIT READY `times` times; the status of the last.
  virtual StatusCode TestUnitReady(int times) = 0;
  // READ CAPACITY: the last LBA and the block length into the fields below.
  virtual StatusCode Capacity() = 0;
  // Blocks of a band at the block length.
  virtual uint32_t BandLength() const = 0;
  virtual StatusCode StartStopUnit(bool start) = 0;
  virtual StatusCode Seek(uint32_t lba) = 0;
  // READ(10) of `blocks` blocks into the transfer buffer.
  virtual StatusCode ReadBlocks(uint32_t lba, uint32_t blocks, uint32_t& received) = 0;
  // The headers of a transfer, then WRITE AND VERIFY from the buffer.
  virtual StatusCode WriteBlocks(const BandWalk& walk, uint32_t blocks) = 0;
  // The drive's error counters of a sub-test: cleared when it starts, read
  // when it is judged. Failures show their text.
  virtual StatusCode ClearCounters(SubTest which) = 0;
  virtual StatusCode ReadCounters(SubTest which) = 0;

  // ---- the kind's sub-test parts ------------------------------------------
  virtual StatusCode MediaCheck(bool search) = 0;
  // The averages of the start/stop sub-test in its result line and the log.
  virtual void ShowStartStop(float start, float stop) = 0;
  virtual void SeekFailed(uint32_t) {}
  // The figures of the seeks: averages, retries, limits and the piece.
  virtual StatusCode JudgeSeeks(const SeekWalk& walk) = 0;
  // The kind's own set-up of the write sub-test, after the counters' clear.
  virtual StatusCode WriteSetUp() { return 0; }
  // A band of the write sub-test begins (after its status line and progress).
  virtual StatusCode WriteBandBegun(const BandWalk&) { return 0; }
  // Whether the counters are read at each band boundary, and the band's line.
  virtual bool BandCountersWanted(SubTest which) const = 0;
  virtual void BandCountersDone(SubTest which, const BandWalk& walk, BandCounters& previous) = 0;
  virtual void LogFailedTransfer(const char*, uint32_t, const BandWalk&, uint32_t) {}
  // A READ(10) of the initial read that failed because the first run left
  // nothing: the sub-test ends there, passing.
  virtual bool BlankAtStart(bool) const { return false; }
  // The rates, lines and piece of a write or read sub-test from the counters
  // just read; true when a rate exceeds its limit.
  virtual bool JudgeCounters(SubTest which, uint32_t total, SubTestRates& rates) = 0;
  // The result line after the verdict.
  virtual void ShowRates(SubTest which, const SubTestRates& rates, bool passed) = 0;
  // After the search: the use count is shown.
  virtual void SearchDone() {}
  // The log line before the write sub-test.
  virtual void BeginWrite() = 0;

  // ---- the run ----------------------------------------------------------------
  // The rows reset, the run log opened and the banner logged. 0x8000 when
  // the run log or the summary file cannot be written: the run ends there,
  // before anything is sent to the drive.
  StatusCode OpenRun();
  // From the media check with search to the read of the written data.
  void RunSubTests();
  // The end of a run: the summary line appended (a line that cannot be
  // appended fails the run), the FAILS line, the code posted (a recorded
  // failure was posted already: an event header), and in auto-run the
  // dialog closed.
  void EndRun(StatusCode status);
  // The log's "FW Rev" line and the summary line's header.
  void StartSummary(const std::string& identity, const char* revision);

  StatusCode StartStopTest();
  StatusCode SeekTest();
  StatusCode WriteTest();
  StatusCode ReadTest(bool initial);

  void Log(const std::string& text);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The step line.
  void Active(const std::string& text);
  // True for a failed status; the status line then shows text.
  bool Failed(StatusCode status, const char* text);
  // The information field of the sense data, as an LBA.
  uint32_t SenseInformation() const;
  // Whether a slice starting at `first` can be written and read back: its
  // band of band-length blocks must end below the band spacing. A slice
  // whose window would reach at or past the band spacing is full, for the
  // search of the start LBA and the read sub-test alike.
  bool SliceFits(uint32_t first) const {
    return bandSpacing_ >= bandLength_ && first < bandSpacing_ - bandLength_;
  }
  // "Media Full ERROR" in the status line; 0x800A.
  StatusCode MediaFull();
  // The plan's buffer text in the status line; 0x8003.
  StatusCode BufferFailed();

  BpDialog& dialog_;
  app::RunScope& run_;
  app::AppState& state_;
  device::DeviceAddress address_;
  const BpPlan plan_;
  const bool mapBands_;

  std::string piece_;
  std::string summary_;
  bool summaryStarted_ = false;
  // "<file>: <reason>" of a run log or summary file that cannot be written.
  std::string fileFailure_;
  StatusCode recordedFailure_ = 0;
  bool skipInitialRead_ = false;
  uint16_t useCount_ = 0;
  uint16_t blocksPerTransfer_ = 0;
  // The disc's geometry and the run's place on it.
  uint32_t lastLba_ = 0, blockLength_ = 0;
  uint32_t bandLength_ = 0, bandSpacing_ = 0;
  uint32_t startWriteLba_ = 0;
  uint8_t* buffer_ = nullptr;
  uint32_t bufferSize_ = 0;

 private:
  void ProgressRange(int max);
  void Progress(int position);
  // A sub-test starts: its piece emptied, its step line and "Running", the
  // status line (when given) and the bar's range.
  void Begin(SubTest which, const char* status, int progressMax);
  // The summary line becomes "line,piece" once its header exists.
  void AppendPiece(const std::string& piece);
  // The pattern block: the shared stream table initialised, stream 1
  // filled from its start and its state put back, so every run uses the
  // same pattern.
  void BuildPatternBlock(uint8_t* dst, uint32_t length);

  bool MediaChecked(bool search);
  // Start/stop or seek in the run: logged, its piece added, shown; a failure
  // is posted, recorded and asked about. True when the run goes on.
  bool RunTimedSubTest(SubTest which);
  void SkipInitialRead();
  // The initial read did not read ("LBA 0 was Blank"); its status shows `status`.
  void ShowNoInitialRead(const char* status);

  struct StartStopTimes {
    uint64_t startMs = 0, stopMs = 0;  // the timed commands' total time
    int starts = 0, stops = 0;         // and their number
  };
  StatusCode StartStopCycle(int cycle, StartStopTimes& times);
  StatusCode JudgeStartStop(int reached, const StartStopTimes& times, StatusCode status);
  SeekWalk WalkSeeks();

  // A write or read sub-test's set-up: TEST UNIT READY twice, READ CAPACITY,
  // the band spacing, length and transfers. Failures show their text.
  StatusCode PrepareBands();
  StatusCode PrepareWrite();
  StatusCode PrepareRead(SubTest which, uint32_t first, std::vector<uint8_t>& pattern);
  BandLayout Layout(uint32_t first) const;
  bool Aborted(const char* text);
  bool BandDone(SubTest which, const BandWalk& walk, BandCounters& previous,
                StatusCode& ownFailure);
  StatusCode WriteBandStart(const BandWalk& walk);
  StatusCode WriteTransfer(BandWalk& walk, uint32_t blocks);
  StatusCode ReadTransfer(BandWalk& walk, uint32_t blocks, bool initial, BlockCheck& check,
                          bool& blankStart);
  // A failed transfer: how far it came (up to `stoppedAt` when the data
  // received tell, else up to the LBA of the sense data), its status line
  // and log lines.
  StatusCode TransferFailed(SubTest which, BandWalk& walk, uint32_t blocks, StatusCode status,
                            std::optional<uint32_t> stoppedAt = std::nullopt);
  // The evaluation and the verdict of a write or read sub-test.
  StatusCode Conclude(SubTest which, StatusCode status, StatusCode ownFailure, uint32_t total);
  // A failure (the own failure first) is recorded, shown and asked about,
  // and Yes makes it 0.
  StatusCode Verdict(SubTest which, StatusCode status, StatusCode ownFailure);
};

}  // namespace drivetests

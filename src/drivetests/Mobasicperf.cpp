/*
 * Runs the MO basic performance test as a dialog built on the shared basic-performance dialog and
 * run, which are driven by kLayout and kPlan. MOBPTest::Run opens the run, logs the serial
 * numbers, and prepares the drive: ready check, inquiry, capacity, buffer and transfer size. Only
 * then does it hand over to the shared sub-tests. The MO-specific pieces here are the drive
 * command wrappers that those sub-tests call back into, and the media check. The media check
 * demands a signature in the last block and searches band headers for the highest use count, which
 * gives the LBA where the next write begins. Registration adds the dialog by name and a command
 * that opens it.
 */
#include "drivetests/Mobasicperf.h"

#include <memory>

#include "app/Databuffer.h"
#include "app/DialogKit.h"
#include "app/StatusMessages.h"
#include "device/Status.h"
#include "drivetests/BpShared.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

// The plan's start and stop time limits; ShowStartStop reports the averages in seconds.
constexpr float kStartLimit = 4.0f;
constexpr float kStopLimit = 3.0f;
// MediaCheck reads the last block at most this many times and stops at the first read that shows
// the signature.
constexpr int kSignatureReads = 5;

constexpr BpLayout kLayout = {
    .drive = {"Drive SN:", "DriveSNEdit"},
    .disc = {"Media SN:", "MediaSNEdit"},
    .limitLines = false,
    .extraButton = {"Show Buffer", "ShowBufferButton"},
};

// The MO settings the shared run follows. Its block header word and 16-byte header length match
// the header that WriteBlocks builds and SearchHeaders reads.
constexpr BpPlan kPlan = {
    .startStopCycles = kMoStartStopCycles,
    .waitAfterStopMs = 0,
    .waitAfterStartMs = 0,
    .startLimit = kStartLimit,
    .stopLimit = kStopLimit,
    .seeks = kMoSeeks,
    .writeBandLine = false,
    .skippedReadPiece = false,
    .eventHeaderFirst = false,
    .failsStatusLine = true,
    .autoRunWaitMs = 0,
    .blocks = {.headerWord = kMoHeaderWord, .headerLength = 16, .rawPatternLasts = false},
    .bufferSize = kMoBufferSize,
    .bufferFailed = "Allocate Buffer ERROR",
};

}  // namespace

// ---- the dialog ---------------------------------------------------------------------

TMOBPTestForm::TMOBPTestForm(app::AppState& state)
    : BpDialog(state, "TMOBPTestForm", "MO Basic Performance Test", kLayout) {
  // The button opens the data buffer viewer modally; Prepare enables it once a buffer is
  // registered.
  ShowBufferButton.OnClick = [this] { ShowBufferButtonClick(); };
}

TMOBPTestForm::~TMOBPTestForm() {
  EndRuns();
}

void TMOBPTestForm::ShowBufferButtonClick() {
  State().ShowDialogModal("TDataBufferForm");
}

void TMOBPTestForm::FormShow() {
  ResetForm();
  DriveSNEdit.SetText("");
  MediaSNEdit.SetText("");
  ShowBufferButton.SetEnabled(false);
  // Every showing resets the log file to BasPerf.Log in the data folder, replacing whatever the
  // operator typed before.
  LogFileEdit.SetText(State().FolderPath(app::Folder::Data) + "/BasPerf.Log");
  ShowIdle();
}

bool TMOBPTestForm::PrepareRun() {
  // The serials are read from the edits before the base's own preparation, and the run picks them
  // up in its constructor.
  driveSerial_ = DriveSNEdit.Text();
  mediaSerial_ = MediaSNEdit.Text();
  return BpDialog::PrepareRun();
}

void TMOBPTestForm::Run(app::RunScope& run) {
  MOBPTest test(*this, run);
  test.Run();
}

// ---- the run ------------------------------------------------------------------------

MOBPTest::MOBPTest(TMOBPTestForm& form, app::RunScope& run)
    : BpRun(form, run, kPlan),
      form_(form),
      mo_(run.State().MoSet()),
      driveSerial_(form.driveSerial_),
      mediaSerial_(form.mediaSerial_) {}

void MOBPTest::Run() {
  StatusCode status = OpenRun();
  if (status == 0) {
    // A serial of zero or one character is not logged; for example "7" is dropped and "A1" is
    // logged.
    if (driveSerial_.size() > 1) Log("\r\nDrive Serial Number = %s", driveSerial_.c_str());
    if (mediaSerial_.size() > 1) Log("\r\nMedia Serial Number = %s", mediaSerial_.c_str());
    status = Prepare();
  }
  // The sub-tests run only if opening and preparing both succeeded. The lines after this one run
  // either way, so the viewer and the button are always reset.
  if (status == 0) RunSubTests();
  // The viewer lets go of the buffer before the run frees it.
  app::RegisterViewedBuffer(state_, nullptr, 0);
  form_.ShowBufferButton.SetEnabled(false);
  EndRun(status);
}

StatusCode MOBPTest::Prepare() {
  // Tests unit ready up to three times.
  StatusCode s = TestUnitReady(3);
  if (Failed(s, "Drive Not Ready")) return s;
  form_.Status("Test Initialization");
  s = commands::GetMoInquiryData(mo_, address_.hostAdapter, address_.target, address_.lun, inquiry_,
                                 run_.Sense());
  // The inquiry is judged by EndedGood rather than by a zero status, unlike the other steps.
  if (!device::EndedGood(s)) {
    form_.Status("Inquiry Failed");
    return s;
  }
  s = Capacity();
  if (Failed(s, "ReadCapacity ERROR")) return s;
  // Short-circuit order: the transfer size is taken only after the allocation succeeds, and the
  // first failing status is returned.
  if ((s = AllocateBuffer()) != 0 || (s = TakeTransferSize()) != 0) return s;
  app::RegisterViewedBuffer(state_, buffer_, bufferSize_);
  form_.ShowBufferButton.SetEnabled(true);
  // The summary line begins with the date, the drive serial and the media serial, each separated
  // by a comma, followed by the inquiry revision.
  StartSummary(platform::Format("%s,%s,%s", SummaryDate(state_.Clock().wallNow()).c_str(),
                                driveSerial_.c_str(), mediaSerial_.c_str()),
               inquiry_.revision);
  return 0;
}

// ---- the drive's commands -------------------------------------------------------------

StatusCode MOBPTest::TestUnitReady(int times) {
  return app::TestUnitReadyTimes(mo_, address_, run_.Sense(), times);
}

StatusCode MOBPTest::Capacity() {
  return commands::GetMoCapacity(mo_, address_.hostAdapter, address_.target, address_.lun, lastLba_,
                                 blockLength_, run_.Sense());
}

// A band is 1 MiB worth of blocks.
uint32_t MOBPTest::BandLength() const {
  // A block length of 512 gives 2048 blocks a band, and 2048 gives 512. MediaCheck rejects a zero
  // block length before SearchHeaders gets here.
  return 0x100000 / blockLength_;
}

StatusCode MOBPTest::StartStopUnit(bool start) {
  return mo_.StartStopUnit(address_.hostAdapter, address_.target, address_.lun, false, false, start,
                           run_.Sense());
}

StatusCode MOBPTest::Seek(uint32_t lba) {
  return mo_.Seek(address_.hostAdapter, address_.target, address_.lun, false, lba, run_.Sense());
}

StatusCode MOBPTest::ReadBlocks(uint32_t lba, uint32_t blocks, uint32_t& received) {
  return mo_.Read10(address_.hostAdapter, address_.target, address_.lun, false, false, lba, blocks,
                    blockLength_, buffer_, run_.Sense(), &received);
}

StatusCode MOBPTest::ReadForced(uint32_t lba, uint32_t& received) {
  // Cleared first so that a failed read leaves no stale count for callers that test received.
  received = 0;
  return mo_.Read10(address_.hostAdapter, address_.target, address_.lun, true, false, lba, 1,
                    blockLength_, buffer_, run_.Sense(), &received);
}

// ---- media check --------------------------------------------------------------------

StatusCode MOBPTest::MediaCheck(bool search) {
  Active("Verifing Media");
  StatusCode s = Capacity();
  // A good status with a zero block length still fails, with kInvalidHeader, so that BandLength
  // never divides by zero.
  if (s != 0 || blockLength_ == 0) {
    form_.Status("ReadCapacity ERROR");
    return s != 0 ? s : app::kInvalidHeader;
  }
  if (blockLength_ > bufferSize_) return BufferFailed();
  // The signature in the last block, read up to five times.
  bool signature = false;
  uint32_t received = 0;
  for (int attempt = 0; attempt < kSignatureReads && !signature; ++attempt)
    signature =
        device::EndedGood(ReadForced(lastLba_, received)) && HoldsSignature(buffer_, received);
  if (!signature) {
    form_.Status("Not Test Media");
    return app::kTestMediaNotLoaded;
  }
  form_.Status("Test Media Detected");
  // "TEST" in block 0: no first run to read back, the write starts there.
  if (device::EndedGood(ReadForced(0, received)) && received >= 4 &&
      WordAt(buffer_, 0) == kTestWord)
    skipInitialRead_ = true;
  if (search) SearchHeaders();
  return 0;
}

void MOBPTest::SearchHeaders() {
  useCount_ = 0;
  uint16_t highest = 0;
  bool seen = false;
  bandLength_ = BandLength();
  // Values of lastLba_ below 10 give 0, which keeps the unsigned subtraction from wrapping.
  bandSpacing_ = lastLba_ >= 10 ? (lastLba_ - 10) / kBands : 0;
  // Candidates are band boundaries, starting one band in and continuing while SliceFits accepts
  // them.
  for (uint32_t candidate = bandLength_; SliceFits(candidate); candidate += bandLength_) {
    uint32_t received = 0;
    // A block that cannot be read is passed over.
    if (!device::EndedGood(ReadForced(candidate, received)) || received < 16 ||
        WordAt(buffer_, 0) != kMoHeaderWord)
      continue;
    seen = true;
    useCount_ = static_cast<uint16_t>((buffer_[14] << 8) | buffer_[15]);
    // A strict comparison means a tie keeps the earlier band. With 2048-block bands and the
    // highest count at LBA 6144, writing starts at 8192.
    if (useCount_ > highest) {
      highest = useCount_;
      startWriteLba_ = candidate + bandLength_;
      // A band past the usable area wraps the write back to the first band.
      if (!SliceFits(startWriteLba_)) startWriteLba_ = bandLength_;
    }
  }
  // The uint16 cast makes 65535 wrap to 0.
  useCount_ = static_cast<uint16_t>(useCount_ + 1);
  // With no readable header anywhere, writing begins at the first band.
  if (!seen) startWriteLba_ = bandLength_;
}

// ---- start/stop ---------------------------------------------------------------------

void MOBPTest::ShowStartStop(float start, float stop) {
  const std::string result =
      platform::Format("Average  Start Time=%7.3f,  Stop Time=%7.3f  seconds", start, stop);
  // The same text goes to the log, on a new line, and to the result label.
  Log("\r\n");
  Log(result);
  form_.StartStopResultST.SetText(result);
}

void MOBPTest::BeginWrite() {
  form_.SetResult("startWriteLba", startWriteLba_);
  Log("\r\nBegin Write Test");
}

// ---- registration -----------------------------------------------------------------------

void RegisterMoBasicPerformanceDialog(app::AppState& state) {
  // The name must match the command's dialog field so that the command can open this form.
  state.RegisterDialog("TMOBPTestForm",
                       [](app::AppState& s) { return std::make_unique<TMOBPTestForm>(s); });
}

void AddMoBasicPerformanceCommand(app::CommandCatalog& catalog) {
  using Kind = app::CommandOption::Kind;
  app::DialogCommand c;
  c.name = "mo-bp";
  c.summary = "the MO basic performance test of the selected drive";
  c.details =
      "Runs the MO drive's start/stop, seek, initial read, write and read sub-tests on its\n"
      "test disc with the MO limits and appends the summary line to Data/BasicPerf.txt.\n"
      "Questions: continue-after-error and compare-error.";
  c.menuItem = "MOBasicPerf1";
  c.dialog = "TMOBPTestForm";
  c.options = {
      {"--drive-sn", "TEXT", "the drive's serial number for the log and the summary line",
       Kind::Edit, "DriveSNEdit"},
      {"--media-sn", "TEXT", "the disc's serial number for the log and the summary line",
       Kind::Edit, "MediaSNEdit"},
      {"--log", "FILE", "the run's log file (default Data/BasPerf.Log)", Kind::Edit, "LogFileEdit"},
      {"--map-bands", "", "log the retries of every band", Kind::CheckBox, "MapBandsCB"},
  };
  catalog.push_back(app::WorkerCommand(std::move(c)));
}

}  // namespace drivetests

/*
 * Drives the basic performance test's dialog and one run of it. When shown, TBPTestForm checks the
 * selected drive with TEST UNIT READY, rescans the bus when the status is neither good nor check
 * condition, and names the log file after the drive's unit serial number when that can be read.
 * Run builds a BasicPerformanceTest over the form and the run scope; its Run calls OpenRun, then
 * Prepare only if that returned 0, then RunSubTests only if Prepare returned 0, and reaches EndRun
 * on every path. The other methods are what the BpRun engine calls back: drive commands on
 * address_, the media check that picks the slice to write, counter snapshots, and judging and
 * showing results. The two functions at the end make the dialog and its "bp" command known to the
 * application.
 */
#include "drivetests/Basicperformancetest.h"

#include <algorithm>
#include <memory>

#include "app/DialogKit.h"
#include "app/StatusMessages.h"
#include "device/Sense.h"
#include "drivetests/BpShared.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

using app::kCheckCondition;
// Three spaces, written into the drive and disc fields to blank them until the run has read the
// new serial numbers.
constexpr const char* kBlank = "   ";
// Any other value of MODE SENSE header byte 1 is shown and logged as "RW".
constexpr uint8_t kWriteOnce = 2;  // MODE SENSE medium type

constexpr BpLayout kLayout = {
    .drive = {"Drive:", "DriveEdit"},
    .disc = {"Disc:", "DiscEdit"},
    .limitLines = true,
    .extraButton = {},
};

// The per-kind settings handed to BpRun: twelve start/stop cycles with both times held to
// kStartStopLimit, 900 seeks and a transfer buffer of kBpBufferSize bytes; the engine reads these,
// so a change here changes every run of this test.
constexpr BpPlan kPlan = {
    .startStopCycles = kStartStopCycles,
    .waitAfterStopMs = 300,
    .waitAfterStartMs = 100,
    .startLimit = kStartStopLimit,
    .stopLimit = kStartStopLimit,
    .seeks = kSeeks,
    .writeBandLine = true,
    .skippedReadPiece = true,
    .eventHeaderFirst = true,
    .failsStatusLine = false,
    .autoRunWaitMs = 2000,
    .blocks = {.headerWord = kTestWord, .headerLength = 24, .rawPatternLasts = true},
    .bufferSize = kBpBufferSize,
    .bufferFailed = "Verify: Allocate ERROR",
};

}  // namespace

// ---- the dialog ---------------------------------------------------------------------

TBPTestForm::TBPTestForm(app::AppState& state)
    : BpDialog(state, "TBPTestForm", "VXO Basic Performance Test", kLayout) {
  // Both fields are filled by the run (Identify and CheckDisc), not typed by the user.
  DriveEdit.SetReadOnly(true);
  DiscEdit.SetReadOnly(true);
}

TBPTestForm::~TBPTestForm() {
  // The run keeps a reference to this form in form_, so runs are ended before the form goes.
  EndRuns();
}

void TBPTestForm::FormShow() {
  app::AppState& s = State();
  ResetForm();
  // Blanked so that serial numbers from an earlier drive do not stay on screen.
  DiscEdit.SetText(kBlank);
  DriveEdit.SetText(kBlank);
  const device::DeviceAddress a = s.SelectedDevice();
  commands::DriveCommandSet& drive = s.DriveSet();
  // A status other than good or check condition is treated as a transport problem: the host
  // adapter's bus is rescanned and TEST UNIT READY is tried once more, its result left unchecked.
  const StatusCode second = app::TestUnitReadyTimes(drive, a, s.Sense());
  if (second != 0 && second != kCheckCondition) {
    StatusST.SetText("Rescanning SCSI Bus");
    drive.Executor().RescanBus(a.hostAdapter);
    app::TestUnitReadyTimes(drive, a, s.Sense());
  }
  // The serial number as the drive gives it could name another folder.
  commands::UnitSerialRecord serial;
  const std::string data = s.FolderPath(app::Folder::Data);
  // With a readable unit serial the log is Data/BP_<serial>.Log, the serial passed through
  // SerialForFileName; on any non-zero status it falls back to Data/BasPerf.Log.
  if (commands::GetUnitSerialNumber(drive, a.hostAdapter, a.target, a.lun, serial, s.Sense()) == 0)
    LogFileEdit.SetText(platform::Format("%s/BP_%s.Log", data.c_str(),
                                         app::SerialForFileName(serial.serial).c_str()));
  else
    LogFileEdit.SetText(platform::Format("%s/BasPerf.Log", data.c_str()));
  LogFileEdit.SetEnabled(true);
  ShowIdle();
}

void TBPTestForm::Run(app::RunScope& run) {
  // A fresh test object per run, so counters, serial numbers and the chosen slice never carry over
  // from an earlier run.
  BasicPerformanceTest test(*this, run);
  test.Run();
}

// ---- the run ------------------------------------------------------------------------

BasicPerformanceTest::BasicPerformanceTest(TBPTestForm& form, app::RunScope& run)
    : BpRun(form, run, kPlan), form_(form), drive_(run.State().DriveSet()) {
  // Set again by MediaCheck and, through BandLength(), by PrepareBands; all three give 1280.
  bandLength_ = kBandLength;
}

void BasicPerformanceTest::Run() {
  // The per-band write relocation figures start at zero before any band is walked.
  bandWriteRelocations_.fill(0);
  form_.DiscEdit.SetText(kBlank);
  form_.DriveEdit.SetText(kBlank);
  StatusCode status = OpenRun();
  if (status == 0) status = Prepare();
  if (status == 0) RunSubTests();
  // EndRun gets the status that stopped OpenRun or Prepare, or 0 when both went through.
  EndRun(status);
}

// Each step runs only if every step before it returned 0, and the first non-zero status is
// returned as it is.
StatusCode BasicPerformanceTest::Prepare() {
  StatusCode s = Ready();
  if (s != 0 || (s = Identify()) != 0) return s;
  if ((s = AllocateBuffer()) != 0 || (s = CheckDisc()) != 0) return s;
  // The identity of the run, dated before the capacity is asked.
  const std::string identity =
      platform::Format("%s,%s,%s", SummaryDate(state_.Clock().wallNow()).c_str(),
                       driveSerial_.c_str(), discSerial_.c_str());
  // A drive that reports no block length cannot be tested.
  if ((s = Capacity()) != 0 || blockLength_ == 0) {
    form_.Status("ReadCapacity ERROR");
    // READ CAPACITY can succeed yet report a block length of 0; kInvalidHeader is returned then,
    // so the run still stops with a non-zero status.
    return s != 0 ? s : app::kInvalidHeader;
  }
  if ((s = TakeTransferSize()) != 0) return s;
  // The summary line begins with the identity built above and the drive's firmware revision from
  // the inquiry data.
  StartSummary(identity, inquiry_.revision);
  // mediumType_ was set by CheckDisc earlier in Prepare.
  form_.SetResult("disc", mediumType_ == kWriteOnce ? "WO" : "RW");
  return 0;
}

// Three TEST UNIT READY tries; a transport-type status brings a bus rescan and two more tries.
// Check condition is returned as it is and, being non-zero, stops Prepare with "Drive Not Ready"
// shown.
StatusCode BasicPerformanceTest::Ready() {
  StatusCode s = TestUnitReady(3);
  if (s != 0 && s != kCheckCondition) {
    form_.Status("Rescanning SCSI Bus");
    drive_.Executor().RescanBus(address_.hostAdapter);
    s = TestUnitReady(2);
    if (s != 0 && s != kCheckCondition) {
      form_.Status("Unable to communicate with drive");
      return s;
    }
  }
  if (s == kCheckCondition) form_.Status("Drive Not Ready");
  return s;
}

StatusCode BasicPerformanceTest::Identify() {
  form_.Status("Test Initialization");
  StatusCode s = commands::GetInquiryData(drive_, address_.hostAdapter, address_.target,
                                          address_.lun, inquiry_, run_.Sense());
  // The inquiry is judged by EndedGood, the two serial number reads by Failed, which also shows
  // their status texts.
  if (!device::EndedGood(s)) {
    form_.Status("Inquiry Failed");
    return s;
  }
  commands::UnitSerialRecord unit;
  s = commands::GetUnitSerialNumber(drive_, address_.hostAdapter, address_.target, address_.lun,
                                    unit, run_.Sense());
  if (Failed(s, "Inquiry P80 Failed")) return s;
  // driveSerial_ and discSerial_ feed the disc field, the log line and the summary identity.
  driveSerial_ = unit.serial;
  form_.DriveEdit.SetText(driveSerial_);
  commands::MediaSerialRecord media;
  s = commands::GetMediaSerialNumber(drive_, address_.hostAdapter, address_.target, address_.lun,
                                     media, run_.Sense());
  if (Failed(s, "Inquiry PC1 Failed")) return s;
  discSerial_ = media.text;
  return 0;
}

StatusCode BasicPerformanceTest::CheckDisc() {
  uint8_t header[4] = {};
  const StatusCode s = ModeSenseHeader(header);
  if (Failed(s, "Mode Sense Error")) return s;
  // Only the 4-byte header is asked for; its byte 1 is the medium type.
  mediumType_ = header[1];
  const char* kind = mediumType_ == kWriteOnce ? "WO" : "RW";
  form_.DiscEdit.SetText(platform::Format("%s %s", kind, discSerial_.c_str()));
  // The log line reads "Drive = <serial>,  Disc = <WO|RW>  <serial>, Prg = <revision>".
  Log("\r\nDrive = %s,  Disc = ", driveSerial_.c_str());
  Log("%s  %s", kind, discSerial_.c_str());
  Log(", Prg = %s", app::kRevision);
  return 0;
}

// ---- the drive's commands -------------------------------------------------------------

StatusCode BasicPerformanceTest::TestUnitReady(int times) {
  return app::TestUnitReadyTimes(drive_, address_, run_.Sense(), times);
}

StatusCode BasicPerformanceTest::ModeSenseHeader(uint8_t header[4]) {
  // Page code 3Fh (all pages) with an allocation length of 4, so only the mode parameter header
  // arrives: byte 1 is the medium type and bit 7 of byte 2 is checked by CheckSlice as write
  // protect.
  return drive_.ModeSense(address_.hostAdapter, address_.target, address_.lun, true, 0, 0x3F, 4,
                          header, run_.Sense());
}

StatusCode BasicPerformanceTest::Capacity() {
  // Fills lastLba_ and blockLength_, which Prepare, MediaCheck and the band set-up all rely on.
  return commands::GetCapacity(drive_, address_.hostAdapter, address_.target, address_.lun,
                               lastLba_, blockLength_, run_.Sense());
}

StatusCode BasicPerformanceTest::StartStopUnit(bool start) {
  // Stop unloads the disc, start loads it.
  return drive_.StartStopUnit(address_.hostAdapter, address_.target, address_.lun, false, true,
                              start, run_.Sense());
}

StatusCode BasicPerformanceTest::Seek(uint32_t lba) {
  return drive_.Seek(address_.hostAdapter, address_.target, address_.lun, false, lba, run_.Sense());
}

StatusCode BasicPerformanceTest::ReadBlocks(uint32_t lba, uint32_t blocks, uint32_t& received) {
  // READ(10) into buffer_; received is a byte count, which FindStartLba compares with 14 and
  // ReadTransfer divides by the block length.
  return drive_.Read10(address_.hostAdapter, address_.target, address_.lun, false, lba, blocks,
                       buffer_, run_.Sense(), &received);
}

StatusCode BasicPerformanceTest::ClearCounters(SubTest which) {
  const StatusCode s = commands::ClearLogPage37(drive_, address_.hostAdapter, address_.target,
                                                address_.lun, run_.Sense());
  // The failure text depends on the sub-test; the two read sub-tests share the last one.
  if (s != 0)
    form_.Status("%s", which == SubTest::Seek    ? "Clr LogSns P37 Failed"
                       : which == SubTest::Write ? "Clr LogSns Page 37 Failed"
                                                 : "Clr LogSns Pages Failed");
  return s;
}

StatusCode BasicPerformanceTest::CounterSnapshot() {
  // The cache is synchronized first, so the counters are read only after the drive has written out
  // what it holds.
  StatusCode status = drive_.SynchronizeCache(address_.hostAdapter, address_.target, address_.lun,
                                              false, 0, 0, nullptr, run_.Sense());
  if (Failed(status, "Sync Cache Error")) return status;
  auto page = std::make_unique<commands::LogPage37Counters>();
  status = commands::ReadLogPage37(drive_, address_.hostAdapter, address_.target, address_.lun,
                                   *page, run_.Sense());
  if (Failed(status, "Get LogSns Pg37 Error")) return status;
  const auto word = [&](size_t k) { return static_cast<double>(page->words[k]); };
  // The nine words fill Counters in its field order, so these indices must stay in the order of
  // its declarations.
  counters_ = Counters{word(1),  word(4),  word(5),  word(6), word(46),
                       word(89), word(90), word(94), word(95)};
  return 0;
}

// ---- media check --------------------------------------------------------------------

StatusCode BasicPerformanceTest::MediaCheck(bool search) {
  Active("Verifing Media");
  StatusCode s = Capacity();
  if (Failed(s, "Verify: ReadCapacity ERROR")) return s;
  // Bands are spread over the disc less its last ten blocks: a last LBA of 1,000,009 gives
  // (1,000,009 − 10) / 50 = 19,999 blocks between band starts; a disc with fewer than ten blocks
  // gives 0.
  bandSpacing_ = lastLba_ >= 10 ? (lastLba_ - 10) / kBands : 0;
  bandLength_ = kBandLength;
  // A block longer than the buffer cannot be read into buffer_, so this fails before any read.
  if (blockLength_ > bufferSize_) return BufferFailed();
  // The signature in one of the last five blocks.
  bool signature = false;
  // Reads downward from lastLba_ and stops at the first block holding the signature; i <= lastLba_
  // keeps lastLba_ − i from wrapping on a very small disc.
  for (uint32_t i = 0; i < kSignatureBlocks && i <= lastLba_ && !signature; ++i) {
    uint32_t received = 0;
    signature = ReadBlocks(lastLba_ - i, 1, received) == 0 && HoldsSignature(buffer_, received);
  }
  if (!signature) {
    form_.Status("Verify: Not Test Media");
    return app::kTestMediaNotLoaded;
  }
  // Without search, only the presence of test media is confirmed and no slice is chosen.
  if (!search) {
    form_.Status("Test Media Detected");
    return 0;
  }
  form_.Status("Find Start Write LBA");
  uint32_t candidate = 0;
  if ((s = FindStartLba(candidate)) != 0) {
    // candidate is left where the search stopped, so the text names the LBA whose read failed.
    form_.Status("Read For Start LBA=%lu Error", static_cast<unsigned long>(candidate));
    return s;
  }
  if ((s = CheckSlice(candidate)) != 0) return s;
  // A write at LBA 0 means no earlier run exists to read back, so the initial read is skipped.
  skipInitialRead_ = startWriteLba_ == 0;
  // This run's use count is one above the count found; the uint16_t cast wraps 65,535 to 0.
  useCount_ = static_cast<uint16_t>(useCount_ + 1);
  return 0;
}

// Steps through the slice starts of band 0's area, kBandLength blocks apart and below
// bandSpacing_, reading the first block of each. It stops at a blank block, at one shorter than 14
// bytes or without kTestWord at offset 0, or at one whose use count (big-endian bytes 12 and 13)
// is below the highest seen. Counts 5, 5, 5, 4 at LBAs 0, 1280, 2560 and 3840 stop it at 3840 with
// useCount_ 4. Other check conditions skip the slice; other failures are passed over three times
// and the fourth is returned.
StatusCode BasicPerformanceTest::FindStartLba(uint32_t& candidate) {
  useCount_ = 0;
  uint16_t highest = 0;
  int readErrors = 0;
  for (candidate = 0; candidate < bandSpacing_; candidate += kBandLength) {
    device::ClearSense(run_.Sense());
    uint32_t received = 0;
    const StatusCode r = ReadBlocks(candidate, 1, received);
    if (device::CheckedWith(r, run_.Sense(), device::kBlankCheck)) break;  // blank: the start
    if (r == kCheckCondition) continue;
    if (r != 0) {
      if (readErrors == 3) return r;
      ++readErrors;
      continue;
    }
    if (received < 14 || WordAt(buffer_, 0) != kTestWord) break;
    useCount_ = static_cast<uint16_t>((buffer_[12] << 8) | buffer_[13]);
    if (useCount_ < highest) break;
    highest = useCount_;
  }
  return 0;
}

StatusCode BasicPerformanceTest::CheckSlice(uint32_t candidate) {
  // The header is read into buffer_, overwriting what the search read there.
  const StatusCode s = ModeSenseHeader(buffer_);
  if (Failed(s, "Mode Sense Error")) return s;
  if (buffer_[2] & 0x80) {
    form_.Status("Disk is Protected");
    return app::kWriteProtected;
  }
  // Every slice used: a write-once disc is full; a rewritable one starts
  // again at its second slice, and is full too when it has none. Nothing
  // has been written yet.
  if (!SliceFits(candidate)) {
    // Only a rewritable disc wraps back to the second slice at kBandLength.
    if (buffer_[1] != kWriteOnce) candidate = kBandLength;
    if (!SliceFits(candidate)) return MediaFull();
  }
  startWriteLba_ = candidate;
  return 0;
}

// ---- start/stop ---------------------------------------------------------------------

void BasicPerformanceTest::ShowStartStop(float start, float stop) {
  // Both averages are printed with %5.2f, so 3.456 shows as " 3.46"; the same text goes to the log
  // and to the start/stop result field.
  const std::string result =
      platform::Format("Average:  Start Time=%5.2f,  Stop Time=%5.2f seconds", start, stop);
  Log("\r\n");
  Log(result + "\r\n");
  form_.StartStopResultST.SetText(result);
  // Both limits are kStartStopLimit, so the line always shows 5.20 twice.
  const std::string limits = platform::Format("MAX LIMITS:  Start = %5.2f,  Stop = %5.2f seconds",
                                              kStartStopLimit, kStartStopLimit);
  form_.SSLimitST.SetText(limits);
  Log(limits);
}

// ---- what the engine asks of the kind ----------------------------------------------

bool BasicPerformanceTest::BandCountersWanted(SubTest which) const {
  // The write always takes the counters of each band (the worst band is
  // left out of its judgement); the read only for the band lines.
  return which == SubTest::Write || mapBands_;
}

void BasicPerformanceTest::BandCountersDone(SubTest which, const BandWalk& walk,
                                            BandCounters& previous) {
  // Write and read keep their own per-band figures, each in its own part of the class.
  if (which == SubTest::Write)
    WriteBandCounters(walk, previous);
  else
    ReadBandCounters(walk, previous);
}

bool BasicPerformanceTest::JudgeCounters(SubTest which, uint32_t, SubTestRates& rates) {
  // true means a limit was exceeded; Conclude then reports kTestLimitExceeded.
  return which == SubTest::Write ? JudgeWrite(rates) : JudgeRead(which, rates);
}

void BasicPerformanceTest::ShowRates(SubTest which, const SubTestRates& rates, bool) {
  // Rates not marked as reported show nothing, whether or not the sub-test passed.
  if (!rates.reported) return;
  if (which == SubTest::Write)
    ShowWriteRates(rates);
  else
    ShowReadRates(which, rates);
}

void BasicPerformanceTest::LogFailedTransfer(const char* what, uint32_t failing,
                                             const BandWalk& walk, uint32_t blocks) {
  // LBAs are logged as six hex digits, the band as a decimal number.
  Log("\r\n%s Error LBA 0x%06x", what, failing);
  Log("\r\nBand=%lu, Start=0x%06x, Extent=%u,", static_cast<unsigned long>(walk.band), walk.lba,
      blocks);
}

void BasicPerformanceTest::SearchDone() {
  // Published as a result once the media search has set startWriteLba_.
  form_.SetResult("startWriteLba", startWriteLba_);
}

void BasicPerformanceTest::BeginWrite() {
  Log("\r\nBegin Write Test from LBA 0x%06x", startWriteLba_);
}

// ---- registration -----------------------------------------------------------------------

void RegisterBasicPerformanceDialog(app::AppState& state) {
  // The name must match the dialog named by the "bp" command below, or the command finds no form.
  state.RegisterDialog("TBPTestForm",
                       [](app::AppState& s) { return std::make_unique<TBPTestForm>(s); });
}

void AddBasicPerformanceCommand(app::CommandCatalog& catalog) {
  using Kind = app::CommandOption::Kind;
  app::DialogCommand c;
  c.name = "bp";
  c.summary = "the VXO basic performance test of the selected drive";
  c.details =
      "Runs the five sub-tests (start/stop, seek, initial read, write, read of the written\n"
      "data) on the selected VXO drive's test disc, judges each against its limits, writes\n"
      "the run's log and appends the summary line to Data/BasicPerf.txt. Each run writes\n"
      "into the next free slice of the disc. Questions: continue-after-error (a sub-test\n"
      "failed) and compare-error (read data miscompare).";
  c.menuItem = "Basic1";
  c.dialog = "TBPTestForm";
  // The last field of each option names the dialog control it sets, as LogFileEdit does for --log.
  c.options = {
      {"--log", "FILE", "the run's log file (default Data/BP_<drive serial>.Log)", Kind::Edit,
       "LogFileEdit"},
      {"--map-bands", "", "log the counters of every band (\"Map each bands Retries\")",
       Kind::CheckBox, "MapBandsCB"},
  };
  // The command is wrapped as a worker command before it joins the catalog.
  catalog.push_back(app::WorkerCommand(std::move(c)));
}

}  // namespace drivetests

#include "drivetests/Basicperformancetest.h"

#include <cstdarg>
#include <memory>

#include "app/RunLog.h"
#include "app/StatusMessages.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

using app::kCheckCondition;
constexpr StatusCode kOverUnderRun = 18;
constexpr const char* kNotExecuted = "Has Not Executed ";
constexpr const char* kBlank = "   ";

bool Ok(StatusCode s) { return s == 0 || s == kOverUnderRun; }

}  // namespace

// ---- the dialog ---------------------------------------------------------------------

TBPTestForm::TBPTestForm(app::AppState& state)
    : BpDialog(state, "TBPTestForm", "VXO Basic Performance Test"),
      DriveLabel(Add(ui::ControlKind::Label, "DriveLabel", "Drive:", {.row = 0})),
      DriveEdit(Add(ui::ControlKind::Edit, "DriveEdit", "", {.row = 0, .col = 1})),
      DiscLabel(Add(ui::ControlKind::Label, "DiscLabel", "Disc:", {.row = 0, .col = 2})),
      DiscEdit(Add(ui::ControlKind::Edit, "DiscEdit", "", {.row = 0, .col = 3})),
      LogFileLabel(Add(ui::ControlKind::Label, "LogFileLabel", "Log File:", {.row = 1})),
      LogFileEdit(Add(ui::ControlKind::Edit, "LogFileEdit", "",
                      {.row = 1, .col = 1, .colSpan = 3, .width = 420})),
      TestNameLabel(Add(ui::ControlKind::Label, "TestNameLabel", "TEST NAME", {.row = 2})),
      StatusLabel(Add(ui::ControlKind::Label, "StatusLabel", "STATUS", {.row = 2, .col = 1})),
      ResultLabel(Add(ui::ControlKind::Label, "ResultLabel", "RESULT", {.row = 2, .col = 2})),
      StartStopLabel(Add(ui::ControlKind::Label, "StartStopLabel", "Start/Stop Test:", {.row = 3})),
      StartStopST(Add(ui::ControlKind::StaticText, "StartStopST", "", {.row = 3, .col = 1})),
      StartStopResultST(Add(ui::ControlKind::StaticText, "StartStopResultST", "",
                            {.row = 3, .col = 2, .colSpan = 2, .width = 420})),
      SSLimitST(Add(ui::ControlKind::StaticText, "SSLimitST", "",
                    {.row = 4, .col = 2, .colSpan = 2, .width = 420})),
      SeekLabel(Add(ui::ControlKind::Label, "SeekLabel", "Seek Test:", {.row = 5})),
      SeekST(Add(ui::ControlKind::StaticText, "SeekST", "", {.row = 5, .col = 1})),
      SeekResultST(Add(ui::ControlKind::StaticText, "SeekResultST", "",
                       {.row = 5, .col = 2, .colSpan = 2, .width = 420})),
      SkLimitST(Add(ui::ControlKind::StaticText, "SkLimitST", "",
                    {.row = 6, .col = 2, .colSpan = 2, .width = 420})),
      InitReadLabel(Add(ui::ControlKind::Label, "InitReadLabel", "Initial Read Test:", {.row = 7})),
      InitReadST(Add(ui::ControlKind::StaticText, "InitReadST", "", {.row = 7, .col = 1})),
      InitReadResultST(Add(ui::ControlKind::StaticText, "InitReadResultST", "",
                           {.row = 7, .col = 2, .colSpan = 2, .width = 420})),
      IRLimitST(Add(ui::ControlKind::StaticText, "IRLimitST", "",
                    {.row = 8, .col = 2, .colSpan = 2, .width = 420})),
      WriteLabel(Add(ui::ControlKind::Label, "WriteLabel", "Write Test:", {.row = 9})),
      WriteST(Add(ui::ControlKind::StaticText, "WriteST", "", {.row = 9, .col = 1})),
      WriteResultST(Add(ui::ControlKind::StaticText, "WriteResultST", "",
                        {.row = 9, .col = 2, .colSpan = 2, .width = 420})),
      WtLimitST(Add(ui::ControlKind::StaticText, "WtLimitST", "",
                    {.row = 10, .col = 2, .colSpan = 2, .width = 420})),
      WtReadLabel(Add(ui::ControlKind::Label, "WtReadLabel", "Read Written Test:", {.row = 11})),
      WtReadST(Add(ui::ControlKind::StaticText, "WtReadST", "", {.row = 11, .col = 1})),
      WtReadResultST(Add(ui::ControlKind::StaticText, "WtReadResultST", "",
                         {.row = 11, .col = 2, .colSpan = 2, .width = 420})),
      FRLimitST(Add(ui::ControlKind::StaticText, "FRLimitST", "",
                    {.row = 12, .col = 2, .colSpan = 2, .width = 420})),
      ActiveTestLabel(Add(ui::ControlKind::Label, "ActiveTestLabel", "Active Test: ", {.row = 13})),
      ActiveTestST(Add(ui::ControlKind::StaticText, "ActiveTestST", "",
                       {.row = 13, .col = 1, .colSpan = 3})),
      CurrentStatusLabel(
          Add(ui::ControlKind::Label, "CurrentStatusLabel", "Current Status: ", {.row = 14})),
      StatusST(Add(ui::ControlKind::StaticText, "StatusST", "", {.row = 14, .col = 1, .colSpan = 3})),
      UseCountLabel(Add(ui::ControlKind::Label, "UseCountLabel", "Media Use Count:", {.row = 15})),
      UseCountST(Add(ui::ControlKind::StaticText, "UseCountST", "", {.row = 15, .col = 1})),
      MapBandsCB(Add(ui::ControlKind::CheckBox, "MapBandsCB", "Map each bands Retries",
                     {.row = 15, .col = 2, .colSpan = 2})),
      ProgressLabel(Add(ui::ControlKind::Label, "ProgressLabel", "Percent of Current Test Completed",
                        {.row = 16})),
      TestProgressBar(Add(ui::ControlKind::ProgressBar, "TestProgressBar", "",
                          {.row = 16, .col = 1, .colSpan = 3})),
      StartButton(Add(ui::ControlKind::Button, "StartButton", "Start", {.row = 17, .col = 1})),
      AbortButton(Add(ui::ControlKind::Button, "AbortButton", "Abort", {.row = 17, .col = 2})),
      ExitButton(Add(ui::ControlKind::Button, "ExitButton", "Exit", {.row = 17, .col = 3})) {
  DriveEdit.SetReadOnly(true);
  DiscEdit.SetReadOnly(true);
  SetBpControls(StartButton, AbortButton, ExitButton, StatusST, ActiveTestST, TestProgressBar);
}

TBPTestForm::~TBPTestForm() { EndRuns(); }

void TBPTestForm::FormShow() {
  app::AppState& s = State();
  for (ui::Control* c : {&StartStopST, &SeekST, &InitReadST, &WriteST, &WtReadST})
    c->SetText(kNotExecuted);
  for (ui::Control* c : {&UseCountST, &StartStopResultST, &SeekResultST, &InitReadResultST,
                         &WriteResultST, &WtReadResultST, &SSLimitST, &SkLimitST, &IRLimitST,
                         &WtLimitST, &FRLimitST, &DiscEdit, &DriveEdit, &ActiveTestST})
    c->SetText(kBlank);
  TestProgressBar.SetRange(0, 100);
  TestProgressBar.SetPosition(0);
  StartButton.SetEnabled(true);
  ExitButton.SetEnabled(true);
  AbortButton.SetEnabled(false);

  const device::DeviceAddress a = s.SelectedDevice();
  commands::DriveCommandSet& drive = s.DriveSet();
  drive.TestUnitReady(a.hostAdapter, a.target, a.lun, s.Sense());
  const StatusCode second = drive.TestUnitReady(a.hostAdapter, a.target, a.lun, s.Sense());
  if (second != 0 && second != kCheckCondition) {
    StatusST.SetText("Rescanning SCSI Bus");
    drive.Executor().RescanBus(a.hostAdapter);
    drive.TestUnitReady(a.hostAdapter, a.target, a.lun, s.Sense());
    drive.TestUnitReady(a.hostAdapter, a.target, a.lun, s.Sense());
  }
  commands::UnitSerialRecord serial;
  const std::string data = s.FolderPath(app::Folder::Data);
  if (commands::GetUnitSerialNumber(drive, a.hostAdapter, a.target, a.lun, serial, s.Sense()) ==
      0)
    LogFileEdit.SetText(platform::Format("%s/BP_%s.Log", data.c_str(), serial.serial));
  else
    LogFileEdit.SetText(platform::Format("%s/BasPerf.Log", data.c_str()));
  LogFileEdit.SetEnabled(true);
  StatusST.SetText("Idle");
  if (s.bpRunFlag.load() == 1) StartAutoRun();
}

bool TBPTestForm::PrepareRun() {
  logFile_ = LogFileEdit.Text();
  mapBands_ = MapBandsCB.Checked();
  return true;
}

void TBPTestForm::Run(app::RunScope& run) {
  BasicPerformanceTest test(*this, run, logFile_, mapBands_);
  test.Run();
}

// ---- the run ------------------------------------------------------------------------

BasicPerformanceTest::BasicPerformanceTest(TBPTestForm& form, app::RunScope& run,
                                           std::string logFile, bool mapBands)
    : BpRun(form, run),
      form_(form),
      drive_(run.State().DriveSet()),
      logFile_(std::move(logFile)),
      mapBands_(mapBands) {
  bandLength_ = kBandLength;
}

StatusCode BasicPerformanceTest::TestUnitReady() {
  return drive_.TestUnitReady(address_.hostAdapter, address_.target, address_.lun, run_.Sense());
}

StatusCode BasicPerformanceTest::ModeSenseHeader(uint8_t header[4]) {
  return drive_.ModeSense(address_.hostAdapter, address_.target, address_.lun, true, 0, 0x3F, 4,
                          header, run_.Sense());
}

StatusCode BasicPerformanceTest::Capacity() {
  return commands::GetCapacity(drive_, address_.hostAdapter, address_.target, address_.lun,
                               lastLba_, blockLength_, run_.Sense());
}

StatusCode BasicPerformanceTest::CounterSnapshot() {
  StatusCode status = drive_.SynchronizeCache(address_.hostAdapter, address_.target, address_.lun,
                                              false, 0, 0, nullptr, run_.Sense());
  if (status != 0) {
    form_.Status("Sync Cache Error");
    return status;
  }
  auto page = std::make_unique<commands::LogPage37Counters>();
  status = commands::ReadLogPage37(drive_, address_.hostAdapter, address_.target, address_.lun,
                                   *page, run_.Sense());
  if (status != 0) {
    form_.Status("Get LogSns Pg37 Error");
    return status;
  }
  const auto word = [&](size_t k) { return static_cast<double>(page->words[k]); };
  counters_ = Counters{word(1), word(4), word(5), word(6), word(46), word(89), word(90), word(94),
                       word(95)};
  return 0;
}

void BasicPerformanceTest::Run() {
  TBPTestForm& f = form_;
  // 1. Initialisation.
  bandWriteRelocations_.fill(0);
  for (ui::Control* c : {&f.StartStopST, &f.SeekST, &f.InitReadST, &f.WriteST, &f.WtReadST})
    c->SetText(kNotExecuted);
  for (ui::Control* c : {&f.StartStopResultST, &f.SeekResultST, &f.InitReadResultST,
                         &f.WriteResultST, &f.WtReadResultST, &f.SSLimitST, &f.SkLimitST,
                         &f.IRLimitST, &f.WtLimitST, &f.FRLimitST, &f.DiscEdit, &f.DriveEdit})
    c->SetText(kBlank);
  f.Status("Test Initialization");
  recordedFailure_ = 0;
  f.ClearAbort();

  // 2. The run's log.
  run_.UseRunLog(logFile_);
  app::RotateLogFile(logFile_);
  state_.LogEventHeader();
  Log("\r\n***  Basic Performance Test  ***");

  StatusCode status = [&]() -> StatusCode {
    // 3. Readiness.
    TestUnitReady();
    TestUnitReady();
    StatusCode s = TestUnitReady();
    if (s != 0 && s != kCheckCondition) {
      f.Status("Rescanning SCSI Bus");
      drive_.Executor().RescanBus(address_.hostAdapter);
      TestUnitReady();
      s = TestUnitReady();
      if (s != 0 && s != kCheckCondition) {
        f.Status("Unable to communicate with drive");
        return s;
      }
    }
    if (s == kCheckCondition) {
      f.Status("Drive Not Ready");
      return s;
    }
    // 4. Identification.
    f.Status("Test Initialization");
    s = commands::GetInquiryData(drive_, address_.hostAdapter, address_.target, address_.lun,
                                 inquiry_, run_.Sense());
    if (!Ok(s)) {
      f.Status("Inquiry Failed");
      return s;
    }
    commands::UnitSerialRecord unit;
    s = commands::GetUnitSerialNumber(drive_, address_.hostAdapter, address_.target, address_.lun,
                                      unit, run_.Sense());
    if (s != 0) {
      f.Status("Inquiry P80 Failed");
      return s;
    }
    driveSerial_ = unit.serial;
    f.DriveEdit.SetText(driveSerial_);
    commands::MediaSerialRecord media;
    s = commands::GetMediaSerialNumber(drive_, address_.hostAdapter, address_.target,
                                       address_.lun, media, run_.Sense());
    if (s != 0) {
      f.Status("Inquiry PC1 Failed");
      return s;
    }
    discSerial_ = media.text;
    // 5. The transfer buffer.
    uint32_t size = kBpBufferSize;
    s = run_.AllocateBuffer(size);
    if (s != 0) {
      f.Status("Verify: Allocate ERROR");
      return app::kBufferAllocationFailure;
    }
    buffer_ = static_cast<uint8_t*>(run_.Buffer());
    bufferSize_ = size;
    // 6. The kind of disc.
    uint8_t header[4] = {};
    s = ModeSenseHeader(header);
    if (s != 0) {
      f.Status("Mode Sense Error");
      return s;
    }
    mediumType_ = header[1];
    const char* kind = mediumType_ == 2 ? "WO" : "RW";
    f.DiscEdit.SetText(platform::Format("%s %s", kind, discSerial_.c_str()));
    // 7. The log's header and the run's identity.
    Log("\r\nDrive = %s,  Disc = ", driveSerial_.c_str());
    Log("%s  %s", kind, discSerial_.c_str());
    Log(", Prg = %s", app::kRevision);
    piece_ = platform::Format("%s,%s,%s", SummaryDate(state_.Clock().wallNow()).c_str(),
                              driveSerial_.c_str(), discSerial_.c_str());
    // 8. Capacity.
    s = Capacity();
    if (s != 0) {
      f.Status("ReadCapacity ERROR");
      return s;
    }
    if (blockLength_ == 0) {
      // A drive that reports no block length cannot be tested.
      f.Status("ReadCapacity ERROR");
      return app::kInvalidHeader;
    }
    blocksPerTransfer_ = static_cast<uint16_t>(bufferSize_ / blockLength_);
    Log("\r\nFW Rev = %s, Max LBA = %lu, Sector Size = %lu", inquiry_.revision,
        static_cast<unsigned long>(lastLba_), static_cast<unsigned long>(blockLength_));
    Log("\r\n");
    summary_ = platform::Format("%s,%08X,%04X,%s,", piece_.c_str(), lastLba_, blockLength_,
                                inquiry_.revision);
    summaryStarted_ = true;
    form_.SetResult("lastLba", lastLba_);
    form_.SetResult("blockLength", blockLength_);
    form_.SetResult("disc", kind);
    // 9. Media check with the search for the start LBA.
    s = MediaCheck(true);
    if (s != 0) {
      if (s == app::kTestMediaNotLoaded) Log("\r\nNon Test Media Detected\r\n");
      form_.Post(run_, s);
      recordedFailure_ = s;
      return 0;
    }
    f.UseCountST.SetText(platform::Format("%d", useCount_));
    form_.SetResult("useCount", useCount_);
    form_.SetResult("startWriteLba", startWriteLba_);
    // 10. Start/stop.
    Log("\r\nBegin Start/Stop Test");
    s = StartStopTest();
    AppendPiece(piece_);
    if (s != 0) {
      form_.SetResult("startStop.verdict", s == app::kTestAborted ? "ABORTED" : "FAILS");
      if (!SubTestFailed(s, f.StartStopST, "\r\nStart/Stop Test Aborted\r\n",
                         "\r\nStart/Stop Test Fails\r\n"))
        return 0;
    } else {
      form_.SetResult("startStop.verdict", "PASSES");
      f.StartStopST.SetText("PASSES ");
      Log("\r\nStart/Stop Test Passes\r\n");
      f.Status("Start/Stop Test Passes");
    }
    // 11. Seek.
    Log("\r\nBegin Seek Test");
    s = SeekTest();
    AppendPiece(piece_);
    if (s != 0) {
      form_.SetResult("seek.verdict", s == app::kTestAborted ? "ABORTED" : "FAILS");
      if (!SubTestFailed(s, f.SeekST, "\r\nSeek Test Aborted\r\n", "\r\nSeek Test Fails\r\n"))
        return 0;
    } else {
      form_.SetResult("seek.verdict", "PASSES");
      f.SeekST.SetText("PASSES ");
      Log("\r\nSeek Test Passes\r\n");
      f.Status("Seek Test Complete");
    }
    // 12. The initial read of the first run's data.
    if (startWriteLba_ != 0) {
      Log("\r\nBegin Initial Read Test");
      s = ReadTest(true);
      AppendPiece(piece_);
      // The sub-test has reported, recorded and asked already.
      if (s != 0) return 0;
    } else {
      useCount_ = 0;
      f.InitReadST.SetText("SKIPPED");
      form_.SetResult("initialRead.verdict", "SKIPPED");
      Log("\r\nInitial Read Not Done\r\n");
      f.InitReadResultST.SetText("LBA 0 was Blank");
      if (summaryStarted_) summary_ += ", 0.0, 0.0, 0.0";
    }
    // 13. Write, then read what was written.
    s = MediaCheck(false);
    if (s != 0) {
      if (s == app::kTestMediaNotLoaded) Log("\r\nNon Test Media Detected\r\n");
      form_.Post(run_, s);
      recordedFailure_ = s;
      return 0;
    }
    Log("\r\nBegin Write Test from LBA 0x%06x", startWriteLba_);
    s = WriteTest();
    AppendPiece(piece_);
    if (s != 0) return 0;
    Log("\r\nBegin Read of Write Test");
    s = ReadTest(false);
    AppendPiece(piece_);
    return 0;
  }();

  // 14. The end.
  EndRun(status, false, 2000);
}

StatusCode BasicPerformanceTest::MediaCheck(bool search) {
  Active("Verifing Media");
  StatusCode s = Capacity();
  if (s != 0) {
    form_.Status("Verify: ReadCapacity ERROR");
    return s;
  }
  bandSpacing_ = lastLba_ >= 10 ? (lastLba_ - 10) / kBands : 0;
  bandLength_ = kBandLength;
  // The signature in one of the last five blocks.
  bool signature = false;
  const uint32_t readable = blockLength_ <= bufferSize_ ? 1 : 0;
  for (uint32_t i = 0; i < 5 && i <= lastLba_ && readable != 0 && !signature; ++i) {
    uint32_t received = 0;
    s = drive_.Read10(address_.hostAdapter, address_.target, address_.lun, false, lastLba_ - i, 1,
                      buffer_, run_.Sense(), &received);
    signature = s == 0 && received > 140 && buffer_[100] == 'T' && buffer_[110] == 'E' &&
                buffer_[120] == 'S' && buffer_[140] == 'T';
  }
  if (!signature) {
    form_.Status("Verify: Not Test Media");
    return app::kTestMediaNotLoaded;
  }
  if (!search) {
    form_.Status("Test Media Detected");
    return 0;
  }
  form_.Status("Find Start Write LBA");
  useCount_ = 0;
  uint16_t highest = 0;
  int readErrors = 0;
  uint32_t candidate = 0;
  s = 0;
  while (candidate < bandSpacing_) {
    run_.Sense()[2] = 0;
    uint32_t received = 0;
    const StatusCode r = drive_.Read10(address_.hostAdapter, address_.target, address_.lun, false,
                                       candidate, 1, buffer_, run_.Sense(), &received);
    if (r == kCheckCondition && SenseKey() == 8) break;  // blank: the start
    if (r == kCheckCondition) {
      candidate += kBandLength;
      continue;
    }
    if (r != 0) {
      if (readErrors == 3) {
        s = r;
        break;
      }
      ++readErrors;
      candidate += kBandLength;
      continue;
    }
    if (received < 14 || WordAt(buffer_, 0) != 0x54455354) break;
    useCount_ = static_cast<uint16_t>((buffer_[12] << 8) | buffer_[13]);
    if (useCount_ < highest) break;
    highest = useCount_;
    candidate += kBandLength;
  }
  if (s != 0) {
    form_.Status("Read For Start LBA=%lu Error", static_cast<unsigned long>(candidate));
    return s;
  }
  uint8_t header[4] = {};
  s = drive_.ModeSense(address_.hostAdapter, address_.target, address_.lun, true, 0, 0x3F, 4,
                       buffer_, run_.Sense());
  if (s != 0) {
    form_.Status("Mode Sense Error");
    return s;
  }
  std::copy(buffer_, buffer_ + 4, header);
  if (header[2] & 0x80) {
    form_.Status("Disk is Protected");
    return app::kWriteProtected;
  }
  // A slice must lie whole inside its band area: a start at or past
  // (band spacing - slice length) would write band k into band k + 1's
  // area and band 49 past the end of the disc.
  if (candidate + kBandLength > bandSpacing_) {
    if (header[1] == 2) {
      form_.Status("Media Full ERROR");
      return app::kDiskFull;
    }
    candidate = kBandLength;
  }
  startWriteLba_ = candidate;
  useCount_ = static_cast<uint16_t>(useCount_ + 1);
  return 0;
}

StatusCode BasicPerformanceTest::StartStopTest() {
  TBPTestForm& f = form_;
  piece_.clear();
  Active("Start/Stop");
  f.StartStopST.SetText("Running");
  ProgressRange(kStartStopCycles);
  platform::Clock& clock = state_.Clock();
  StatusCode status = 0;
  uint64_t startTotal = 0, stopTotal = 0;
  int starts = 0, stops = 0;
  int cycle = 1;
  for (; cycle <= kStartStopCycles; ++cycle) {
    if (f.AbortRequested()) {
      status = app::kTestAborted;
      break;
    }
    Active("Start/Stop %d of %d", cycle, kStartStopCycles);
    f.Status("Performing Stop");
    uint64_t t0 = clock.monotonicMs();
    status = drive_.StartStopUnit(address_.hostAdapter, address_.target, address_.lun, false, true,
                                  false, run_.Sense());
    stopTotal += clock.monotonicMs() - t0;
    ++stops;
    if (status != 0) {
      f.Status("Stop Unit ERROR");
      break;
    }
    f.Sleep(300);
    f.Status("Performing Start");
    t0 = clock.monotonicMs();
    status = drive_.StartStopUnit(address_.hostAdapter, address_.target, address_.lun, false, true,
                                  true, run_.Sense());
    startTotal += clock.monotonicMs() - t0;
    ++starts;
    if (status != 0) {
      f.Status("Start Unit ERROR");
      break;
    }
    f.Sleep(100);
    status = TestUnitReady();
    if (status == kCheckCondition && SenseKey() == 6) status = 0;
    if (status != 0) {
      f.Status("TestUnitReady ERROR");
      break;
    }
    Progress(cycle);
  }
  const int reached = cycle > kStartStopCycles ? kStartStopCycles : cycle;
  if (reached > 1) {
    // Averages over the commands that were timed (an abort before a cycle
    // leaves that cycle out).
    const float start = starts ? static_cast<float>(startTotal) / starts * 0.001f : 0.0f;
    const float stop = stops ? static_cast<float>(stopTotal) / stops * 0.001f : 0.0f;
    piece_ = platform::Format("%5.3f,%5.3f", start, stop);
    const std::string result =
        platform::Format("Average:  Start Time=%5.2f,  Stop Time=%5.2f seconds", start, stop);
    Log("\r\n");
    Log(result + "\r\n");
    f.StartStopResultST.SetText(result);
    const std::string limits = platform::Format("MAX LIMITS:  Start = %5.2f,  Stop = %5.2f seconds",
                                                kStartStopLimit, kStartStopLimit);
    f.SSLimitST.SetText(limits);
    Log(limits);
    f.SetResult("startStop.cycles", reached);
    f.SetResult("startStop.averageStartS", FloatFigure(start));
    f.SetResult("startStop.averageStopS", FloatFigure(stop));
    f.SetResult("startStop.limitStartS", FloatFigure(kStartStopLimit));
    f.SetResult("startStop.limitStopS", FloatFigure(kStartStopLimit));
    if (status == 0 && (start > kStartStopLimit || stop > kStartStopLimit))
      status = app::kTestLimitExceeded;
  }
  f.ClearAbort();
  if (status == 0) Progress(kStartStopCycles);
  return status;
}

// ---- registration -----------------------------------------------------------------------

void RegisterBasicPerformanceDialog(app::AppState& state) {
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
  c.options = {
      {"--log", "FILE", "the run's log file (default Data/BP_<drive serial>.Log)", Kind::Edit,
       "LogFileEdit"},
      {"--map-bands", "", "log the counters of every band (\"Map each bands Retries\")",
       Kind::CheckBox, "MapBandsCB"},
  };
  c.startButton = "StartButton";
  c.closeButton = "ExitButton";
  c.done = app::DialogCommand::Done::RunEnded;
  catalog.push_back(std::move(c));
}

}  // namespace drivetests

#include "drivetests/Mobasicperf.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "app/Databuffer.h"
#include "app/RunLog.h"
#include "app/StatusMessages.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace drivetests {
namespace {

using app::kCheckCondition;
constexpr const char* kNotExecuted = "Has Not Executed ";
constexpr const char* kBlank = "   ";
constexpr float kStartLimit = 4.0f;
constexpr float kStopLimit = 3.0f;
constexpr double kSeekRetryLimit = 10.0;
constexpr double kWriteRetryLimit = 8.0;
constexpr double kEraseRetryLimit = 5.0;
constexpr double kVerifyRetryLimit = 5.0;
constexpr double kReadRetryLimit = 10.0;
constexpr uint32_t kMoHeaderWord = 0x5AA55AA5;
constexpr uint32_t kPatternWord = 0x669D6F62;
constexpr uint32_t kTestWord = 0x54455354;

struct MoPage {
  uint8_t code;
  const char* readError;
  const char* clearError;
};
// In the order of MOBPTest::Page.
constexpr MoPage kMoPages[] = {
    {0x02, "RdLog Pg2 Error", "Clr LogSns Pg2 Failed"},
    {0x03, "RdLog Pg3 Error", "Clr LogSns Pg3 Failed"},
    {0x05, "RdLog P05 Error", "Clr LogSns Pg5 Failed"},
    {0x33, "RdLog P33 Error", "Clr LogSns Pg33 Failed"},
    {0x34, "RdLog P34 Error", "Clr LogSns Pg34 Failed"},
};

bool Ok(StatusCode s) { return s == 0 || s == 18; }

}  // namespace

// ---- the dialog ---------------------------------------------------------------------

TMOBPTestForm::TMOBPTestForm(app::AppState& state)
    : BpDialog(state, "TMOBPTestForm", "MO Basic Performance Test"),
      DriveSNLabel(Add(ui::ControlKind::Label, "DriveSNLabel", "Drive SN:", {.row = 0})),
      DriveSNEdit(Add(ui::ControlKind::Edit, "DriveSNEdit", "", {.row = 0, .col = 1})),
      MediaSNLabel(Add(ui::ControlKind::Label, "MediaSNLabel", "Media SN:", {.row = 0, .col = 2})),
      MediaSNEdit(Add(ui::ControlKind::Edit, "MediaSNEdit", "", {.row = 0, .col = 3})),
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
      SeekLabel(Add(ui::ControlKind::Label, "SeekLabel", "Seek Test:", {.row = 4})),
      SeekST(Add(ui::ControlKind::StaticText, "SeekST", "", {.row = 4, .col = 1})),
      SeekResultST(Add(ui::ControlKind::StaticText, "SeekResultST", "",
                       {.row = 4, .col = 2, .colSpan = 2, .width = 420})),
      InitReadLabel(Add(ui::ControlKind::Label, "InitReadLabel", "Initial Read Test:", {.row = 5})),
      InitReadST(Add(ui::ControlKind::StaticText, "InitReadST", "", {.row = 5, .col = 1})),
      InitReadResultST(Add(ui::ControlKind::StaticText, "InitReadResultST", "",
                           {.row = 5, .col = 2, .colSpan = 2, .width = 420})),
      WriteLabel(Add(ui::ControlKind::Label, "WriteLabel", "Write Test:", {.row = 6})),
      WriteST(Add(ui::ControlKind::StaticText, "WriteST", "", {.row = 6, .col = 1})),
      WriteResultST(Add(ui::ControlKind::StaticText, "WriteResultST", "",
                        {.row = 6, .col = 2, .colSpan = 2, .width = 420})),
      WtReadLabel(Add(ui::ControlKind::Label, "WtReadLabel", "Read Written Test:", {.row = 7})),
      WtReadST(Add(ui::ControlKind::StaticText, "WtReadST", "", {.row = 7, .col = 1})),
      WtReadResultST(Add(ui::ControlKind::StaticText, "WtReadResultST", "",
                         {.row = 7, .col = 2, .colSpan = 2, .width = 420})),
      ActiveTestLabel(Add(ui::ControlKind::Label, "ActiveTestLabel", "Active Test: ", {.row = 8})),
      ActiveTestST(Add(ui::ControlKind::StaticText, "ActiveTestST", "",
                       {.row = 8, .col = 1, .colSpan = 3})),
      CurrentStatusLabel(
          Add(ui::ControlKind::Label, "CurrentStatusLabel", "Current Status: ", {.row = 9})),
      StatusST(Add(ui::ControlKind::StaticText, "StatusST", "", {.row = 9, .col = 1, .colSpan = 3})),
      UseCountLabel(Add(ui::ControlKind::Label, "UseCountLabel", "Media Use Count:", {.row = 10})),
      UseCountST(Add(ui::ControlKind::StaticText, "UseCountST", "", {.row = 10, .col = 1})),
      MapBandsCB(Add(ui::ControlKind::CheckBox, "MapBandsCB", "Map each bands Retries",
                     {.row = 10, .col = 2, .colSpan = 2})),
      ProgressLabel(Add(ui::ControlKind::Label, "ProgressLabel", "Percent of Current Test Completed",
                        {.row = 11})),
      TestProgressBar(Add(ui::ControlKind::ProgressBar, "TestProgressBar", "",
                          {.row = 11, .col = 1, .colSpan = 3})),
      StartButton(Add(ui::ControlKind::Button, "StartButton", "Start", {.row = 12})),
      AbortButton(Add(ui::ControlKind::Button, "AbortButton", "Abort", {.row = 12, .col = 1})),
      ShowBufferButton(
          Add(ui::ControlKind::Button, "ShowBufferButton", "Show Buffer", {.row = 12, .col = 2})),
      ExitButton(Add(ui::ControlKind::Button, "ExitButton", "Exit", {.row = 12, .col = 3})) {
  SetBpControls(StartButton, AbortButton, ExitButton, StatusST, ActiveTestST, TestProgressBar);
  ShowBufferButton.OnClick = [this] { ShowBufferButtonClick(); };
}

TMOBPTestForm::~TMOBPTestForm() { EndRuns(); }

void TMOBPTestForm::ShowBufferButtonClick() { State().ShowDialogModal("TDataBufferForm"); }

void TMOBPTestForm::FormShow() {
  for (ui::Control* c : {&StartStopST, &SeekST, &InitReadST, &WriteST, &WtReadST})
    c->SetText(kNotExecuted);
  for (ui::Control* c : {&UseCountST, &StartStopResultST, &SeekResultST, &InitReadResultST,
                         &WriteResultST, &WtReadResultST, &ActiveTestST})
    c->SetText(kBlank);
  DriveSNEdit.SetText("");
  MediaSNEdit.SetText("");
  TestProgressBar.SetRange(0, 100);
  TestProgressBar.SetPosition(0);
  StartButton.SetEnabled(true);
  ExitButton.SetEnabled(true);
  AbortButton.SetEnabled(false);
  ShowBufferButton.SetEnabled(false);
  LogFileEdit.SetText(State().FolderPath(app::Folder::Data) + "/BasPerf.Log");
  StatusST.SetText("Idle");
  if (State().bpRunFlag.load() == 1) StartAutoRun();
}

bool TMOBPTestForm::PrepareRun() {
  logFile_ = LogFileEdit.Text();
  driveSerial_ = DriveSNEdit.Text();
  mediaSerial_ = MediaSNEdit.Text();
  mapBands_ = MapBandsCB.Checked();
  return true;
}

void TMOBPTestForm::Run(app::RunScope& run) {
  MOBPTest test(*this, run, driveSerial_, mediaSerial_, mapBands_);
  test.Run(logFile_);
}

// ---- the run ------------------------------------------------------------------------

MOBPTest::MOBPTest(TMOBPTestForm& form, app::RunScope& run, std::string driveSerial,
                   std::string mediaSerial, bool mapBands)
    : BpRun(form, run),
      form_(form),
      mo_(run.State().MoSet()),
      driveSerial_(std::move(driveSerial)),
      mediaSerial_(std::move(mediaSerial)),
      mapBands_(mapBands) {}

StatusCode MOBPTest::TestUnitReady() {
  return mo_.TestUnitReady(address_.hostAdapter, address_.target, address_.lun, run_.Sense());
}

StatusCode MOBPTest::Capacity() {
  return commands::GetMoCapacity(mo_, address_.hostAdapter, address_.target, address_.lun,
                                 lastLba_, blockLength_, run_.Sense());
}

// The pages of a sub-test: 02h (write) or 03h (seek, read), then 05h, 33h, 34h.
StatusCode MOBPTest::ReadPages(bool write) {
  for (Page p : {write ? kWritePage : kReadPage, kVerifyPage, kErasePage, kBlankPage}) {
    commands::MoErrorCounters c;
    const StatusCode s = commands::ReadMoErrorLog(mo_, address_.hostAdapter, address_.target,
                                                  address_.lun, 1, kMoPages[p].code, c,
                                                  run_.Sense());
    if (s != 0) {
      form_.Status("%s", kMoPages[p].readError);
      return s;
    }
    pages_[p] = PageCounters{static_cast<double>(c.count1), c.total5 / 1048576.0};
  }
  return 0;
}

void MOBPTest::ClearPages(bool write) {
  for (Page p : {write ? kWritePage : kReadPage, kVerifyPage, kErasePage, kBlankPage})
    if (commands::ClearMoLogPage(mo_, address_.hostAdapter, address_.target, address_.lun,
                                 kMoPages[p].code, run_.Sense()) != 0)
      form_.Status("%s", kMoPages[p].clearError);
}

void MOBPTest::Run(const std::string& logFile) {
  TMOBPTestForm& f = form_;
  for (ui::Control* c : {&f.StartStopST, &f.SeekST, &f.InitReadST, &f.WriteST, &f.WtReadST})
    c->SetText(kNotExecuted);
  for (ui::Control* c : {&f.StartStopResultST, &f.SeekResultST, &f.InitReadResultST,
                         &f.WriteResultST, &f.WtReadResultST})
    c->SetText(kBlank);
  f.Status("Test Initialization");
  recordedFailure_ = 0;
  lba0Test_ = false;
  f.ClearAbort();

  run_.UseRunLog(logFile);
  app::RotateLogFile(logFile);
  Log("\r\n***  Basic Performance Test  ***");
  if (driveSerial_.size() > 1) Log("\r\nDrive Serial Number = %s", driveSerial_.c_str());
  if (mediaSerial_.size() > 1) Log("\r\nMedia Serial Number = %s", mediaSerial_.c_str());

  const StatusCode status = [&]() -> StatusCode {
    TestUnitReady();
    TestUnitReady();
    StatusCode s = TestUnitReady();
    if (s != 0) {
      f.Status("Drive Not Ready");
      return s;
    }
    f.Status("Test Initialization");
    s = commands::GetMoInquiryData(mo_, address_.hostAdapter, address_.target, address_.lun,
                                   inquiry_, run_.Sense());
    if (!Ok(s)) {
      f.Status("Inquiry Failed");
      return s;
    }
    if ((s = Capacity()) != 0) {
      f.Status("ReadCapacity ERROR");
      return s;
    }
    uint32_t size = kMoBufferSize;
    if (run_.AllocateBuffer(size) != 0) {
      f.Status("Allocate Buffer ERROR");
      return app::kBufferAllocationFailure;
    }
    buffer_ = static_cast<uint8_t*>(run_.Buffer());
    bufferSize_ = size;
    if (blockLength_ == 0 || blockLength_ > bufferSize_) {
      f.Status("ReadCapacity ERROR");
      return app::kInvalidHeader;
    }
    blocksPerTransfer_ = static_cast<uint16_t>(bufferSize_ / blockLength_);
    app::RegisterViewedBuffer(state_, buffer_, bufferSize_);
    f.ShowBufferButton.SetEnabled(true);
    Log("\r\nFW Rev = %s, Max LBA = %lu, Sector Size = %lu", inquiry_.revision,
        static_cast<unsigned long>(lastLba_), static_cast<unsigned long>(blockLength_));
    Log("\r\n");
    const std::string identity =
        platform::Format("%s,%s,%s", SummaryDate(state_.Clock().wallNow()).c_str(),
                         driveSerial_.c_str(), mediaSerial_.c_str());
    summary_ = platform::Format("%s,%08X,%04X,%s,", identity.c_str(), lastLba_, blockLength_,
                                inquiry_.revision);
    summaryStarted_ = true;
    f.SetResult("lastLba", lastLba_);
    f.SetResult("blockLength", blockLength_);

    s = MediaCheck(true);
    if (s != 0) {
      if (s == app::kTestMediaNotLoaded) Log("\r\nNon Test Media Detected\r\n");
      f.Post(run_, s);
      recordedFailure_ = s;
      return 0;
    }
    f.UseCountST.SetText(platform::Format("%d", useCount_));
    f.SetResult("useCount", useCount_);

    Log("\r\nBegin Start/Stop Test");
    s = StartStopTest();
    AppendPiece(piece_);
    f.SetResult("startStop.verdict",
                s == 0 ? "PASSES" : (s == app::kTestAborted ? "ABORTED" : "FAILS"));
    if (s != 0) {
      if (!SubTestFailed(s, f.StartStopST, "\r\nStart/Stop Test Aborted\r\n",
                         "\r\nStart/Stop Test Fails\r\n"))
        return 0;
    } else {
      f.StartStopST.SetText("PASSES ");
      Log("\r\nStart/Stop Test Passes\r\n");
      f.Status("Start/Stop Test Passes");
    }
    Log("\r\nBegin Seek Test");
    s = SeekTest();
    AppendPiece(piece_);
    f.SetResult("seek.verdict",
                s == 0 ? "PASSES" : (s == app::kTestAborted ? "ABORTED" : "FAILS"));
    if (s != 0) {
      if (!SubTestFailed(s, f.SeekST, "\r\nSeek Test Aborted\r\n", "\r\nSeek Test Fails\r\n"))
        return 0;
    } else {
      f.SeekST.SetText("PASSES ");
      Log("\r\nSeek Test Passes\r\n");
      f.Status("Seek Test Complete");
    }
    if (lba0Test_) {
      useCount_ = 0;
      startWriteLba_ = 0;
      f.InitReadST.SetText("SKIPPED");
      f.SetResult("initialRead.verdict", "SKIPPED");
      Log("\r\nInitial Read Not Done\r\n");
      f.InitReadResultST.SetText("LBA 0 was Blank");
    } else {
      Log("\r\nBegin Initial Read Test");
      s = ReadTest(true);
      AppendPiece(piece_);
      if (s != 0) return 0;
    }
    s = MediaCheck(false);
    if (s != 0) {
      if (s == app::kTestMediaNotLoaded) Log("\r\nNon Test Media Detected\r\n");
      f.Post(run_, s);
      recordedFailure_ = s;
      return 0;
    }
    f.SetResult("startWriteLba", startWriteLba_);
    Log("\r\nBegin Write Test");
    s = WriteTest();
    AppendPiece(piece_);
    if (s != 0) return 0;
    Log("\r\nBegin Read of Write Test");
    ReadTest(false);
    AppendPiece(piece_);
    return 0;
  }();

  // The viewer lets go of the buffer before the run frees it.
  app::RegisterViewedBuffer(state_, nullptr, 0);
  f.ShowBufferButton.SetEnabled(false);
  EndRun(status, true, 0);
}

StatusCode MOBPTest::MediaCheck(bool search) {
  Active("Verifing Media");
  StatusCode s = Capacity();
  if (s != 0) {
    form_.Status("ReadCapacity ERROR");
    return s;
  }
  if (blockLength_ == 0 || blockLength_ > bufferSize_) {
    form_.Status("ReadCapacity ERROR");
    return app::kInvalidHeader;
  }
  bool signature = false;
  for (int attempt = 0; attempt < 5 && !signature; ++attempt) {
    uint32_t received = 0;
    s = mo_.Read10(address_.hostAdapter, address_.target, address_.lun, true, false, lastLba_, 1,
                   blockLength_, buffer_, run_.Sense(), &received);
    signature = Ok(s) && received > 140 && buffer_[100] == 'T' && buffer_[110] == 'E' &&
                buffer_[120] == 'S' && buffer_[140] == 'T';
  }
  if (!signature) {
    form_.Status("Not Test Media");
    return app::kTestMediaNotLoaded;
  }
  form_.Status("Test Media Detected");
  uint32_t received = 0;
  s = mo_.Read10(address_.hostAdapter, address_.target, address_.lun, true, false, 0, 1,
                 blockLength_, buffer_, run_.Sense(), &received);
  if (Ok(s) && received >= 4 && WordAt(buffer_, 0) == kTestWord) lba0Test_ = true;
  if (!search) return 0;

  useCount_ = 0;
  uint16_t highest = 0;
  bool seen = false;
  bandLength_ = 0x100000 / blockLength_;
  bandSpacing_ = lastLba_ >= 10 ? (lastLba_ - 10) / 50 : 0;
  for (uint32_t candidate = bandLength_; candidate + bandLength_ < bandSpacing_;
       candidate += bandLength_) {
    received = 0;
    s = mo_.Read10(address_.hostAdapter, address_.target, address_.lun, true, false, candidate, 1,
                   blockLength_, buffer_, run_.Sense(), &received);
    if (!Ok(s) || received < 16 || WordAt(buffer_, 0) != kMoHeaderWord) continue;
    seen = true;
    useCount_ = static_cast<uint16_t>((buffer_[14] << 8) | buffer_[15]);
    if (useCount_ > highest) {
      highest = useCount_;
      startWriteLba_ = candidate + bandLength_;
      if (startWriteLba_ + bandLength_ > bandSpacing_) startWriteLba_ = bandLength_;
    }
  }
  useCount_ = static_cast<uint16_t>(useCount_ + 1);
  if (!seen) startWriteLba_ = bandLength_;
  return 0;
}

StatusCode MOBPTest::StartStopTest() {
  TMOBPTestForm& f = form_;
  piece_.clear();
  Active("Start/Stop");
  f.StartStopST.SetText("Running");
  ProgressRange(kMoStartStopCycles);
  platform::Clock& clock = state_.Clock();
  StatusCode status = 0;
  uint64_t startTotal = 0, stopTotal = 0;
  int starts = 0, stops = 0, cycle = 1;
  for (; cycle <= kMoStartStopCycles; ++cycle) {
    if (f.AbortRequested()) {
      status = app::kTestAborted;
      break;
    }
    Active("Start/Stop %d of %d", cycle, kMoStartStopCycles);
    f.Status("Performing Stop");
    uint64_t t0 = clock.monotonicMs();
    status = mo_.StartStopUnit(address_.hostAdapter, address_.target, address_.lun, false, false,
                               false, run_.Sense());
    stopTotal += clock.monotonicMs() - t0;
    ++stops;
    if (status != 0) {
      f.Status("Stop Unit ERROR");
      break;
    }
    f.Status("Performing Start");
    t0 = clock.monotonicMs();
    status = mo_.StartStopUnit(address_.hostAdapter, address_.target, address_.lun, false, false,
                               true, run_.Sense());
    startTotal += clock.monotonicMs() - t0;
    ++starts;
    if (status != 0) {
      f.Status("Start Unit ERROR");
      break;
    }
    status = TestUnitReady();
    if (status == kCheckCondition && SenseKey() == 6) status = 0;
    if (status != 0) {
      f.Status("TestUnitReady ERROR");
      break;
    }
    Progress(cycle);
  }
  const int reached = cycle > kMoStartStopCycles ? kMoStartStopCycles : cycle;
  if (reached > 1) {
    const float start = starts ? static_cast<float>(startTotal) / starts * 0.001f : 0.0f;
    const float stop = stops ? static_cast<float>(stopTotal) / stops * 0.001f : 0.0f;
    piece_ = platform::Format("%5.3f,%5.3f", start, stop);
    const std::string result =
        platform::Format("Average  Start Time=%7.3f,  Stop Time=%7.3f  seconds", start, stop);
    Log("\r\n");
    Log(result);
    f.StartStopResultST.SetText(result);
    f.SetResult("startStop.cycles", reached);
    f.SetResult("startStop.averageStartS", FloatFigure(start));
    f.SetResult("startStop.averageStopS", FloatFigure(stop));
    f.SetResult("startStop.limitStartS", FloatFigure(kStartLimit));
    f.SetResult("startStop.limitStopS", FloatFigure(kStopLimit));
    if (status == 0 && (start > kStartLimit || stop > kStopLimit)) status = app::kTestLimitExceeded;
  }
  f.ClearAbort();
  if (status == 0) Progress(kMoStartStopCycles);
  return status;
}

StatusCode MOBPTest::SeekTest() {
  TMOBPTestForm& f = form_;
  piece_.clear();
  commands::TestPattern streams;
  streams.InitStreams();
  Active("Seek");
  f.SeekST.SetText("Running");
  ProgressRange(static_cast<int>(kMoSeeks));
  StatusCode status = TestUnitReady();
  status = TestUnitReady();
  uint32_t reached = 0;
  uint64_t startMs = 0, endMs = 0;
  if (status != 0) {
    f.Status("Drive Not Ready");
  } else {
    ClearPages(false);
    if ((status = Capacity()) != 0) {
      f.Status("ReadCapacity ERROR");
    } else {
      const uint32_t oneThird = lastLba_ / 3, twoThirds = oneThird * 2;
      platform::Clock& clock = state_.Clock();
      startMs = endMs = clock.monotonicMs();
      for (uint32_t i = 1; i <= kMoSeeks; ++i) {
        reached = i;
        if (f.AbortRequested()) {
          status = app::kTestAborted;
          break;
        }
        uint32_t lba;
        if (i < 200) {
          lba = (i & 1) ? 0 : lastLba_;
          f.Status("Full Stroke Seek LBA %lu", static_cast<unsigned long>(lba));
        } else if (i < 400) {
          lba = (i & 1) ? oneThird : twoThirds;
          f.Status("Third Stroke Seek LBA %lu", static_cast<unsigned long>(lba));
        } else {
          lba = static_cast<uint32_t>(streams.Next(27) * static_cast<double>(lastLba_));
          f.Status("Random Seek LBA %lu", static_cast<unsigned long>(lba));
        }
        status = mo_.Seek(address_.hostAdapter, address_.target, address_.lun, false, lba,
                          run_.Sense());
        endMs = clock.monotonicMs();
        if (status != 0) break;
        Progress(static_cast<int>(i));
      }
    }
  }
  if (reached != 0) {
    const float average = static_cast<float>(static_cast<double>(endMs - startMs) / reached);
    Log("\r\nAverage Seek time = %6.1f Ms.", average);
    f.SetResult("seek.seeks", reached);
    f.SetResult("seek.averageMs", FloatFigure(average));
    const StatusCode pages = ReadPages(false);
    if (pages != 0) {
      recordedFailure_ = pages;
      if (status == 0) status = pages;
    } else {
      const double readRetries = pages_[kReadPage].retries;
      const double verifyRetries = pages_[kVerifyPage].retries;
      double readRate = 0, verifyRate = 0;
      if (readRetries != 0) {
        readRate = readRetries / reached * 100.0;
        Log("\r\nSeeks=%lu, Read Retries=%3.0f, Rate=%5.2f", static_cast<unsigned long>(reached),
            readRetries, readRate);
      }
      if (verifyRetries != 0) {
        verifyRate = verifyRetries / reached * 100.0;
        Log("\r\nSeeks=%lu, Verify Retries=%3.0f, Rate=%5.2f",
            static_cast<unsigned long>(reached), verifyRetries, verifyRate);
      }
      piece_ = platform::Format("%5.2f,%5.2f,%5.2f", readRate, verifyRate, average);
      f.SetResult("seek.readRetryRate", readRate);
      f.SetResult("seek.verifyRetryRate", verifyRate);
      f.SetResult("seek.limitRetryRate", kSeekRetryLimit);
      if (status == 0 && (readRate > kSeekRetryLimit || verifyRate > kSeekRetryLimit)) {
        status = app::kTestLimitExceeded;
        f.Status("Seek Rate Limit ERROR");
      }
      const bool readLarger = readRetries > verifyRetries;
      f.SeekResultST.SetText(platform::Format(
          "Seeks=%lu, Retries=%3.0f, Rate=%5.2f", static_cast<unsigned long>(reached),
          readLarger ? readRetries : verifyRetries, readLarger ? readRate : verifyRate));
    }
  }
  f.ClearAbort();
  if (status == 0) Progress(static_cast<int>(kMoSeeks));
  return status;
}

StatusCode MOBPTest::WriteTest() {
  TMOBPTestForm& f = form_;
  piece_.clear();
  Active("Write Test");
  f.WriteST.SetText("Running");
  f.Status("Initializing");
  ProgressRange(50);
  StatusCode status = 0, ownFailure = 0;
  uint32_t written = 0, erased = 0, verified = 0;
  const auto setUp = [&]() -> StatusCode {
    StatusCode s = PrepareBands();
    if (s != 0) return s;
    bandLength_ = 0x100000 / blockLength_;
    Active("Write from LBA=%lu", static_cast<unsigned long>(startWriteLba_));
    ClearPages(true);
    BuildPatternBlock(buffer_, blockLength_);
    for (uint32_t j = 1; j < blocksPerTransfer_; ++j)
      std::memcpy(buffer_ + static_cast<size_t>(j) * blockLength_, buffer_, blockLength_);
    f.Status("Starting to Write");
    return 0;
  };
  status = setUp();

  if (status == 0) {
    const uint32_t target = bandLength_ * 50;
    uint32_t band = 0, inBand = 0, bandStart = startWriteLba_, current = startWriteLba_;
    double prevRetries = 0;
    while (written < target && status == 0) {
      if (f.AbortRequested()) {
        f.Status("Write Test Aborted");
        status = app::kTestAborted;
        break;
      }
      uint32_t size = std::min<uint32_t>(blocksPerTransfer_, bandLength_ - inBand);
      if (size == 0) {
        if (mapBands_ && written != 0) {
          const StatusCode pages = ReadPages(true);
          if (pages != 0) {
            ownFailure = pages;
            f.Post(run_, pages);
            break;
          }
          Log("LBA=%lu, Retries=%lu  ", static_cast<unsigned long>(bandStart),
              static_cast<unsigned long>(pages_[kWritePage].retries - prevRetries));
          prevRetries = pages_[kWritePage].retries;
        }
        ++band;
        if (mapBands_ && written != 0 && band % 3 == 0) Log("\r\n");
        size = blocksPerTransfer_;
        bandStart = current = band * bandSpacing_ + startWriteLba_;
        inBand = 0;
        Progress(static_cast<int>(band));
        Active("Erasing from LBA=%lu", static_cast<unsigned long>(bandStart));
        status = mo_.Erase(address_.hostAdapter, address_.target, address_.lun, false, false,
                           bandStart, kMoEraseLength, run_.Sense());
        if (status != 0) {
          f.Status("ERASE ERROR LBA %lu", static_cast<unsigned long>(bandStart));
          Log("\r\nErase Error LBA %lu", static_cast<unsigned long>(bandStart));
          break;
        }
        erased += kMoEraseLength;
        Active("Verifying Blank LBA=%lu", static_cast<unsigned long>(bandStart));
        status = mo_.Verify(address_.hostAdapter, address_.target, address_.lun, true, bandStart,
                            kMoEraseLength, run_.Sense());
        if (status != 0) {
          f.Status("VERIFY ERROR LBA %lu", static_cast<unsigned long>(bandStart));
          Log("\r\nVerify Blank Error LBA %lu", static_cast<unsigned long>(bandStart));
          break;
        }
        verified += kMoEraseLength;
        Active("Writing from LBA=%lu", static_cast<unsigned long>(current));
      }
      for (uint32_t j = 0; j < size; ++j) {
        uint8_t* b = buffer_ + static_cast<size_t>(j) * blockLength_;
        platform::putU32(b, kMoHeaderWord);
        platform::putU32(b + 4, bandStart);
        platform::putU16(b + 8, band);
        platform::putU16(b + 10, size);
        platform::putU16(b + 12, j);
        platform::putU16(b + 14, useCount_);
      }
      status = mo_.WriteAndVerify(address_.hostAdapter, address_.target, address_.lun, false,
                                  false, false, current, size, blockLength_, buffer_, run_.Sense());
      if (status != 0) {
        uint32_t failing = SenseInformation();
        if (failing < current || failing > lastLba_) failing = current;
        written += failing - current;
        f.Status("WRITE ERROR LBA %lu", static_cast<unsigned long>(failing));
        break;
      }
      current += size;
      written += size;
      inBand += size;
    }
  }

  f.ClearAbort();
  if (status != 0) {
    ownFailure = status;
    f.Post(run_, status);
    status = 0;
  }
  Progress(static_cast<int>(written));
  double writeRate = 0, verifyRate = 0, eraseRate = 0;
  if (written != 0) {
    const StatusCode pages = ReadPages(true);
    if (pages != 0) {
      ownFailure = pages;
      f.Post(run_, pages);
    } else {
      writeRate = pages_[kWritePage].retries / written * 100.0;
      Log("\r\nSectors Written =%lu, Retries =%3.0f, Rate =%5.2f",
          static_cast<unsigned long>(written), pages_[kWritePage].retries, writeRate);
      if (verified != 0) {
        verifyRate = pages_[kVerifyPage].retries / verified * 100.0;
        Log("\r\nSectors Verified =%lu, Retries =%3.0f, Rate =%5.2f",
            static_cast<unsigned long>(verified), pages_[kVerifyPage].retries, verifyRate);
      }
      if (erased != 0) {
        eraseRate = pages_[kErasePage].retries / erased * 100.0;
        Log("\r\nSectors Erased   =%lu, Retries =%3.0f, Rate =%5.2f",
            static_cast<unsigned long>(erased), pages_[kErasePage].retries, eraseRate);
      }
      piece_ = platform::Format("%5.2f,%5.2f,%5.2f", writeRate, verifyRate, eraseRate);
      f.SetResult("write.sectorsWritten", written);
      f.SetResult("write.sectorsVerified", verified);
      f.SetResult("write.sectorsErased", erased);
      f.SetResult("write.retryRate", writeRate);
      f.SetResult("write.verifyRetryRate", verifyRate);
      f.SetResult("write.eraseRetryRate", eraseRate);
      f.SetResult("write.limitRetryRate", kWriteRetryLimit);
      f.SetResult("write.limitVerifyRetryRate", kVerifyRetryLimit);
      f.SetResult("write.limitEraseRetryRate", kEraseRetryLimit);
      if (writeRate > kWriteRetryLimit || eraseRate > kEraseRetryLimit ||
          verifyRate > kVerifyRetryLimit) {
        status = app::kTestLimitExceeded;
        f.Status("Write Rate Limit ERROR");
        f.Post(run_, status);
      }
    }
  }
  const StatusCode result = Verdict(status, ownFailure, f.WriteST, "write.", "\r\nWrite Test Fails\r\n",
                                    "\r\nWrite Test Passes\r\n", "Write Test Complete");
  f.WriteResultST.SetText(platform::Format("Write Rate = %5.2f", writeRate));
  return result;
}

StatusCode MOBPTest::ReadTest(bool initial) {
  TMOBPTestForm& f = form_;
  ui::Control& statusField = initial ? f.InitReadST : f.WtReadST;
  ui::Control& resultField = initial ? f.InitReadResultST : f.WtReadResultST;
  const std::string key = initial ? "initialRead." : "read.";
  piece_.clear();
  Active("%s", initial ? "Initial Read Test" : "Read/Written Test");
  statusField.SetText("Running");
  f.Status("Initializing Test");
  ProgressRange(50);
  StatusCode status = 0, ownFailure = 0;
  uint32_t total = 0;
  const uint32_t firstLba = initial ? 0 : startWriteLba_;
  std::vector<uint8_t> pattern;
  const auto setUp = [&]() -> StatusCode {
    StatusCode s = PrepareBands();
    if (s != 0) return s;
    bandLength_ = 0x100000 / blockLength_;
    Active("Read from LBA=%lu", static_cast<unsigned long>(firstLba));
    if (bandSpacing_ < bandLength_ || firstLba >= bandSpacing_ - bandLength_) {
      f.Status("Media Full ERROR");
      return app::kDiskFull;
    }
    ClearPages(false);
    pattern.resize(blockLength_);
    BuildPatternBlock(pattern.data(), blockLength_);
    f.Status("Starting to Read");
    return 0;
  };
  status = setUp();

  if (status == 0) {
    const uint32_t target = bandLength_ * 50;
    uint32_t band = 0, inBand = 0, bandStart = firstLba, current = firstLba;
    double prevRetries = 0;
    while (total < target && status == 0) {
      if (f.AbortRequested()) {
        f.Status("Test Aborted");
        status = app::kTestAborted;
        break;
      }
      uint32_t size = std::min<uint32_t>(blocksPerTransfer_, bandLength_ - inBand);
      if (size == 0) {
        if (total != 0 && mapBands_) {
          const StatusCode pages = ReadPages(false);
          if (pages != 0) {
            ownFailure = pages;
            f.Post(run_, pages);
            break;
          }
          Log("LBA=%lu, Retries=%lu  ", static_cast<unsigned long>(bandStart),
              static_cast<unsigned long>(pages_[kReadPage].retries - prevRetries));
          prevRetries = pages_[kReadPage].retries;
        }
        ++band;
        if (mapBands_ && total != 0 && band % 3 == 0) Log("\r\n");
        size = blocksPerTransfer_;
        bandStart = current = band * bandSpacing_ + firstLba;
        inBand = 0;
        f.Status("Reading band %lu of %d", static_cast<unsigned long>(band), 50);
        Progress(static_cast<int>(band));
      }
      run_.Sense()[2] = 0;
      uint32_t received = 0;
      status = mo_.Read10(address_.hostAdapter, address_.target, address_.lun, false, false,
                          current, size, blockLength_, buffer_, run_.Sense(), &received);
      if (status != 0) {
        uint32_t failing = SenseInformation();
        if (initial && failing == 0 && SenseKey() == 8) {
          // LBA 0 blank: no first run to read back.
          startWriteLba_ = 0;
          statusField.SetText("FAILS  ");
          Log("\r\nInitial Read Not Done\r\n");
          resultField.SetText("LBA 0 was Blank");
          piece_ = " 0.0, 0.0, 0.0";
          f.ClearAbort();
          return 0;
        }
        if (failing > current)
          total += failing - current;
        else
          failing = current;
        f.Status("READ ERROR LBA %lu", static_cast<unsigned long>(failing));
        break;
      }
      const uint32_t transferLba = current;
      current += size;
      total += size;
      inBand += size;
      const uint32_t blocks = std::min<uint32_t>(size, received / blockLength_);
      for (uint32_t j = 0; j < blocks && status == 0; ++j) {
        const uint8_t* block = buffer_ + static_cast<size_t>(j) * blockLength_;
        const uint32_t first = WordAt(block, 0);
        if (first == kMoHeaderWord || first == kPatternWord) {
          const long at = FirstDifference(block, pattern.data(), blockLength_, 16);
          if (at >= 0)
            status = f.CompareQuestion("Data Compare Error",
                                       WordAt(pattern.data(), static_cast<uint32_t>(at)),
                                       WordAt(block, static_cast<uint32_t>(at)), transferLba + j,
                                       static_cast<uint32_t>(at));
        } else {
          status =
              f.CompareQuestion("Test Media ID Error", kMoHeaderWord, first, transferLba + j, 0);
        }
      }
    }
  }

  f.ClearAbort();
  if (status != 0) {
    ownFailure = status;
    f.Post(run_, status);
    status = 0;
  }
  Progress(static_cast<int>(total));
  double readRate = 0, verifyRate = 0, blankRate = 0;
  if (total != 0) {
    const StatusCode pages = ReadPages(false);
    if (pages != 0) {
      ownFailure = pages;
      f.Post(run_, pages);
    } else {
      if (pages_[kReadPage].processed != 0) {
        readRate = pages_[kReadPage].retries / total * 100.0;
        Log("\r\nSectors Read     =%lu, Retries =%2.0f, Rate =%5.2f",
            static_cast<unsigned long>(total), pages_[kReadPage].retries, readRate);
      }
      if (pages_[kVerifyPage].processed != 0) {
        verifyRate = pages_[kVerifyPage].retries / total * 100.0;
        Log("\r\nSectors Verified =%lu, Retries =%2.0f, Rate =%5.2f",
            static_cast<unsigned long>(total), pages_[kVerifyPage].retries, verifyRate);
      }
      if (pages_[kBlankPage].processed != 0) {
        const double blankSectors = pages_[kBlankPage].processed * 256;
        blankRate = pages_[kBlankPage].retries / blankSectors * 100.0;
        Log("\r\nBlank Sectors =%5.2f, Retries =%3.0f, Rate =%5.2f", blankSectors,
            pages_[kBlankPage].retries, blankRate);
      }
      piece_ = platform::Format("%5.2f,%5.2f,%5.2f", readRate, verifyRate, blankRate);
      f.SetResult(key + "sectorsRead", total);
      f.SetResult(key + "retryRate", readRate);
      f.SetResult(key + "verifyRetryRate", verifyRate);
      f.SetResult(key + "blankRetryRate", blankRate);
      f.SetResult(key + "limitRetryRate", kReadRetryLimit);
      if (readRate > kReadRetryLimit || verifyRate > kReadRetryLimit ||
          blankRate > kReadRetryLimit) {
        status = app::kTestLimitExceeded;
        f.Status("Read Rate Limit ERROR");
        f.Post(run_, status);
      }
    }
  }
  const bool passed = status == 0 && ownFailure == 0;
  const StatusCode result =
      Verdict(status, ownFailure, statusField, key,
              initial ? "\r\nInitial Read Test Fails\r\n" : "\r\nRead/Written Test Fails\r\n",
              initial ? "\r\nInitial Read Test Passes\r\n" : "\r\nRead/Written Test Passes\r\n",
              "Read Test Complete");
  // Only a pass shows the rate.
  if (passed) resultField.SetText(platform::Format("Read Rate = %5.2f", readRate));
  return result;
}

// ---- registration -----------------------------------------------------------------------

void RegisterMoBasicPerformanceDialog(app::AppState& state) {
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
      {"--log", "FILE", "the run's log file (default Data/BasPerf.Log)", Kind::Edit,
       "LogFileEdit"},
      {"--map-bands", "", "log the retries of every band", Kind::CheckBox, "MapBandsCB"},
  };
  c.startButton = "StartButton";
  c.closeButton = "ExitButton";
  c.done = app::DialogCommand::Done::RunEnded;
  catalog.push_back(std::move(c));
}

}  // namespace drivetests

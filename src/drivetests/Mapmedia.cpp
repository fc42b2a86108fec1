/*
 * Maps which stretches of a disc are written and which are blank by walking its LBA range with
 * VERIFY commands, and logs each stretch and medium error into a map file. TMapMediaForm makes the
 * map file the run log while the dialog is open, PrepareRun checks the fields into settings_, and
 * Run hands them to a fresh MapMediaTest. Execute checks the drive and reads the last LBA
 * (Prepare), then Walk verifies in chunks, switching between written and blank mode on BLANK CHECK
 * and retrying medium errors one block at a time. Walk and its handlers share current_,
 * regionStart_, mode_, retries_ and the counts, and Finish closes the last stretch, sums up and
 * posts the report.
 */
#include "drivetests/Mapmedia.h"

#include <algorithm>
#include <climits>

#include "app/DialogKit.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "device/CommandTrace.h"
#include "device/Sense.h"
#include "platform/Format.h"
#include "ui/Worker.h"

namespace drivetests {
namespace {

using device::StatusCode;

// Counts and LBAs reach printf's %lu through their low 32 bits only, so a value above 4294967295
// prints wrapped.
unsigned long Lu(uint64_t v) { return static_cast<unsigned long>(static_cast<uint32_t>(v)); }

// Progress bar positions are ints; larger counts stop at INT_MAX.
int ProgressValue(uint64_t v) { return static_cast<int>(std::min<uint64_t>(v, INT_MAX)); }

// TEST UNIT READY three times, the third counts; then READ CAPACITY. The
// status text names what failed.
StatusCode CheckDrive(app::AppState& state, const device::DeviceAddress& a, uint8_t* sense,
                      ui::Control& status, uint32_t& lastLba) {
  StatusCode result = app::TestUnitReadyTimes(state.DriveSet(), a, sense, 3);
  // A failed ready check skips READ CAPACITY and returns the ready check's own code.
  if (result != 0) {
    status.SetText("Drive Not Ready");
    return result;
  }
  uint32_t blockLength = 0;
  // lastLba is the disc's last block as READ CAPACITY gives it; it bounds the walk and the check
  // of the sense information field.
  result = commands::GetCapacity(state.DriveSet(), a.hostAdapter, a.target, a.lun, lastLba,
                                 blockLength, sense);
  if (result != 0) status.SetText("ReadCapacity ERROR");
  return result;
}

// The fixed-format view of the run's sense bytes, for the map file's lines.
device::SenseBuffer FixedSense(const uint8_t* sense) {
  device::SenseBuffer raw{};
  // Copies exactly raw.size() bytes, so the run's sense buffer must hold at least that many.
  std::copy(sense, sense + raw.size(), raw.begin());
  return device::FixedFormatSense(raw);
}

// The default map file: "MM_<serial from its fourth character>.Log" in the
// Data folder, or "MapMedia.Log" when the serial number cannot be read. A
// folder separator in the serial becomes '_'.
std::string DefaultLogFile(app::AppState& state) {
  const device::DeviceAddress a = state.SelectedDevice();
  commands::UnitSerialRecord serial;
  const std::string folder = state.FolderPath(app::Folder::Data);
  if (commands::GetUnitSerialNumber(state.DriveSet(), a.hostAdapter, a.target, a.lun, serial,
                                    state.Sense()) != 0)
    return folder + "/MapMedia.Log";
  const std::string_view text(serial.serial);
  const std::string name = app::SerialForFileName(text.size() > 3 ? text.substr(3) : "");
  return platform::Format("%s/MM_%s.Log", folder.c_str(), name.c_str());
}

}  // namespace

// ---- the dialog ----------------------------------------------------------------

namespace {
using app::AddLabelled;
}  // namespace

// Lays the controls out on a grid of rows and columns; the comma expression for VerifyLBAST adds
// the unnamed "CURRENT MEDIA MAP STATUS" heading on row 4 before the labelled field on row 5.
TMapMediaForm::TMapMediaForm(app::AppState& state)
    : WorkerDialog(state, "TMapMediaForm", "Map Media"),
      StartLBAEdit(AddLabelled(*this, "Start LBA", ui::ControlKind::Edit, "StartLBAEdit", "0",
                                   0, 0, 90)),
      EndLBAEdit(AddLabelled(*this, "End LBA", ui::ControlKind::Edit, "EndLBAEdit", "0", 0, 2,
                                 90)),
      MaxLengthEdit(AddLabelled(*this, "Verify Length:", ui::ControlKind::Edit,
                                    "MaxLengthEdit", "5000", 1, 0, 60)),
      MaxRetryEdit(AddLabelled(*this, "Max number of Retries:", ui::ControlKind::Edit,
                                   "MaxRetryEdit", "9", 1, 2, 40)),
      SkipAllCB(Add(ui::ControlKind::CheckBox, "SkipAllCB", "Continue after all errors",
                    {.row = 2, .col = 1, .colSpan = 2})),
      LogFileEdit(AddLabelled(*this, "Save Map File :", ui::ControlKind::Edit, "LogFileEdit",
                                  "", 3, 0, 300)),
      VerifyLBAST((Add(ui::ControlKind::Label, "", "CURRENT MEDIA MAP STATUS",
                       {.row = 4, .colSpan = 4}),
                   AddLabelled(*this, "Current Verify LBA:", ui::ControlKind::StaticText,
                                   "VerifyLBAST", "", 5, 0, 90))),
      VerifyErrorST(AddLabelled(*this, "Media Checks:", ui::ControlKind::StaticText,
                                    "VerifyErrorST", "", 5, 2, 90)),
      VerifiedLBAsST(AddLabelled(*this, "Verified LBAs: ", ui::ControlKind::StaticText,
                                     "VerifiedLBAsST", "", 6, 0, 90)),
      BlankLBAsST(AddLabelled(*this, "Verified Blank: ", ui::ControlKind::StaticText,
                                  "BlankLBAsST", "", 7, 0, 90)),
      WrittenLBAsST(AddLabelled(*this, "Verified Written: ", ui::ControlKind::StaticText,
                                    "WrittenLBAsST", "", 8, 0, 90)),
      TestProgressBar(AddLabelled(*this, "Percent  Mapped", ui::ControlKind::ProgressBar,
                                      "TestProgressBar", "", 9, 0, 300)),
      StatusST(Add(ui::ControlKind::StaticText, "StatusST", "", {.row = 10, .colSpan = 4})),
      StartButton(app::AddRunButton(*this, app::RunButton::Start, 11)),
      AbortButton(app::AddRunButton(*this, app::RunButton::Abort, 11)),
      ExitButton(app::AddRunButton(*this, app::RunButton::Exit, 11)) {
  SetRunControls(&StartButton, &AbortButton, &ExitButton, &StatusST);
  // No run is going when the dialog is built, so Abort starts disabled.
  AbortButton.SetEnabled(false);
}

TMapMediaForm::~TMapMediaForm() {
  // Puts the program's run log back if the dialog still has it pointed at the map file.
  EndRuns();
  FormClose();
}

void TMapMediaForm::FormClose() {
  // The map file is the run log while the dialog is open; the program's run
  // log is back once it closes.
  if (runLogMoved_) State().SetRunLogPath(savedRunLog_);
  // Cleared so a second close, such as the destructor's call after the dialog closed, restores
  // nothing again.
  runLogMoved_ = false;
}

void TMapMediaForm::FormShow() {
  app::AppState& state = State();
  StatusST.SetText("Idle");
  for (ui::Control* c :
       {&VerifyLBAST, &VerifyErrorST, &VerifiedLBAsST, &WrittenLBAsST, &BlankLBAsST})
    c->SetText("  ");
  StartLBAEdit.SetText("0");
  EndLBAEdit.SetText("0");
  TestProgressBar.SetPosition(0);
  StartButton.SetEnabled(true);
  ExitButton.SetEnabled(true);
  AbortButton.SetEnabled(false);

  const std::string log = DefaultLogFile(state);
  LogFileEdit.SetText(log);
  LogFileEdit.SetEnabled(true);
  // Only the first show since the last close saves the program's run log; a later show would
  // otherwise save the map file's path as the log to restore.
  if (!runLogMoved_) savedRunLog_ = state.RunLogPath();
  runLogMoved_ = true;
  // The map file stays the run log until FormClose.
  state.SetRunLogPath(log);

  uint32_t lastLba = 0;
  // On a ready drive End LBA defaults to the disc's last LBA; otherwise CheckDrive's status text
  // stays and the failure is reported.
  const StatusCode status =
      CheckDrive(state, state.SelectedDevice(), state.Sense(), StatusST, lastLba);
  if (status != 0) {
    state.ReportStatus(status);
    return;
  }
  EndLBAEdit.SetText(platform::Format("%lu", static_cast<unsigned long>(lastLba)));
  StatusST.SetText("Idle");
}

bool TMapMediaForm::PrepareRun() {
  MapMediaSettings s;
  app::FieldReader fields(State());
  // Verify Length must be at least 1: a zero length would add nothing to current_ and the walk
  // would never advance.
  fields.Read(StartLBAEdit, 0, UINT32_MAX, s.startLba)
      .Read(EndLBAEdit, 0, UINT32_MAX, s.endLba)
      .Require(s.startLba <= s.endLba)
      .Read(MaxLengthEdit, 1, UINT16_MAX, s.verifyLength)
      .Read(MaxRetryEdit, 0, INT32_MAX, s.maxRetries);
  // settings_ changes only when every field passes, so a refused Start keeps the last valid
  // settings.
  if (!fields.Done()) return false;
  s.skipAll = SkipAllCB.Checked();
  // The whole name: a path cut short would name another file.
  s.logFile = LogFileEdit.Text();
  settings_ = s;
  return true;
}

// Each run works on its own MapMediaTest, built from the settings PrepareRun just read.
void TMapMediaForm::Run(app::RunScope& run) { MapMediaTest(*this, run, settings_).Execute(); }

// ---- the run -------------------------------------------------------------------

void MapMediaTest::Log(const std::string& text) { run_.State().AppendRunLog(text); }

void MapMediaTest::ShowCounts() {
  form_.VerifiedLBAsST.SetText(platform::Format("%lu", Lu(verified_)));
  // Only the current kind's count is refreshed; the other kind changes only in BlankCheck, which
  // flips mode_ before calling ShowCounts.
  if (mode_ == Mode::Blank) {
    form_.BlankLBAsST.SetText(platform::Format("%lu", Lu(blank_)));
  } else {
    form_.WrittenLBAsST.SetText(platform::Format("%lu", Lu(written_)));
  }
  form_.TestProgressBar.SetPosition(ProgressValue(verified_));
}

void MapMediaTest::Count(uint64_t n) {
  // Example: in Written mode with n = 5000, verified_ and written_ both grow by 5000.
  verified_ += static_cast<uint32_t>(n);
  (mode_ == Mode::Blank ? blank_ : written_) += static_cast<uint32_t>(n);
  ShowCounts();
}

void MapMediaTest::RegionLine(uint64_t first, uint64_t last) {
  // The stretch takes the kind being verified now, so it must be logged before mode_ flips.
  Log(platform::Format(mode_ == Mode::Blank ? "\r\n  Blank, LBA=%lu  through  LBA=%lu"
                                            : "\r\nWritten, LBA=%lu  through  LBA=%lu",
                       Lu(first), Lu(last)));
}

void MapMediaTest::MediaErrorLine() {
  const std::array<uint8_t, 6>& s = savedSense_;
  // Bytes 12 and 13 of fixed-format sense are the ASC and ASCQ; all six bytes are those saved at
  // the first failure, not the last retry's.
  Log(std::string(mode_ == Mode::Blank ? "\r\nVerify Blank  " : "\r\nVerify Written") +
      platform::Format(" Media Error  LBA=%lu, Retries=%d ", Lu(errorLba_), retries_) +
      platform::Format("\r\nSense 12&13=%02X%02X 18/21=%02X%02X%02X%02X", s[0], s[1], s[2], s[3],
                       s[4], s[5]));
  // Resetting retries_ ends single-block mode, so the next VERIFY uses the full length again.
  retries_ = 0;
}

void MapMediaTest::SaveSense() {
  const device::SenseBuffer sense = FixedSense(run_.Sense());
  // Kept aside because each VERIFY clears the sense buffer, while the error line is written only
  // once the retries end.
  savedSense_ = {sense[12], sense[13], sense[18], sense[19], sense[20], sense[21]};
}

StatusCode MapMediaTest::Prepare(uint32_t& lastLba) {
  // The same ready and capacity check as FormShow, repeated so the walk's bounds come from the
  // disc present at Start.
  return CheckDrive(run_.State(), run_.Address(), run_.Sense(), form_.StatusST, lastLba);
}

void MapMediaTest::StartWalk(uint32_t lastLba) {
  // Both ends are clamped to the last LBA: start 100 and end 5000 on a disc whose last LBA is 2999
  // walk 100 to 2999, with a progress range of 2899.
  const uint32_t start = std::min(settings_.startLba, lastLba);
  const uint32_t end = std::min(settings_.endLba, lastLba);
  form_.StartLBAEdit.SetText(platform::Format("%lu", Lu(start)));
  form_.EndLBAEdit.SetText(platform::Format("%lu", Lu(end)));
  range_ = end - std::min(start, end);
  form_.TestProgressBar.SetRange(0, ProgressValue(range_));
  // regionStart_ marks where the stretch to be logged next began.
  current_ = regionStart_ = start;
  end_ = end;
  // Tells Finish there is a walk whose last stretch must be closed.
  walked_ = true;
  Log(platform::Format("Start Verifying at LBA=%lu ", Lu(start)));
}

StatusCode MapMediaTest::Walk(uint32_t lastLba) {
  app::AppState& state = run_.State();
  const device::DeviceAddress a = run_.Address();
  StartWalk(lastLba);
  while (current_ <= end_) {
    if (form_.Aborted()) {
      form_.Status("Test Aborted");
      return app::kTestAborted;
    }
    // Example: length 5000, current 2000, end 2999 give a last VERIFY of 1000 blocks.
    uint64_t length = std::min<uint64_t>(settings_.verifyLength, end_ - current_ + 1);
    // While a medium error is being retried only that one block is verified.
    if (retries_ != 0) length = 1;
    const bool blankMode = mode_ == Mode::Blank;
    form_.Status(blankMode ? "Verify Blank" : "Verify Written");
    form_.VerifyLBAST.SetText(platform::Format("%lu", Lu(current_)));

    // Nothing of an earlier answer may stand in for this one's.
    device::ClearSense(run_.Sense());
    const StatusCode status =
        state.DriveSet().Verify(a.hostAdapter, a.target, a.lun, blankMode,
                                static_cast<uint32_t>(current_), static_cast<uint32_t>(length),
                                run_.Sense());
    if (status == 0) {
      // A retried block that now passes still gets its error line, with the number of retries it
      // took.
      if (retries_ != 0) MediaErrorLine();
      Count(length);
      current_ += length;
      // errorLba_ follows the last block known, so Finish can close the final stretch there.
      errorLba_ = current_ - 1;
      errorLbaSet_ = true;
      continue;
    }
    const device::Sense sense = device::ReadSense(run_.Sense());
    const bool checked = status == device::kCheckCondition;
    // UNIT ATTENTION repeats the same VERIFY unchanged.
    if (checked && sense.key == device::kUnitAttention) continue;
    const uint64_t error = ErrorLba(sense, length, lastLba);
    if (checked && sense.key == device::kMediumError) {
      MediumError(error);
    } else if (checked && sense.key == device::kBlankCheck) {
      BlankCheck(error);
    } else if (!settings_.skipAll) {
      form_.Status("Verify Command Error");
      return status;
    } else {
      SkipError(error);
    }
  }
  return 0;
}

uint64_t MapMediaTest::ErrorLba(const device::Sense& sense, uint64_t length, uint32_t lastLba) {
  // The failing block as the drive names it, kept inside the blocks asked.
  uint64_t error = sense.information;
  // An information field past the disc's end is replaced by the request's last block, then the
  // value is clamped into the request: current 1000, length 5000 and information 900 give 1000,
  // information past lastLba gives 5999.
  if (error > lastLba) error = current_ + length - 1;
  error = std::clamp<uint64_t>(error, current_, current_ + length - 1);
  errorLba_ = error;
  errorLbaSet_ = true;
  return error;
}

void MapMediaTest::CountMediaCheck(uint64_t error) {
  ++mediaChecks_;
  form_.VerifyErrorST.SetText(platform::Format("%lu", Lu(mediaChecks_)));
  SaveSense();
  // The blocks before the failing one passed and count as the current kind; the stretch closes
  // just before the error.
  Count(error - current_);
  RegionLine(regionStart_, error - 1);
}

// A medium error: counted on its first try, then the block is retried alone
// until the retries run out and it is skipped.
void MapMediaTest::MediumError(uint64_t error) {
  if (retries_ == 0) {
    // Only the first failure of a block counts a media check and closes the stretch.
    CountMediaCheck(error);
    regionStart_ = error - 1;
  }
  current_ = error;
  // With 9 retries the first failure sets retries_ to 1, nine single-block retries follow, and the
  // tenth failure (retries_ 10) skips the block; with 0 retries the block is skipped at once.
  ++retries_;
  if (retries_ > settings_.maxRetries) {
    MediaErrorLine();
    // The skipped block is not counted as verified; the next stretch starts after it.
    current_ = regionStart_ = error + 1;
  }
}

// BLANK CHECK: the stretch before the block ends, the block starts the other kind.
void MapMediaTest::BlankCheck(uint64_t error) {
  // The walk starts in Written mode; a blank first block only switches the mode, and the loop
  // verifies the same block again as blank.
  if (verified_ == 0 && error == current_ && mode_ == Mode::Written) {
    mode_ = Mode::Blank;  // blank from the first block: no stretch to log
    return;
  }
  if (retries_ > 1) MediaErrorLine();
  // Example in Written mode, current 1000, error 1200: 200 blocks count as written, block 1200
  // counts as blank, 1000 to 1199 is logged as written, and the walk goes on in Blank mode from
  // 1201.
  Count(error - current_);
  ++verified_;
  ++(mode_ == Mode::Blank ? written_ : blank_);
  RegionLine(regionStart_, error - 1);
  mode_ = mode_ == Mode::Blank ? Mode::Written : Mode::Blank;
  ShowCounts();
  regionStart_ = error;
  current_ = error + 1;
}

// Any other failure with "Continue after all errors": logged and skipped.
void MapMediaTest::SkipError(uint64_t error) {
  CountMediaCheck(error);
  MediaErrorLine();
  // MediaErrorLine has reset retries_, so the walk resumes with full-length VERIFYs past the
  // failing block.
  regionStart_ = current_ = error + 1;
}

void MapMediaTest::Finish(StatusCode status) {
  app::AppState& state = run_.State();
  // After Abort the run still sums up and reports: its own closing boxes.
  ui::Worker::AbortShield shield;
  if (walked_) {
    // After a full walk current_ is end_ + 1; the display shows end_ instead.
    if (current_ > end_) current_ = end_;
    form_.VerifyLBAST.SetText(platform::Format("%lu", Lu(current_)));
    // A walk aborted before its first VERIFY has no stretch to log.
    if (errorLbaSet_) RegionLine(regionStart_, errorLba_);
    form_.TestProgressBar.SetPosition(ProgressValue(verified_));
  }
  // Only success or abort re-enable the buttons, show "Map Complete" and write the summary.
  const bool completed = status == 0 || status == app::kTestAborted;
  if (completed) {
    form_.StartButton.SetEnabled(true);
    form_.ExitButton.SetEnabled(true);
    form_.AbortButton.SetEnabled(false);
    form_.Status("Map Complete");
  }
  if (completed && verified_ != 0) {
    // Example: 5 blank of 10000 verified gives p = 0.05, the below-0.1% branch; with no blank
    // blocks p is 0, that branch is skipped and the exact percentage is printed.
    const float p = static_cast<float>(blank_) / static_cast<float>(verified_) * 100.0f;
    std::string summary;
    if (p < 0.1f && blank_ != 0) {
      summary = platform::Format("\r\nLBAs Mapped=%lu,  less then .l%% Blank", Lu(verified_));
    } else if (p > 99.9f && written_ != 0) {
      summary = platform::Format("\r\nLBAs Mapped=%lu,  less then .l%% Written", Lu(verified_));
    } else {
      summary = platform::Format("\r\nLBAs Mapped=%lu,  %6.3f%% Blank", Lu(verified_),
                                 static_cast<double>(p));
    }
    Log("\r\n");
    Log(summary);
    Log(platform::Format(",  %lu Media Checks", Lu(mediaChecks_)));
    form_.Tell(app::Prompt::None, platform::Format("%lu Media Checks", Lu(mediaChecks_)),
               "Continue");
  }
  // This worker reports its own result.
  app::PostedReport report;
  report.code = status;
  report.sense = run_.SenseData();
  // The residual comes from whichever transport the program is set to use.
  report.residual =
      state.useSpti.load() ? state.Spti().Residual() : state.DriveSet().Executor().Residual();
  report.runLogPath = state.RunLogPath();
  state.ReportStatus(report);
}

void MapMediaTest::Execute() {
  app::AppState& state = run_.State();
  // The map file becomes the run log and is rotated before the header and start line are written
  // into it.
  run_.UseRunLog(settings_.logFile);
  app::RotateLogFile(settings_.logFile);
  state.LogEventHeader();
  Log("\r\n***  Map Media Started  ***\r\n");
  for (ui::Control* c : {&form_.VerifyLBAST, &form_.VerifyErrorST, &form_.VerifiedLBAsST,
                         &form_.WrittenLBAsST, &form_.BlankLBAsST})
    c->SetText(" ");
  // A provisional 0 to 100 range until StartWalk sets the real one.
  form_.TestProgressBar.SetRange(0, 100);
  form_.TestProgressBar.SetPosition(0);

  uint32_t lastLba = 0;
  StatusCode status = Prepare(lastLba);
  // Finish is called even when the drive check fails, so the status is reported in every case.
  if (status == 0) status = Walk(lastLba);
  Finish(status);
}

// ---- registration --------------------------------------------------------------

void RegisterMapMediaDialog(app::AppState& state) {
  // The name matches the one given to WorkerDialog and the command's dialog field.
  state.RegisterForm<TMapMediaForm>("TMapMediaForm");
}

void AddMapMediaCommand(app::CommandCatalog& catalog) {
  using Kind = app::CommandOption::Kind;
  // Each option names the dialog control it goes with, e.g. --length with MaxLengthEdit, and the
  // details text restates the walk's rules for the command line.
  catalog.push_back(app::WorkerCommand({
      .name = "map-media",
      .summary = "map the written and blank stretches of the disc",
      .details =
          "\"Map Media\": VERIFY walks the LBA range of the selected drive's disc and\n"
          "logs every written and blank stretch and every medium error into the map\n"
          "file (default Data/MM_<serial>.Log), then the counts. A medium error is\n"
          "retried one block at a time up to --retries times, then skipped; other\n"
          "errors end the walk unless --skip-all.",
      .menuItem = "MapMedia1",
      .dialog = "TMapMediaForm",
      .options =
          {
              {"--start", "LBA", "first LBA to map (default 0)", Kind::Edit, "StartLBAEdit"},
              {"--end", "LBA", "last LBA to map (default: the disc's last LBA)", Kind::Edit,
               "EndLBAEdit"},
              {"--length", "N", "blocks per VERIFY, 1-65535 (default 5000)", Kind::Edit,
               "MaxLengthEdit"},
              {"--retries", "N", "single-block retries after a medium error (default 9)",
               Kind::Edit, "MaxRetryEdit"},
              {"--skip-all", "", "continue after all errors", Kind::CheckBox, "SkipAllCB"},
              {"--log", "FILE", "the map file", Kind::Edit, "LogFileEdit"},
          },
  }));
}

}  // namespace drivetests

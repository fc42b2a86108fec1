#include "drivetests/BpShared.h"

#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "app/RunLog.h"
#include "app/StatusMessages.h"
#include "commands/TestPattern.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"

namespace drivetests {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

const char* Month(const std::tm& tm) { return kMonths[(tm.tm_mon % 12 + 12) % 12]; }

}  // namespace

std::string SummaryDate(std::time_t t) {
  const std::tm tm = LocalTime(t);
  return platform::Format("%s %2d %02d:%02d:%02d %04d", Month(tm), tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

std::string ShortDate(std::time_t t) {
  const std::tm tm = LocalTime(t);
  return platform::Format("%s %2d %02d:%02d", Month(tm), tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::string SummaryFilePath(app::AppState& state) {
  return state.FolderPath(app::Folder::Data) + "/BasicPerf.txt";
}

StatusCode AppendSummaryLine(app::AppState& state, const std::string& line) {
  // The summary file is a plain append (no creation line), whole line at once.
  FILE* f = platform::OpenWorkdirFile(SummaryFilePath(state), "ab");
  if (f == nullptr) return app::kErrorOpeningFile;
  const std::string text = line + "\r\n";
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok ? 0 : app::kErrorOpeningFile;
}

double FloatFigure(float value) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text - 1, value);
  *r.ptr = '\0';
  return std::strtod(text, nullptr);
}

uint32_t WordAt(const uint8_t* p, uint32_t offset) {
  return (uint32_t{p[offset]} << 24) | (uint32_t{p[offset + 1]} << 16) |
         (uint32_t{p[offset + 2]} << 8) | p[offset + 3];
}

long FirstDifference(const uint8_t* block, const uint8_t* pattern, uint32_t blockLength,
                     uint32_t from) {
  if (blockLength < 4 || from > blockLength - 4) return -1;
  const uint32_t end = from + (blockLength - from) / 4 * 4;
  // One memcmp over the whole area; the word is looked for only on a miscompare.
  if (std::memcmp(block + from, pattern + from, end - from) == 0) return -1;
  for (uint32_t at = from; at < end; at += 4)
    if (std::memcmp(block + at, pattern + at, 4) != 0) return static_cast<long>(at);
  return -1;
}

bool BpDialog::ContinueOnError() {
  return Ask(app::Prompt::ContinueAfterError, " Continue on Error ? ",
             " Do you want to Continue the Test ? ", true) == ui::ModalResult::Yes;
}

StatusCode BpDialog::CompareQuestion(const char* message, uint32_t expected, uint32_t received,
                                     uint32_t lba, uint32_t byteOffset) {
  app::AppState& s = State();
  Status("%s", message);
  s.LogEventHeader();
  s.AppendRunLog(platform::Format("\r\n%s  LBA=%lu,  Byte=%lu,  Exp=0x%08x,  Rec=0x%08x\r\n",
                                  message, static_cast<unsigned long>(lba),
                                  static_cast<unsigned long>(byteOffset), expected, received));
  const std::string text =
      platform::Format("%s  LBA=%lu,  Byte=%lu,  Exp=0x%08x,  Rec=0x%08x", message,
                       static_cast<unsigned long>(lba), static_cast<unsigned long>(byteOffset),
                       expected, received);
  if (Ask(app::Prompt::CompareError, text, " Want to Continue ?", true) != ui::ModalResult::Yes)
    return app::kReadMiscompare;
  Status("Continuing Read");
  return 0;
}

void BpDialog::SetBpControls(ui::Control& start, ui::Control& abort, ui::Control& exit,
                             ui::Control& status, ui::Control& activeTest,
                             ui::Control& progress) {
  SetRunControls(&start, nullptr, &exit, &status);
  abortButton_ = &abort;
  activeTest_ = &activeTest;
  progress_ = &progress;
  abort.OnClick = [this] { AbortRequest(); };
}

void BpDialog::EnterRunState() {
  WorkerDialog::EnterRunState();
  if (abortButton_) abortButton_->SetEnabled(true);
}

void BpDialog::LeaveRunState() {
  WorkerDialog::LeaveRunState();
  if (abortButton_) abortButton_->SetEnabled(false);
}

// ---- BpRun ---------------------------------------------------------------------------

BpRun::BpRun(BpDialog& dialog, app::RunScope& run)
    : dialog_(dialog), run_(run), state_(run.State()), address_(run.Address()) {}

StatusCode BpRun::PrepareBands() {
  TestUnitReady();
  StatusCode s = TestUnitReady();
  if (s != 0) {
    dialog_.Status("Drive Not Ready");
    return s;
  }
  if ((s = Capacity()) != 0) {
    dialog_.Status("ReadCapacity ERROR");
    return s;
  }
  // A block that does not fit the transfer buffer cannot be tested.
  if (blockLength_ == 0 || blockLength_ > bufferSize_) {
    dialog_.Status("ReadCapacity ERROR");
    return app::kInvalidHeader;
  }
  bandSpacing_ = lastLba_ >= 10 ? (lastLba_ - 10) / 50 : 0;
  blocksPerTransfer_ = static_cast<uint16_t>(bufferSize_ / blockLength_);
  return 0;
}

void BpRun::Log(const std::string& text) { state_.AppendRunLog(text); }

void BpRun::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::VFormat(format, args);
  va_end(args);
  state_.AppendRunLog(text);
}

void BpRun::Active(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::VFormat(format, args);
  va_end(args);
  if (dialog_.activeTest_) dialog_.activeTest_->SetText(text);
}

void BpRun::ProgressRange(int max) {
  if (!dialog_.progress_) return;
  dialog_.progress_->SetRange(0, max);
  dialog_.progress_->SetPosition(0);
}

void BpRun::Progress(int position) {
  if (dialog_.progress_) dialog_.progress_->SetPosition(position);
}

void BpRun::AppendPiece(const std::string& piece) {
  if (summaryStarted_) summary_ += "," + piece;
}

void BpRun::BuildPatternBlock(uint8_t* dst, uint32_t length) {
  commands::TestPattern& table = state_.testPattern;
  table.InitStreams();
  const int32_t saved = table.State(1);
  table.Fill(dst, length, 1, 0, 255);
  table.SetState(1, saved);
}

uint32_t BpRun::SenseInformation() const { return WordAt(run_.Sense(), 3); }

bool BpRun::SubTestFailed(StatusCode code, ui::Control& field, const char* abortedText,
                          const char* failsText) {
  if (code == app::kTestAborted) {
    field.SetText("ABORTED");
    Log(abortedText);
  } else {
    field.SetText("FAILS  ");
    Log(failsText);
  }
  dialog_.Post(run_, code);
  recordedFailure_ = code;
  return dialog_.ContinueOnError();
}

StatusCode BpRun::Verdict(StatusCode status, StatusCode ownFailure, ui::Control& field,
                          const std::string& key, const char* failsText, const char* passesText,
                          const char* passesStatus) {
  if (status == 0 && ownFailure == 0) {
    field.SetText("PASSES");
    dialog_.SetResult(key + "verdict", "PASSES");
    Log(passesText);
    dialog_.Status("%s", passesStatus);
    return 0;
  }
  const StatusCode result = ownFailure != 0 ? ownFailure : status;
  recordedFailure_ = result;
  field.SetText("FAILS  ");
  dialog_.SetResult(key + "verdict", "FAILS");
  Log(failsText);
  return dialog_.ContinueOnError() ? 0 : result;
}

void BpRun::EndRun(StatusCode status, bool failsStatusLine, uint64_t autoRunWaitMs) {
  if (dialog_.activeTest_) dialog_.activeTest_->SetText("   ");
  const bool failed = status != 0 || recordedFailure_ != 0;
  if (failed) {
    Log("\r\nPerfomance Test FAILS \r\n");
    if (failsStatusLine) dialog_.Status("Performance Test FAILS");
  }
  // Nothing is appended for a run that stopped before its line had a header.
  if (summaryStarted_) {
    AppendSummaryLine(state_, summary_);
    dialog_.SetResult("summaryLine", summary_);
  }
  dialog_.SetResult("verdict", failed ? "FAILS" : "PASSES");
  if (status != 0) {
    dialog_.Post(run_, status);
  } else if (recordedFailure_ != 0) {
    state_.LogEventHeader();
  } else if (!dialog_.AutoRunning()) {
    dialog_.Post(run_, 0);
  }
  if (dialog_.AutoRunning()) {
    dialog_.Status("Exit in Process");
    dialog_.CloseFromRun();
    if (autoRunWaitMs != 0) dialog_.Sleep(autoRunWaitMs);
  }
}

}  // namespace drivetests

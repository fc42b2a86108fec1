/*
 * Runs the drive BP, clean and OPC check: the drive's log pages are saved, the disc is written (by
 * a basic performance run or with one block), the OPC power is read from a dumped log page, the
 * operator cleans the drive, and then one block is written and the power is read again. OpcSteps
 * holds the steps that talk to the drive and to the record file. OPCTest walks four phases in
 * order, each only after the one before it succeeded, and keeps the phase name that prefixes a
 * failure message. Each step appends its own column to one record line in OPC_Clean.Txt, so the
 * steps must run in the order of the header's columns. TOPCForm is the dialog: PrepareRun reads
 * its fields, and Run builds a fresh OPCTest on each start.
 */
#include "drivetests/Getopc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "app/DialogKit.h"
#include "app/RunLog.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "device/Sense.h"
#include "drivetests/BpBlockCheck.h"
#include "drivetests/BpShared.h"
#include "platform/BigEndian.h"
#include "platform/FileLock.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"
#include "reports/Drivelogsense.h"

namespace drivetests {
namespace {

// The transfer buffer size. Prepare refuses a smaller buffer, and ReadOpc clears all of it before
// each LOG SENSE chunk, which asks for at most 0xFFFF bytes.
constexpr uint32_t kOpcBufferSize = 0x10000;
constexpr uint32_t kBpAreaTop = 1834300;   // above it: no question before writing
// The blank search on a write-once disc starts at the block below the last LBA and goes down. It
// gives up on reaching this LBA, so blocks at or below it are never tried.
constexpr uint32_t kBlankSearchEnd = 1833000;
// The number of WRITE AND VERIFY plus SYNCHRONIZE CACHE attempts ForceOpc makes before it fails.
constexpr int kWriteAttempts = 8;
// Readiness is polled up to 60 times, 500 ms apart, which is about 30 seconds in all.
constexpr int kReadyPolls = 60;
constexpr uint64_t kReadyPollMs = 500;
// The drive's answer to TEST UNIT READY while it cleans: no medium (the
// cleaning disc went out unused), or the cleaning done.
constexpr uint8_t kNoMedium = 0x3A;
constexpr uint8_t kCleaningAsc = 0x40;
constexpr uint8_t kCleaningDoneAscq = 0x86;
// The first LOG SENSE of a chunk may end with this status; it is asked
// again for the whole allocation.
constexpr StatusCode kSrbCompletedWithError = 4;
// The log pages saved before the disc is written, in this order. UseDriveFolder also removes the
// files an earlier run left for these pages.
constexpr uint8_t kSavedPages[] = {0x39, 0x35, 0x36, 0x38, 0x3A};
// The record's columns, in the order the steps append them: Prepare writes the first three,
// LoadDisc each disc serial, ReadOpc each OPC value and WaitForCleaning the clean flag.
constexpr char kRecordHeader[] = "DateTime,DriveSN,DriveFW,Disc1SN,OPC1,Clean,Disc2SN,OPC2";

// The cast keeps a char above 0x7F from reaching isxdigit as a negative value.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// A serial becomes a folder name. Letters, digits, '-' and '_' stay; every other byte becomes '%'
// followed by two hex digits, so "AB 1/2" gives "AB%201%2F2". A '%' in the serial becomes "%25",
// so no two serials share a name. An empty serial gives "%", which no non-empty serial can
// produce.
std::string DriveFolderName(const std::string& serial) {
  if (serial.empty()) return "%";
  std::string name;
  for (char c : serial) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_')
      name += c;
    else
      name += platform::Format("%%%02X", u);
  }
  return name;
}

// Scans the dumped text line by line and keeps the last value found. A line counts when it holds
// "OpcAdj Power" and its first 'x' (before any control byte) is followed by one to eight hex
// digits. Example: "OpcAdj Power 0x01F4" gives 0x01F4, which is 500 and is later shown as 50.0 mW.
// Returns false, leaving raw untouched, when no line matches.
bool ParseOpcValue(const std::string& text, int& raw) {
  bool found = false;
  size_t at = 0;
  while (at < text.size()) {
    // A line ends after a line feed or after 81 bytes.
    size_t end = at;
    // A line without a line feed is cut at 81 bytes; a line feed inside the limit stays part of
    // its line.
    while (end < text.size() && end - at < 81) {
      if (text[end++] == '\n') break;
    }
    std::string line = text.substr(at, end - at);
    at = end;
    line.resize(line.size() >= 2 ? line.size() - 2 : 0);
    if (line.empty() || line.find("OpcAdj Power") == std::string::npos) continue;
    size_t x = 0;
    while (x < line.size() && static_cast<unsigned char>(line[x]) >= 0x20 && line[x] != 'x') ++x;
    if (x >= line.size() || line[x] != 'x') continue;
    size_t digits = x + 1;
    while (digits < line.size() && static_cast<unsigned char>(line[digits]) >= '0') ++digits;
    const std::string number = line.substr(x + 1, digits - x - 1);
    // Eight hex digits at most, so the value fits the 32 bits read by stoul.
    if (number.empty() || number.size() > 8) continue;
    bool hex = true;
    for (char c : number) hex = hex && IsHex(c);
    if (!hex) continue;
    raw = static_cast<int>(std::stoul(number, nullptr, 16));
    found = true;
  }
  return found;
}

// ---- the steps ----------------------------------------------------------------------

OpcSteps::OpcSteps(app::RunScope& run, Hooks hooks, std::string recordFile,
                   std::string recordHeader)
    : run_(run),
      s_(run.State()),
      hooks_(std::move(hooks)),
      recordFile_(std::move(recordFile)),
      recordHeader_(std::move(recordHeader)),
      a_(run.Address()) {}

// The steps' one readiness wait, paced by the hooks' sleep.
app::PollResult OpcSteps::Poll(const std::function<bool()>& ready) {
  return app::PollReady(kReadyPolls, kReadyPollMs, true, hooks_.sleep, ready);
}

StatusCode OpcSteps::TestUnitReady() {
  return s_.DriveSet().TestUnitReady(a_.hostAdapter, a_.target, a_.lun, run_.Sense());
}

// A newly created record file gets recordHeader_ together with the record in a single append. A
// failed close counts the same as a failed write.
StatusCode OpcSteps::AppendRecord(const std::string& text) {
  bool created = false;
  const int fd = platform::OpenWorkdirAppend(recordFile_, created);
  if (fd < 0) return Fail(app::kErrorOpeningFile, "Open " + recordFile_ + " Failed");
  // The header of a new file and the record go in whole or not at all.
  const int err = platform::AppendWhole(fd, created ? recordHeader_ + text : text);
  if (::close(fd) != 0 || err != 0)
    return Fail(app::kErrorOpeningFile, "Write " + recordFile_ + " Failed");
  return 0;
}

// Saves each page through the report code, showing its step first. The first failure ends the
// loop, so the pages after it are not saved.
StatusCode OpcSteps::SaveLogPages() {
  for (uint8_t page : kSavedPages) {
    hooks_.show(platform::Format("Saving Log Page %02X", page));
    std::string fileFailure;
    if (const StatusCode s = reports::DumpLogPage(s_, a_, page, run_.Sense(), &fileFailure);
        s != 0) {
      // The file and the reason go to the status line after the step's own text.
      const StatusCode code = Fail(s, platform::Format("Report Log Pg%02X Failed", page));
      if (!fileFailure.empty()) hooks_.show(fileFailure);
      return code;
    }
  }
  return 0;
}

// Writes one marked block. On a rewritable disc it goes at the caller's target, clamped below the
// signature blocks; on a write-once disc it goes at the highest blank block found. The LBA written
// goes to the run log.
StatusCode OpcSteps::ForceOpc(const RewritableTarget& rewritableTarget) {
  commands::DriveCommandSet& drive = s_.DriveSet();
  uint8_t header[4] = {};
  StatusCode s =
      drive.ModeSense(a_.hostAdapter, a_.target, a_.lun, true, 0, 0x3F, 4, header, run_.Sense());
  if (s != 0) return Fail(s, "Mode Sense Failed");
  uint32_t lastLba = 0, blockLength = 0;
  s = commands::GetCapacity(drive, a_.hostAdapter, a_.target, a_.lun, lastLba, blockLength,
                            run_.Sense());
  if (s != 0) return Fail(s, "Read Capacity Failed");
  // A value of 3 in byte 1 of the 4-byte mode header is taken as a rewritable disc; any other
  // value goes through the blank search.
  const bool rewritable = header[1] == 3;
  // A rewritable test disc keeps its signature in the last blocks: the
  // calibration write stays below them, wherever it starts.
  const uint32_t highest = lastLba >= kSignatureBlocks ? lastLba - kSignatureBlocks : 0;
  uint32_t lba = 0;
  if (rewritable) {
    // Clamped to highest, so even a target past the end of the disc stays below the signature
    // blocks.
    lba = std::min(rewritableTarget(lastLba, highest), highest);
  } else {
    hooks_.show("Finding Blank LBA");
    bool found = false, asked = false;
    // Reads single blocks downward until one answers with blank check. The first block at or below
    // kBpAreaTop triggers one question about overwriting the basic performance area, and any
    // answer but Yes ends with disk full. When lastLba is 0 the loop never runs and the disc
    // counts as full.
    for (lba = lastLba - 1; lastLba > 0 && lba > kBlankSearchEnd; --lba) {
      if (lba <= kBpAreaTop && !asked) {
        asked = true;
        if (hooks_.ask(app::Prompt::Confirm,
                       "Write Over Basic Perf area ?\r\nPress \"Yes\" to continue",
                       "OVERWRITE BP") != ui::ModalResult::Yes)
          return Fail(app::kDiskFull, "No OPC; WO Disc Full");
      }
      // Cleared before each read so that a blank check left by an earlier command is not taken as
      // this block's answer.
      device::ClearSense(run_.Sense());
      s = drive.Read10(a_.hostAdapter, a_.target, a_.lun, false, lba, 1, buffer_, run_.Sense());
      if (device::CheckedWith(s, run_.Sense(), device::kBlankCheck)) {
        found = true;
        break;
      }
    }
    if (!found) return Fail(app::kDiskFull, "No OPC; WO Disc Full");
  }
  // One block of the shared stream 1 (neither reset nor restored) marked "OPC ".
  s_.testPattern.Fill(buffer_, commands::kVxoBlockSize, 1, 0, 255);
  std::memcpy(buffer_, "OPC ", 4);
  hooks_.show("Writing to the Disc");
  bool written = false;
  // After a failed attempt, a rewritable write moves up one block while it is below highest. A
  // write-once write moves down one block only while it is above kBpAreaTop; otherwise the same
  // block is tried again.
  for (int attempt = 1; attempt <= kWriteAttempts && !written; ++attempt) {
    s = drive.WriteAndVerify(a_.hostAdapter, a_.target, a_.lun, lba, 1, buffer_, run_.Sense());
    if (s == 0)
      s = drive.SynchronizeCache(a_.hostAdapter, a_.target, a_.lun, false, 0, 0, nullptr,
                                 run_.Sense());
    written = s == 0;
    if (written) break;
    if (rewritable)
      lba = lba >= highest ? lastLba - static_cast<uint32_t>(attempt) - 8 : lba + 1;
    else if (lba > kBpAreaTop)
      --lba;
  }
  // The status and LBA shown are those of the last attempt.
  if (!written) return Fail(s, platform::Format("Write LBA %lu Failed", static_cast<unsigned long>(lba)));
  s_.AppendRunLog(platform::Format("\r\nLBA %lu was written", static_cast<unsigned long>(lba)));
  return 0;
}

// Removes the old page file, then dumps the page into it chunk by chunk: from each chunk, the text
// from byte 4 up to its last non-blank byte is written. It then reads the file back, parses the
// OPC value, logs it with its power in mW and appends it to the record.
StatusCode OpcSteps::ReadOpc(bool first, const std::string& page38File, int& raw) {
  hooks_.show("Dumping Log Page 38");
  std::error_code ec;
  std::filesystem::remove(page38File, ec);
  FILE* out = platform::OpenWorkdirFile(page38File, "wb");
  if (out == nullptr)
    return Fail(app::kErrorOpeningFile,
                platform::Format("Write Pg38 File %s Failed", page38File.c_str()));
  commands::DriveCommandSet& drive = s_.DriveSet();
  StatusCode s = 0;
  uint32_t limit = 0;
  uint64_t written = 0;
  // The parameter pointer is 16 bits: at most that many chunks, and no more
  // bytes than a page file may take.
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    std::memset(buffer_, 0, kOpcBufferSize);
    uint32_t received = 0;
    s = drive.LogSense(a_.hostAdapter, a_.target, a_.lun, 0x78, n, 0xFFFE, buffer_, run_.Sense(),
                       &received);
    // On that status a TEST UNIT READY is sent and the chunk is asked for again with the full
    // 0xFFFF allocation.
    if (s == kSrbCompletedWithError) {
      TestUnitReady();
      s = drive.LogSense(a_.hostAdapter, a_.target, a_.lun, 0x78, n, 0xFFFF, buffer_,
                         run_.Sense(), &received);
    }
    if ((s = device::ShortReplyIsGood(s)) != 0) {
      std::fclose(out);
      return Fail(s, "Log Sense Pg38 Failed");
    }
    // The text's last byte above a blank, among the bytes received.
    long last = static_cast<long>(std::min<uint32_t>(received, 0xFFFF)) - 1;
    while (last >= 0 && buffer_[last] <= 0x20) --last;
    // A chunk whose text ends before byte 6 counts as empty and ends the dump.
    if (last < 6) break;
    // Bytes 4 through last are last - 3 bytes, so last 100 writes 97 bytes. The running total is
    // checked before the write, so the file never grows past the cap.
    written += static_cast<uint64_t>(last - 3);
    if (written > reports::kLogPageFileCap) {
      std::fclose(out);
      return Fail(app::kTransferTooLarge, "Log Sense Pg38 Failed");
    }
    std::fwrite(buffer_ + 4, 1, static_cast<size_t>(last - 3), out);
    // The 16-bit value at byte 2 of the first chunk sets how many chunks are read: 3 reads chunks
    // 0, 1 and 2, while 0 or 1 stops after the first chunk.
    if (n == 0) limit = platform::ByteReader(buffer_, received).u16(2);
    if (n + 1 >= limit) break;
  }
  std::fclose(out);

  hooks_.show("Searching file for OPC");
  std::string text;
  // The file is read back with the same size cap the dump used.
  if (platform::ReadWorkdirFile(page38File, text, reports::kLogPageFileCap) != 0)
    return Fail(app::kErrorOpeningFile, platform::Format("Unable to Read %s", page38File.c_str()));
  if (!ParseOpcValue(text, raw)) return Fail(app::kInvalidHeader, "Unable find to OPCAdj Power");
  // Raw counts tenths of a milliwatt, so 500 is 50.0 mW.
  const float power = static_cast<float>(raw) * 0.1f;
  s_.AppendRunLog(platform::Format(first ? "\r\nInitial OPC: Raw=0x%04x, %1.1f mW"
                                         : "\r\n  Final OPC: Raw=0x%04x, %1.1f mW",
                                   raw, power));
  return AppendRecord(platform::Format("%d,", raw));
}

// Polls TEST UNIT READY. Each not-ready answer sets cleaned from the sense data. The wait ends on
// ready, on the cleaning-done code, or on no medium when stopWhenNoMedium is set. Only a cancel
// fails the step; a wait that runs out or ends on ready records the drive as not cleaned.
StatusCode OpcSteps::WaitForCleaning(bool stopWhenNoMedium, bool& cleaned) {
  // Until the drive is ready, says it was cleaned, or (when asked) has no disc.
  cleaned = false;
  const app::PollResult polled = Poll([&] {
    if (TestUnitReady() == 0) return true;
    const device::Sense sense = device::ReadSense(run_.SenseData());
    cleaned = sense.asc == kCleaningAsc && sense.ascq == kCleaningDoneAscq;
    return cleaned || (stopWhenNoMedium && sense.asc == kNoMedium);
  });
  if (polled == app::PollResult::Cancelled) return Fail(app::kTestAborted, "Cleaning Aborted");
  // A short pause after the cleaning-done answer, before the record is written.
  if (cleaned) hooks_.sleep(300);
  if (const StatusCode s = AppendRecord(cleaned ? "1," : "0,"); s != 0) return s;
  s_.AppendRunLog(cleaned ? "\r\nDrive Cleaned" : "\r\nDrive Not Cleaned");
  return 0;
}

// Shows printf-style text in the step display.
void OpcSteps::Show(const char* format, ...) {
  va_list args;
  va_start(args, format);
  hooks_.show(platform::VFormat(format, args));
  va_end(args);
}

// Asks the application for one basic performance run and waits for it with no time limit. After
// the settle time the run log goes back to runLog and the form is repainted. A nonzero status
// posted by the run fails the step with the application's last message.
StatusCode OpcSteps::RunBasicPerformance(ui::Form& form, const std::string& runLog,
                                         uint64_t settleMs) {
  hooks_.show("Performing BP Test");
  const uint64_t ticket = s_.RequestBasicPerformanceRun(1);
  hooks_.sleep(1000);
  // Waits for the run the request opened, however long it takes.
  if (!s_.WaitBasicPerformanceRun(ticket)) return Fail(app::kTestAborted, "BP Test Aborted");
  hooks_.sleep(settleMs);
  run_.UseRunLog(runLog);
  s_.Application().Repaint(form);
  hooks_.sleep(250);
  if (const StatusCode posted = s_.postedStatus.load(); posted != 0)
    return Fail(posted, s_.LastMessage());
  return 0;
}

// Points the run's data and log folders at the drive's folder, so the summary file written by the
// basic performance run lands there. Whether the folder existed is checked before it is prepared:
// an existing folder loses the files this run writes again, and a new one gets a one-second pause.
StatusCode OpcSteps::UseDriveFolder(const std::string& folder, const std::string& serial,
                                    std::vector<std::string> names) {
  struct stat st {};
  const bool existed = ::lstat(folder.c_str(), &st) == 0;
  if (const std::string why = platform::PrepareWorkdirFolder(folder); !why.empty())
    return Fail(app::kErrorOpeningFile,
                platform::Format("Cannot use %s: %s", folder.c_str(), why.c_str()));
  if (existed) {
    // What an earlier run left: the files this run writes again, nothing else.
    const std::string safe = app::SerialForFileName(serial);
    // The files removed are the basic performance summary and log, the per-drive BP log, each
    // saved log page's file, and the names the caller passed.
    for (const char* name : {"/BasicPerf.txt", "/BasPerf.Log"}) names.push_back(folder + name);
    names.push_back(folder + "/BP_" + safe + ".Log");
    for (uint8_t page : kSavedPages)
      names.push_back(reports::LogPageFileName(folder, page, serial));
    for (const std::string& name : names) platform::RemoveFile(name);
  } else {
    hooks_.sleep(1000);
  }
  run_.UseFolder(app::Folder::Data, folder);
  run_.UseFolder(app::Folder::Logs, folder);
  return 0;
}

// ---- the run ------------------------------------------------------------------------

class OPCTest {
 public:
  // The record file sits in the OPC folder under one name for every drive. The steps show their
  // text in the dialog's status bar.
  OPCTest(TOPCForm& form, app::RunScope& run)
      : form_(form),
        run_(run),
        s_(run.State()),
        a_(run.Address()),
        steps_(run, form.HooksFor(form.OPCStatus),
               s_.FolderPath(app::Folder::Opc) + "/OPC_Clean.Txt", kRecordHeader) {}

  void Run();

 private:
  // Failures go through the steps, which keep the message that Run shows at the end.
  StatusCode Fail(StatusCode code, std::string message) {
    return steps_.Fail(code, std::move(message));
  }
  void Log(const std::string& text) { s_.AppendRunLog(text); }
  // The stop form of START STOP UNIT, sent after each reading and after the cleaning.
  StatusCode Unload() {
    return s_.DriveSet().StartStopUnit(a_.hostAdapter, a_.target, a_.lun, false, true, false,
                                       run_.Sense());
  }
  StatusCode LoadDisc(bool first);
  StatusCode ForceOpc() {
    // The field's percentage of the last LBA, in single precision as it always
    // was: 95 of 1,000,000 is 950,000.
    return steps_.ForceOpc([this](uint32_t lastLba, uint32_t) {
      const float p = static_cast<float>(form_.lbaPercent_) * 0.01f;
      return static_cast<uint32_t>(static_cast<float>(lastLba) * p);
    });
  }
  StatusCode ReadOpc(bool first);
  StatusCode RunBasicPerformance();
  // The run's phases; each starts only when everything before it succeeded.
  StatusCode Steps();
  StatusCode Prepare();
  StatusCode InitialReading();
  StatusCode Cleaning();
  StatusCode FinalReading();
  // The drive's own folder (made when missing, refused when it is a link,
  // another user's or open to others) becomes the run's data and log folder
  // and the home of its log; the files an earlier run left there under the
  // names this run writes are removed first.
  StatusCode UseDriveFolder(const std::string& serial);

  TOPCForm& form_;
  app::RunScope& run_;
  app::AppState& s_;
  device::DeviceAddress a_;
  OpcSteps steps_;
  uint8_t* buffer_ = nullptr;
  std::string phase_ = "Initial: ";
  std::string page38File_;
  std::string driveFolder_;
  std::string logFile_;
};

// Asks for the disc (the BP disc when doBp_ is set), waits about 30 seconds at most for the drive
// to be ready, and appends the disc's media serial as the record's next column. A timeout fails
// with the status of the last TEST UNIT READY.
StatusCode OPCTest::LoadDisc(bool first) {
  form_.OPCPanel.SetBackColor(ui::kAqua);
  steps_.Show("%s", form_.doBp_ ? "Insert Basic Performance Disc" : "Insert RW Media");
  const bool bp = form_.doBp_;
  const std::string text = bp ? "Insert BP Disc A side UP\r\nPress \"Yes\" to continue"
                              : "Insert A disc in drive to be written\r\nPress \"Yes\" to continue";
  if (form_.Ask(bp ? app::Prompt::InsertBpDisc : app::Prompt::InsertTestDisc, text,
                "LOAD A DISC") != ui::ModalResult::Yes)
    return Fail(app::kTestAborted, bp && first ? "BP Test Aborted" : "OPC Check Aborted");
  steps_.Show("Waiting for Drive to come Ready");
  form_.OPCPanel.SetBackColor(ui::kLime);
  StatusCode s = 0;
  // The readiness lambda keeps each TEST UNIT READY status in s, for use in the not-ready case.
  switch (app::PollReady(kReadyPolls, kReadyPollMs, true,
                         [this](uint64_t ms) { return form_.Sleep(ms); },
                         [&] { return (s = steps_.TestUnitReady()) == 0; })) {
    case app::PollResult::Cancelled:
      return Fail(app::kTestAborted, "OPC Check Aborted");
    case app::PollResult::NotReady:
      return Fail(s, "Drive Not Ready");
    case app::PollResult::Ready:
      break;
  }
  commands::MediaSerialRecord media;
  s = commands::GetMediaSerialNumber(s_.DriveSet(), a_.hostAdapter, a_.target, a_.lun, media,
                                     run_.Sense());
  if (s != 0) return Fail(s, "Inquiry PC1 Failed");
  return steps_.AppendRecord(platform::Format("%s,", media.text));
}

// Shows the raw value and its mW in the Before or After fields and reports both as results; the
// record column itself is written by the step.
StatusCode OPCTest::ReadOpc(bool first) {
  int raw = 0;
  if (const StatusCode s = steps_.ReadOpc(first, page38File_, raw); s != 0) return s;
  const float power = static_cast<float>(raw) * 0.1f;
  (first ? form_.BeforeST : form_.AfterST).SetText(platform::Format("0x%04X", raw));
  (first ? form_.MwBeforeST : form_.MwAfterST).SetText(platform::Format("%3.2f", power));
  form_.SetResult(first ? "before.raw" : "after.raw", raw);
  form_.SetResult(first ? "before.mW" : "after.mW", FloatFigure(power));
  return 0;
}

// Waits 500 ms after the run to let it settle. An aborted run fails without showing "Failed BP
// Test".
StatusCode OPCTest::RunBasicPerformance() {
  if (const StatusCode s = steps_.RunBasicPerformance(form_, logFile_, 500); s != 0) {
    if (s != app::kTestAborted) steps_.Show("Failed BP Test");
    return s;
  }
  steps_.Show("BP Test Passed");
  return 0;
}

StatusCode OPCTest::Steps() {
  StatusCode s = Prepare();
  if (s == 0) s = InitialReading();
  if (s == 0) s = Cleaning();
  if (s == 0) s = FinalReading();
  return s;
}

// Needs a full 64 KiB buffer, and the status of the first TEST UNIT READY is not checked. The
// record line starts here with CR LF, the date, the serial and the firmware revision, so each
// run's record begins on a new line. The log pages are saved last.
StatusCode OPCTest::Prepare() {
  steps_.Show("Allocating Data Buffer");
  uint32_t size = kOpcBufferSize;
  if (run_.AllocateBuffer(size) != 0 || size < kOpcBufferSize)
    return Fail(app::kBufferAllocationFailure, "Allocate 64K Buffer Failed");
  buffer_ = static_cast<uint8_t*>(run_.Buffer());
  steps_.UseDrive(a_, buffer_);
  steps_.TestUnitReady();
  commands::InquiryRecord inquiry;
  StatusCode s = commands::GetInquiryData(s_.DriveSet(), a_.hostAdapter, a_.target, a_.lun, inquiry,
                                          run_.Sense());
  // INQUIRY may end with any status that EndedGood accepts, whereas the serial-number INQUIRY must
  // return 0.
  if (!device::EndedGood(s)) return Fail(s, "Inquiry Failed");
  commands::UnitSerialRecord unit;
  s = commands::GetUnitSerialNumber(s_.DriveSet(), a_.hostAdapter, a_.target, a_.lun, unit, run_.Sense());
  if (s != 0) return Fail(s, "Inquiry Pg80 Failed");
  const std::string serial = unit.serial;
  if ((s = UseDriveFolder(serial)) != 0) return s;
  const std::string date = ShortDate(s_.Clock().wallNow());
  Log(platform::Format("\r\n%s, *** Start OPC Clean Check ***", date.c_str()));
  form_.DriveSNST.SetText(serial);
  Log(platform::Format("\r\nDrive SN: %s,", serial.c_str()));
  Log(platform::Format(" FW Rev = %s", inquiry.revision));
  if ((s = steps_.AppendRecord(platform::Format("\r\n%s,%s,%s,", date.c_str(), serial.c_str(),
                                                inquiry.revision))) != 0)
    return s;
  return steps_.SaveLogPages();
}

// Builds the folder and file names from the serial, using the same escaping for both. The log file
// passes through RotateLogFile before it becomes the run log.
StatusCode OPCTest::UseDriveFolder(const std::string& serial) {
  driveFolder_ = s_.FolderPath(app::Folder::Opc) + "/" + DriveFolderName(serial);
  page38File_ = driveFolder_ + "/P38_OPC.log";
  logFile_ = driveFolder_ + "/OPC_" + DriveFolderName(serial) + ".Log";
  if (const StatusCode s = steps_.UseDriveFolder(driveFolder_, serial,
                                                 {page38File_, logFile_, app::BackupName(logFile_)});
      s != 0)
    return s;
  app::RotateLogFile(logFile_);
  run_.UseRunLog(logFile_);
  return 0;
}

// Loads the first disc, writes it with a basic performance run or with one block, records the
// initial OPC and unloads the disc.
StatusCode OPCTest::InitialReading() {
  StatusCode s = LoadDisc(true);
  if (s != 0) return s;
  if ((s = form_.doBp_ ? RunBasicPerformance() : ForceOpc()) != 0) return s;
  steps_.Show("Record Initial OPC");
  if ((s = ReadOpc(true)) != 0) return s;
  steps_.Show("Initial OPC Value Recorded");
  if ((s = Unload()) != 0) return Fail(s, "Initial Unload Failed");
  return 0;
}

// phase_ changes first, so every failure from here on is prefixed with "Clean: ". A missing medium
// also ends the wait, and the clean flag becomes a result.
StatusCode OPCTest::Cleaning() {
  form_.OPCPanel.SetBackColor(ui::kAqua);
  phase_ = "Clean: ";
  if (form_.Ask(app::Prompt::InsertCleaningDisc,
                "Insert A Cleaning disc\r\nPress \"Yes\" to continue",
                "LOAD CLEANING DISC") != ui::ModalResult::Yes)
    return Fail(app::kTestAborted, "Cleaning Aborted");
  form_.Sleep(1000);
  form_.OPCPanel.SetBackColor(ui::kLime);
  steps_.Show("Waiting for Drive Complete Clean");
  bool cleaned = false;
  StatusCode s = steps_.WaitForCleaning(true, cleaned);
  if (s != 0) return s;
  form_.SetResult("cleaned", cleaned ? 1.0 : 0.0);
  if ((s = Unload()) != 0) return Fail(s, "Unload Failed");
  return 0;
}

// The final reading always writes one block, even when the first phase ran the basic performance
// test.
StatusCode OPCTest::FinalReading() {
  phase_ = "Final: ";
  StatusCode s = LoadDisc(false);
  if (s != 0 || (s = ForceOpc()) != 0) return s;
  steps_.Show("Record Final OPC");
  if ((s = ReadOpc(false)) != 0) return s;
  steps_.Show("Final OPC Value Recorded");
  if ((s = Unload()) != 0) return Fail(s, "Final Unload Failed");
  form_.Tell(app::Prompt::RemoveTestDisc, "Remove Test Disc", "REMOVE DISC");
  return 0;
}

// Clears the value fields, runs the phases and colours the panel by outcome: fuchsia for aborted,
// red for failed, green for passed. The result text goes to the status bar and the log before the
// status is posted.
void OPCTest::Run() {
  for (ui::Control* c : {&form_.BeforeST, &form_.MwBeforeST, &form_.AfterST, &form_.MwAfterST})
    c->SetText("");
  form_.OPCPanel.SetBackColor(ui::kBtnFace);
  const StatusCode status = Steps();
  Log("\r\n");
  std::string result;
  if (status == app::kTestAborted) {
    form_.OPCPanel.SetBackColor(ui::kFuchsia);
    result = phase_ + " " + steps_.Message();
  } else if (status != 0) {
    form_.OPCPanel.SetBackColor(ui::kRed);
    result = phase_ + " " + steps_.Message();
  } else {
    form_.OPCPanel.SetBackColor(ui::kGreen);
    result = "OPC Check and Cleaning Complete";
  }
  form_.OPCStatus.SetText(result);
  Log(result);
  form_.SetResult("verdict", status == 0 ? "PASSES" : "FAILS");
  form_.Sleep(500);
  form_.Post(run_, status);
  form_.Sleep(1000);
}

// ---- the dialog ---------------------------------------------------------------------

TOPCForm::TOPCForm(app::AppState& state)
    : WorkerDialog(state, "TOPCForm", "Get OPC Value"),
      DriveSNST(
          app::AddLabelled(*this, "Drive SN:", ui::ControlKind::StaticText, "DriveSNST", "", 0)),
      LBAEdit(app::AddLabelled(*this, "Write LBA as percent of Max:", ui::ControlKind::Edit,
                               "LBAEdit", "95", 1)),
      DoBPCB(Add(ui::ControlKind::CheckBox, "DoBPCB", "Run Basic Perfomance Test",
                 {.row = 2, .colSpan = 2})),
      OPCPanel(Add(ui::ControlKind::Panel, "OPCPanel", "", {.row = 3, .colSpan = 3})),
      OpcAdjLabel(Add(ui::ControlKind::Label, "OpcAdjLabel", "OPC ADJ POWER",
                      {.parent = "OPCPanel", .row = 0, .colSpan = 3})),
      RawLabel(Add(ui::ControlKind::Label, "RawLabel", "Raw:", {.parent = "OPCPanel", .row = 1, .col = 1})),
      MwLabel(Add(ui::ControlKind::Label, "MwLabel", "mW:", {.parent = "OPCPanel", .row = 1, .col = 2})),
      BeforeLabel(Add(ui::ControlKind::Label, "BeforeLabel", "Before Clean:",
                      {.parent = "OPCPanel", .row = 2})),
      BeforeST(Add(ui::ControlKind::StaticText, "BeforeST", "", {.parent = "OPCPanel", .row = 2, .col = 1})),
      MwBeforeST(Add(ui::ControlKind::StaticText, "MwBeforeST", "",
                     {.parent = "OPCPanel", .row = 2, .col = 2})),
      AfterLabel(Add(ui::ControlKind::Label, "AfterLabel", "After Clean:", {.parent = "OPCPanel", .row = 3})),
      AfterST(Add(ui::ControlKind::StaticText, "AfterST", "", {.parent = "OPCPanel", .row = 3, .col = 1})),
      MwAfterST(Add(ui::ControlKind::StaticText, "MwAfterST", "",
                    {.parent = "OPCPanel", .row = 3, .col = 2})),
      StartButton(app::AddRunButton(*this, app::RunButton::Start, 4)),
      ExitButton(Add(ui::ControlKind::Button, "ExitButton", "E&xit", {.row = 4, .col = 2})),
      OPCStatus(Add(ui::ControlKind::StatusBar, "OPCStatus", "", {.row = 5, .colSpan = 3})) {
  // Checked by default, so a run includes the basic performance test unless the box is cleared.
  DoBPCB.SetChecked(true);
  SetRunControls(&StartButton, nullptr, &ExitButton, &OPCStatus);
}

TOPCForm::~TOPCForm() { EndRuns(); }

// Resets the fields and shows the selected drive's serial when it can be read; the TEST UNIT READY
// status is ignored.
void TOPCForm::FormShow() {
  for (ui::Control* c : {&BeforeST, &MwBeforeST, &AfterST, &MwAfterST}) c->SetText("   ");
  LBAEdit.SetText("95");
  app::AppState& s = State();
  const device::DeviceAddress a = s.SelectedDevice();
  s.DriveSet().TestUnitReady(a.hostAdapter, a.target, a.lun, s.Sense());
  commands::UnitSerialRecord unit;
  if (commands::GetUnitSerialNumber(s.DriveSet(), a.hostAdapter, a.target, a.lun, unit,
                                    s.Sense()) == 0)
    DriveSNST.SetText(unit.serial);
  OPCStatus.SetText("Idle");
}

// The percentage must read as a number from 0 to 100; otherwise PrepareRun returns false.
bool TOPCForm::PrepareRun() {
  if (!app::FieldReader(State()).Read(LBAEdit, 0, 100, lbaPercent_).Done()) return false;
  doBp_ = DoBPCB.Checked();
  return true;
}

// A new OPCTest is built for each run, so no test state carries over from one run to the next.
void TOPCForm::Run(app::RunScope& run) {
  OPCTest test(*this, run);
  test.Run();
}

// ---- registration -----------------------------------------------------------------------

void RegisterOpcDialog(app::AppState& state) {
  state.RegisterDialog("TOPCForm", [](app::AppState& s) { return std::make_unique<TOPCForm>(s); });
}

// Maps --lba-percent to the percentage field and --no-bp to clearing the BP box, then adds the
// command as a worker command that opens TOPCForm.
void AddOpcCommand(app::CommandCatalog& catalog) {
  using Kind = app::CommandOption::Kind;
  app::DialogCommand c;
  c.name = "opc";
  c.summary = "the drive BP, clean and OPC check of the selected VXO drive";
  c.details =
      "Saves the drive's text log pages, has the drive write (an unattended basic\n"
      "performance run, or one block with --no-bp), reads its OPC power from log page 38h,\n"
      "has the operator clean the drive, writes and reads the OPC power again, and appends\n"
      "the record to OPCfiles/OPC_Clean.Txt. Questions: insert-bp-disc (or insert-test-disc),\n"
      "insert-cleaning-disc, confirm (overwrite the basic performance area of a write-once\n"
      "disc), and those of the basic performance run.";
  c.menuItem = "DriveBPCleanReportOPC1";
  c.dialog = "TOPCForm";
  c.options = {
      {"--lba-percent", "N", "where a rewritable disc is written, in per cent of the last LBA (95)",
       Kind::Edit, "LBAEdit"},
      {"--no-bp", "", "write one block instead of running the basic performance test",
       Kind::ClearBox, "DoBPCB"},
  };
  catalog.push_back(app::WorkerCommand(std::move(c)));
}

}  // namespace drivetests

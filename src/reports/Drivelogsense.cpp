#include "reports/Drivelogsense.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "device/Sense.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"

namespace reports {
namespace {

constexpr uint8_t kOpcHistoryPage = 0x38;
// A run of this many spaces ends the text of a chunk.
constexpr int kSpaceRun = 128;

// The bytes of one reply: what the drive returned, zero beyond it.
using Reply = platform::ByteReader;

// The end of the text of a chunk: the first run of 128 spaces at or after p
// ends it (p becomes the run's first position); without one, p runs to the
// end of the allocation.
uint32_t TextEnd(const Reply& reply, uint32_t p) {
  int spaces = 0;
  while (p < kLogPageAllocation) {
    spaces = reply.u8(p) == ' ' ? spaces + 1 : 0;
    if (spaces == kSpaceRun) return p - (kSpaceRun - 1);
    ++p;
  }
  return p;
}

// The OPC history page: from (L x allocation) mod 65,536 back to the last
// byte above a space; the position just after it.
uint32_t OpcHistoryEnd(const Reply& reply, uint16_t pageLength) {
  uint32_t q = (uint32_t{pageLength} * kLogPageAllocation) % kLogPageBufferSize;
  while (q > 0 && reply.u8(q) <= 0x20) --q;
  return reply.u8(q) > 0x20 ? q + 1 : 0;
}

// Appends bytes 4 .. p-1 of the reply to the page file.
StatusCode AppendChunk(const std::string& path, const Reply& reply, uint32_t p,
                       std::string* failure) {
  // A short write need not set errno.
  const auto failed = [&] {
    if (failure != nullptr) *failure = platform::FileFailureText(path, errno != 0 ? errno : EIO);
    return app::kErrorOpeningFile;
  };
  errno = 0;
  std::FILE* file = platform::OpenWorkdirFile(path, "ab");
  if (file == nullptr) return failed();
  bool ok = true;
  if (p > 4) {
    std::string bytes(p - 4, '\0');
    for (uint32_t i = 4; i < p; ++i) bytes[i - 4] = static_cast<char>(reply.u8(i));
    ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  ok = std::fclose(file) == 0 && ok;
  return ok ? 0 : failed();
}

StatusCode DumpChunks(app::AppState& state, const device::DeviceAddress& address, uint8_t page,
                      uint8_t* sense, uint8_t* buffer, uint32_t bufferSize,
                      const std::string& path, std::string* failure) {
  const uint32_t allocation = std::min(kLogPageAllocation, bufferSize);
  uint32_t p = 8;
  uint32_t chunks = 0;
  uint64_t written = 0;
  for (uint32_t c = 0;; ++c) {
    std::memset(buffer, 0, bufferSize);
    uint32_t received = 0;
    StatusCode status =
        state.DriveSet().LogSense(address.hostAdapter, address.target, address.lun,
                                  static_cast<uint8_t>(0x40 | page), c, allocation, buffer, sense,
                                  &received);
    status = device::ShortReplyIsGood(status);
    // ILLEGAL REQUEST on the first chunk: the drive has no such page. On a
    // later one the page was cut short, which is a failure.
    if (c == 0 && device::CheckedWith(status, sense, device::kIllegalRequest)) return 0;
    if (status != 0) return status;
    const Reply reply(buffer, std::min(received, allocation));
    const uint16_t length = reply.u16(2);
    p = TextEnd(reply, p);
    if (page == kOpcHistoryPage) p = OpcHistoryEnd(reply, length);
    written += p > 4 ? p - 4 : 0;
    if (written > kLogPageFileCap) return app::kTransferTooLarge;
    if (const StatusCode failed = AppendChunk(path, reply, p, failure)) return failed;
    if (c == 0) chunks = length;
    if (c + 1 >= chunks) return 0;
    if (p < kLogPageAllocation && page != kOpcHistoryPage) return 0;  // the text ended here
  }
}

}  // namespace

std::string LogPageFileName(const std::string& logsFolder, uint8_t page,
                            const std::string& serial) {
  const std::string safe = app::SerialForFileName(serial);
  return platform::Format("%s/Pg%02x_%s.log", logsFolder.c_str(), page, safe.c_str());
}

StatusCode DumpLogPage(app::AppState& state, const device::DeviceAddress& address, uint8_t page,
                       uint8_t* sense, std::string* failure) {
  const std::string remembered = state.RunLogPath();
  void* buffer = nullptr;
  uint32_t size = kLogPageBufferSize;
  if (const StatusCode status = state.AllocateDataBuffer(buffer, size)) return status;

  StatusCode status = 0;
  commands::UnitSerialRecord serial;
  status = commands::GetUnitSerialNumber(state.DriveSet(), address.hostAdapter, address.target,
                                         address.lun, serial, sense);
  if (status == 0) {
    const std::string path =
        LogPageFileName(state.FolderPath(app::Folder::Logs), page, serial.serial);
    state.SetRunLogPath(path);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    status = state.AppendRunLog(platform::Format("\r\n***  LOG SENSE PAGE %02x  ***\r\n", page),
                                failure);
    if (status == 0)
      status = DumpChunks(state, address, page, sense, static_cast<uint8_t*>(buffer), size, path,
                          failure);
  }
  state.FreeDataBuffer(buffer, size);
  state.SetRunLogPath(remembered);
  return status;
}

// ---- the report dialog -----------------------------------------------------------

TDriveLogSnsForm::TDriveLogSnsForm(app::AppState& state)
    : AddressedDialog(state, "TDriveLogSnsForm", "Report Drive Log Sense", 0),
      StatusST((Add(ui::ControlKind::Label, "", "Status:", {.row = 2}),
                Add(ui::ControlKind::StaticText, "StatusST", "Log Report not started",
                    {.row = 2, .col = 1, .colSpan = 3, .width = 200}))),
      StartButton(app::AddRunButton(*this, app::RunButton::Start, 3)),
      AbortButton(app::AddRunButton(*this, app::RunButton::Abort, 3)),
      ExitButton(app::AddRunButton(*this, app::RunButton::Exit, 3)) {
  SetRunControls(&StartButton, &AbortButton, &ExitButton, &StatusST);
  AbortButton.SetEnabled(false);
}

TDriveLogSnsForm::~TDriveLogSnsForm() { EndRuns(); }

void TDriveLogSnsForm::FormShow() {
  ShowSelectedAddress();
  StatusST.SetText("Select Drive for Report");
}

void TDriveLogSnsForm::Run(app::RunScope& run) { GetDriveLogSns(*this).Execute(run); }

void GetDriveLogSns::Execute(app::RunScope& run) {
  app::AppState& state = run.State();
  StatusCode result = 0;
  for (const uint8_t page : kReportPages) {
    form_.Status("Reporting Page %02X", page);
    std::string fileFailure;
    result = DumpLogPage(state, run.Address(), page, run.Sense(), &fileFailure);
    if (result != 0) {
      form_.Status("Log Page %02X Failed", page);
      // The file that could not be written, and why, has the last word.
      if (!fileFailure.empty()) form_.Status("%s", fileFailure.c_str());
      break;
    }
    if (page == kReportPages[std::size(kReportPages) - 1]) {
      form_.Status("Log Report Complete");
    } else if (form_.Aborted()) {
      break;
    }
  }
  if (result == 0 && form_.Aborted()) {
    form_.Status("Log Report Aborted");
    result = app::kTestAborted;
  }
  if (result != 0) form_.Post(run, result);
}

}  // namespace reports

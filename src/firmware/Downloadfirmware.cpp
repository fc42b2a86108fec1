/*
 * Runs a VXO firmware download from its dialog. The form moves the selection to LUN 0 and shows
 * the current revision when it opens, and each Start runs a FirmwareDownload. That run goes
 * through the inquiry, image choice, buffer, set check, RESERVE, the WRITE BUFFER blocks, the
 * commit, the install wait and a final inquiry, and it posts any nonzero status. The reserved_
 * flag, set after RESERVE, lets Release send RELEASE at most once.
 */
#include "firmware/Downloadfirmware.h"

#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "device/Sense.h"
#include "platform/WorkdirFile.h"
#include "ui/Worker.h"

namespace firmware {
namespace {

// Twice kVxoBlockBytes; each block is read into the start of this buffer.
constexpr uint32_t kTransferBufferBytes = 65536;
constexpr uint64_t kBlockPauseMs = 50;
constexpr uint64_t kCommitPauseMs = 100;
constexpr int kInstallSeconds = 45;
constexpr int kInstallBarMax = 30;
// At one attempt a second, the drive gets up to 240 s to answer after the install wait.
constexpr int kReadyAttempts = 240;

}  // namespace

// ---- the dialog --------------------------------------------------------------------

TDownloadFirmwareForm::TDownloadFirmwareForm(app::AppState& state)
    : AddressedDialog(state, "TDownloadFirmwareForm", "Download Firmware", 4),
      DownloadControls(*this, "Current Firmware:", 0),
      StartButton(app::AddRunButton(*this, app::RunButton::Start, 6)),
      AbortButton(app::AddRunButton(*this, app::RunButton::Abort, 6)),
      ExitButton(app::AddRunButton(*this, app::RunButton::Exit, 6)) {
  SetRunControls(&StartButton, &AbortButton, &ExitButton, &StatusST);
  AbortButton.SetEnabled(false);
  // The download works on LUN 0, and so does the selection from now on.
  device::DeviceAddress selected = state.SelectedDevice();
  // The selection is written only when it names another LUN.
  if (selected.lun != 0) {
    selected.lun = 0;
    state.SetSelectedDevice(selected);
  }
}

TDownloadFirmwareForm::~TDownloadFirmwareForm() { EndRuns(); }

void TDownloadFirmwareForm::FormShow() {
  ShowSelectedAddress();
  app::AppState& state = State();
  const device::DeviceAddress a = state.SelectedDevice();
  // Its status is not checked; only the inquiry that follows decides whether Start is turned off.
  app::TestUnitReadyTimes(state.DriveSet(), a, state.Sense(), 3);
  commands::InquiryRecord inquiry;
  const StatusCode status = commands::GetInquiryData(state.DriveSet(), a.hostAdapter, a.target,
                                                     a.lun, inquiry, state.Sense());
  Opened(state, status, inquiry.revision, StartButton);
}

void TDownloadFirmwareForm::Run(app::RunScope& run) { FirmwareDownload(*this).Execute(run); }

// ---- the run ------------------------------------------------------------------------

void FirmwareDownload::Execute(app::RunScope& run) {
  // A repeated run starts from an empty bar, even after an earlier run left it full.
  form_.ResetProgress();
  const StatusCode result = Download(run);
  if (result != 0) form_.Post(run, result);
}

StatusCode FirmwareDownload::Download(app::RunScope& run) {
  app::AppState& state = run.State();
  const device::DeviceAddress a = run.Address();
  app::TestUnitReadyTimes(state.DriveSet(), a, run.Sense(), 2);
  commands::InquiryRecord inquiry;
  StatusCode status = commands::GetInquiryData(state.DriveSet(), a.hostAdapter, a.target, a.lun,
                                               inquiry, run.Sense());
  if (status != 0) {
    form_.Status("Inquiry Failed");
    return status;
  }
  form_.ShowRevision(inquiry.revision);

  const std::optional<std::string> chosen = form_.ChooseImage(state, kVxoFilter, true);
  // ChooseImage has already shown "Download Aborted", and nothing is reserved yet.
  if (!chosen) return app::kTestAborted;
  // "/fw/x.001" gives "/fw/x", from which SetFileName rebuilds "/fw/x.001" to "/fw/x.N".
  const std::string base = WithoutExtension(*chosen);

  uint32_t size = kTransferBufferBytes;
  if ((status = run.AllocateBuffer(size)) != 0) {
    form_.Status("Alloc Buffer Failed");
    return status;
  }
  std::vector<FileStamp> stamps;
  // The whole set is checked before RESERVE, so a bad file is found before the drive is reserved.
  if ((status = CheckSet(base, stamps)) != 0) return status;

  if ((status = state.DriveSet().Reserve(a.hostAdapter, a.target, a.lun, 0, run.Sense())) != 0) {
    form_.Status("Reserve Failed");
    return status;
  }
  reserved_ = true;
  if ((status = SendBlocks(run, base, stamps)) != 0) return status;
  // SendBlocks checks Abort only before each block, so an abort during the last block is caught
  // here, before the commit.
  if (form_.Aborted()) {
    form_.Status("Download Aborted");
    Release(run);
    return app::kTestAborted;
  }
  return CommitAndRestart(run, static_cast<int>(stamps.size()));
}

// Every file of the counted set must open and hold a whole block: a shorter
// one would leave bytes of the previous file in the block sent for it.
StatusCode FirmwareDownload::CheckSet(const std::string& base, std::vector<FileStamp>& stamps) {
  const int files = CountFileSet(base);
  // CountFileSet gives 0 for a set of fewer than 10 or more than 109 files, as well as for a
  // missing one.
  if (files == 0) {
    form_.Status("Unable to Open FW Files");
    return app::kErrorOpeningFile;
  }
  for (int i = 1; i <= files; ++i) {
    const std::optional<FileStamp> stamp = StampOf(SetFileName(base, i));
    // A file longer than a block is accepted; only its first kVxoBlockBytes are sent.
    if (!stamp || stamp->size < kVxoBlockBytes) {
      form_.Status("Open File %d Error", i);
      return app::kErrorOpeningFile;
    }
    stamps.push_back(*stamp);
  }
  form_.SetResult("files", files);
  return 0;
}

StatusCode FirmwareDownload::SendBlocks(app::RunScope& run, const std::string& base,
                                        const std::vector<FileStamp>& stamps) {
  const device::DeviceAddress a = run.Address();
  auto* block = static_cast<uint8_t*>(run.Buffer());
  const int files = static_cast<int>(stamps.size());
  // The bar counts files: it is at i-1 while file i is written and at the full count at the
  // commit.
  form_.ProgressBar.SetRange(0, files);
  form_.Status("Downloading Firmware");
  for (int i = 1; i <= files; ++i) {
    if (form_.Aborted()) {
      form_.Status("Download Aborted");
      Release(run);
      return app::kTestAborted;
    }
    // A file gone or changed since the check stops the download.
    if (!ReadImageBlock(SetFileName(base, i), stamps[i - 1], 0, block, kVxoBlockBytes)) {
      form_.Status("Open File %d Error", i);
      return app::kErrorOpeningFile;
    }
    form_.ProgressBar.SetPosition(i - 1);
    form_.Status("Writing File .%d", i);
    // Mode 4 into buffer 0 at the file's place in the image: file 3 goes to offset 2 × 32,768 =
    // 65,536.
    const StatusCode status =
        run.State().DriveSet().WriteBuffer(a.hostAdapter, a.target, a.lun, 4, 0,
                                           (i - 1) * kVxoBlockBytes, kVxoBlockBytes, block,
                                           run.Sense());
    if (status != 0) return status;
    // The pause's result is not used; an abort during it is seen at the next block's check or
    // after the loop.
    form_.Sleep(kBlockPauseMs);
  }
  return 0;
}

StatusCode FirmwareDownload::CommitAndRestart(app::RunScope& run, int files) {
  app::AppState& state = run.State();
  commands::DriveCommandSet& drive = state.DriveSet();
  const device::DeviceAddress a = run.Address();
  // The button goes off too, so Abort is no longer offered once the commit is near.
  form_.AbortButton.SetEnabled(false);
  // From the commit on the run goes to its end whatever Abort says.
  ui::Worker::AbortShield shield;
  form_.Status("Update in Progress");
  form_.ProgressBar.SetPosition(files);
  form_.Sleep(kCommitPauseMs);
  // Mode 5 with no length and no data commits the blocks sent.
  StatusCode status = drive.WriteBuffer(a.hostAdapter, a.target, a.lun, 5, 0, 0, 0, nullptr,
                                        run.Sense());
  if (status != 0) {
    form_.Status("Update FW to drive Failed");
    return status;
  }
  auto sleep = [this](uint64_t ms) { return form_.Sleep(ms); };
  if (!InstallWait(form_.ProgressBar, kInstallBarMax, kInstallSeconds, sleep))
    return app::kTestAborted;
  form_.Status("Wait for Drive to Finish");
  // NOT READY counts: the drive answers again, only without a disc.
  const app::PollResult ready = WaitForDrive(
      kReadyAttempts, sleep,
      [&] { return drive.TestUnitReady(a.hostAdapter, a.target, a.lun, run.Sense()); },
      [&](StatusCode s) { return device::CheckedWith(s, run.Sense(), device::kNotReady); },
      status);
  if (ready == app::PollResult::Cancelled) return app::kTestAborted;
  // The status returned is the last TEST UNIT READY status that WaitForDrive left in status.
  if (ready == app::PollResult::NotReady) {
    form_.Status("Drive Not Ready");
    return status;
  }
  // RELEASE is sent only after the drive answers again.
  if ((status = Release(run)) != 0) return status;
  drive.TestUnitReady(a.hostAdapter, a.target, a.lun, run.Sense());
  commands::InquiryRecord inquiry;
  // Two inquiries at most; the second runs only when the first fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = commands::GetInquiryData(drive, a.hostAdapter, a.target, a.lun, inquiry, run.Sense());
    if (status == 0) break;
  }
  if (status != 0) {
    form_.Status("Final Inquiry Failed");
    return status;
  }
  form_.ShowRevision(inquiry.revision);
  form_.SetResult("revision", platform::PrintableText(inquiry.revision));
  form_.Status("Download Complete");
  return 0;
}

StatusCode FirmwareDownload::Release(app::RunScope& run) {
  // The flag is cleared before the command, so a later call does not send a failed RELEASE again.
  if (!reserved_) return 0;
  reserved_ = false;
  const device::DeviceAddress a = run.Address();
  const StatusCode status =
      run.State().DriveSet().Release(a.hostAdapter, a.target, a.lun, 0, run.Sense());
  if (status != 0) form_.Status("Release Failed");
  return status;
}

}  // namespace firmware

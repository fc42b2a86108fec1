/*
 * Runs the MO drive firmware download dialog and its download run. When the dialog is shown, it
 * sends three TEST UNIT READY, reads the MO inquiry record and passes its status and revision to
 * Opened. The Start run hands over to an MOFWDownload, which goes through these steps in order:
 * allocate a one-block buffer, choose and stamp the image, reserve the drive and change its
 * definition, send the blocks and the pad, commit, wait for the install and for the drive, and
 * inquire again. EnterDownload sets `reserved_`, and Execute releases whenever it is set, even
 * after a failure.
 */
#include "firmware/Modownloadfw.h"

#include <cstring>

#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "commands/VendorConstants.h"
#include "device/Sense.h"
#include "platform/WorkdirFile.h"
#include "ui/Worker.h"

namespace firmware {
namespace {

// Pause between "Update in Progress" and the commit WRITE BUFFER.
constexpr uint64_t kCommitPauseMs = 100;
constexpr int kInstallSeconds = 35;
// The most polls WaitForDrive may make of TEST UNIT READY after the install wait.
constexpr int kReadyAttempts = 60;

// NOT READY ends the wait, unless the drive says it is becoming ready.
bool NotReadyButSettled(StatusCode status, const uint8_t* sense) {
  if (!device::CheckedWith(status, sense, device::kNotReady)) return false;
  const device::Sense s = device::ReadSense(sense);
  // Only NOT READY with a different ASC/ASCQ returns true: ASC 04h with ASCQ 02h does, ASC 04h
  // with ASCQ 01h does not, and any status other than NOT READY returns false.
  return !(s.asc == 0x04 && s.ascq == 0x01);
}

}  // namespace

// ---- the dialog --------------------------------------------------------------------

TMODownloadFWForm::TMODownloadFWForm(app::AppState& state)
    : WorkerDialog(state, "TMODownloadFWForm", "Download MO Firmware"),
      DownloadControls(*this, "Current Firmware:", 0),
      StartButton(app::AddRunButton(*this, app::RunButton::Start, 4)),
      AbortButton(app::AddRunButton(*this, app::RunButton::Abort, 4)),
      ExitButton(app::AddRunButton(*this, app::RunButton::Exit, 4)) {
  SetRunControls(&StartButton, &AbortButton, &ExitButton, &StatusST);
  AbortButton.SetEnabled(false);
}

TMODownloadFWForm::~TMODownloadFWForm() { EndRuns(); }

void TMODownloadFWForm::FormShow() {
  app::AppState& state = State();
  const device::DeviceAddress a = state.SelectedDevice();
  app::TestUnitReadyTimes(state.MoSet(), a, state.Sense(), 3);
  commands::MoInquiryRecord inquiry;
  const StatusCode status = commands::GetMoInquiryData(state.MoSet(), a.hostAdapter, a.target,
                                                       a.lun, inquiry, state.Sense());
  Opened(state, status, inquiry.revision, StartButton);
}

void TMODownloadFWForm::Run(app::RunScope& run) { MOFWDownload(*this).Execute(run); }

// ---- the run ------------------------------------------------------------------------

void MOFWDownload::Execute(app::RunScope& run) {
  form_.ResetProgress();
  const StatusCode result = Download(run);
  // The failure is posted before the release; a failed release only changes the status text, not
  // the posted result.
  if (result != 0) form_.Post(run, result);
  if (reserved_) {
    const device::DeviceAddress a = run.Address();
    if (run.State().MoSet().Release(a.hostAdapter, a.target, a.lun, 0, 0, run.Sense()) != 0)
      form_.Status("Release Failed");
  }
}

StatusCode MOFWDownload::Download(app::RunScope& run) {
  app::AppState& state = run.State();
  uint32_t size = kMoBlockBytes;
  StatusCode status = run.AllocateBuffer(size);
  // AllocateBuffer may shrink `size`; SendImage writes up to 16,384 bytes into the buffer at a
  // time, so anything smaller is refused.
  if (status == 0 && size < kMoBlockBytes) status = app::kBufferAllocationFailure;
  if (status != 0) {
    form_.Status("Alloc Write Buff Failed");
    return status;
  }
  const std::optional<std::string> chosen = form_.ChooseImage(state, kMoFilter, true);
  if (!chosen) return app::kTestAborted;
  const std::optional<FileStamp> stamp = StampOf(*chosen);
  if (!stamp) {
    form_.Status("Open File Failed");
    return app::kErrorOpeningFile;
  }
  // One step per full block plus one: 40,000 bytes gives 2 + 1 = 3.
  form_.ProgressBar.SetRange(0, static_cast<int>(stamp->size / kMoBlockBytes + 1));
  // Reserving and changing the definition happen only after a file was chosen and stamped.
  if ((status = EnterDownload(run)) != 0) return status;
  uint32_t blocks = 0;
  if ((status = SendImage(run, *chosen, *stamp, blocks)) != 0) return status;
  if (form_.Aborted()) return app::kTestAborted;
  return CommitAndRestart(run, blocks);
}

// Reserves the drive and switches it to its download definition.
StatusCode MOFWDownload::EnterDownload(app::RunScope& run) {
  commands::MoCommandSet& mo = run.State().MoSet();
  const device::DeviceAddress a = run.Address();
  form_.Status("Reserving Drive");
  StatusCode status = mo.Reserve(a.hostAdapter, a.target, a.lun, 0, 0, run.Sense());
  if (status != 0) {
    form_.Status("Reserve Failed");
    return status;
  }
  reserved_ = true;
  form_.Status("Change Definition");
  auto* buffer = static_cast<uint8_t*>(run.Buffer());
  // The keyword bytes go in the run buffer as the CHANGE DEFINITION data.
  std::memcpy(buffer, commands::vendor::kMoDownloadKeyword.data(),
              commands::vendor::kMoDownloadKeywordLength);
  status = mo.ChangeDefinition(a.hostAdapter, a.target, a.lun,
                               commands::vendor::kMoDownloadDefinition,
                               commands::vendor::kMoDownloadKeywordLength, buffer, run.Sense());
  // On failure `reserved_` is already true, so Execute still releases the drive.
  if (status != 0) return status;
  mo.TestUnitReady(a.hostAdapter, a.target, a.lun, run.Sense());
  return 0;
}

StatusCode MOFWDownload::SendImage(app::RunScope& run, const std::string& path,
                                   const FileStamp& stamp, uint32_t& blocks) {
  commands::MoCommandSet& mo = run.State().MoSet();
  const device::DeviceAddress a = run.Address();
  auto* buffer = static_cast<uint8_t*>(run.Buffer());
  // For 40,000 bytes, full is 2 and rest is 7,232; for 32,768 bytes, full is 2 and rest is 0.
  const uint64_t full = stamp.size / kMoBlockBytes;
  const uint32_t rest = static_cast<uint32_t>(stamp.size % kMoBlockBytes);
  uint32_t i = 0;
  for (;; ++i) {
    form_.Status("Download Loop");
    // Abort is checked before each block, and never again once the commit begins.
    if (form_.Aborted()) return app::kTestAborted;
    const uint32_t length = i < full ? kMoBlockBytes : rest;
    if (length == 0) break;  // the image ended with a whole block
    form_.ProgressBar.SetPosition(static_cast<int>(i));
    // The stamp is checked again for every block; with `length` bytes at most what remains, no
    // zero fill comes into play.
    if (!ReadImageBlock(path, stamp, uint64_t{i} * kMoBlockBytes, buffer, length)) {
      form_.Status("Open File Failed");
      return app::kErrorOpeningFile;
    }
    form_.Status("Writing Offset %u to drive buffer", i);
    const StatusCode status = mo.WriteBuffer(a.hostAdapter, a.target, a.lun, 2, 0,
                                             i * kMoBlockBytes, length, buffer, run.Sense());
    if (status != 0) {
      form_.Status("Write Buffer Failed");
      return status;
    }
    // With 40,000 bytes, i = 0 and 1 send 16,384 bytes at offsets 0 and 16,384, and i = 2 sends
    // 7,232 bytes at 32,768 and stops here. With 32,768 bytes the loop stops at i = 2 through the
    // length check instead.
    if (i == full) break;  // the last, partial block
  }
  // Both ways out of the loop leave i equal to `full`, so `blocks` is the count of full blocks.
  blocks = i;
  form_.Status("Pad Drive Buffer");
  std::memset(buffer, 0, kMoPadBytes);
  return mo.WriteBuffer(a.hostAdapter, a.target, a.lun, 2, 0,
                        static_cast<uint32_t>((full + 1) * kMoBlockBytes), kMoPadBytes, buffer,
                        run.Sense());
}

StatusCode MOFWDownload::CommitAndRestart(app::RunScope& run, uint32_t blocks) {
  commands::MoCommandSet& mo = run.State().MoSet();
  const device::DeviceAddress a = run.Address();
  form_.AbortButton.SetEnabled(false);
  // The shield is a local object, so it lasts from the commit until this method returns.
  ui::Worker::AbortShield shield;
  form_.ProgressBar.SetPosition(static_cast<int>(blocks));
  form_.Status("Update in Progress");
  form_.Sleep(kCommitPauseMs);
  // No data is sent with the commit: the length is 0 and the data pointer null.
  StatusCode status = mo.WriteBuffer(a.hostAdapter, a.target, a.lun, 5, kMoCommitBufferId, 0, 0,
                                     nullptr, run.Sense());
  if (status != 0) {
    form_.Status("Update Wt Buffer Failed");
    return status;
  }
  auto sleep = [this](uint64_t ms) { return form_.Sleep(ms); };
  // A false return from InstallWait is taken as an abort.
  if (!InstallWait(form_.ProgressBar, kInstallSeconds, kInstallSeconds, sleep))
    return app::kTestAborted;
  form_.Status("Wait for Drive to Finish");
  const app::PollResult ready = WaitForDrive(
      kReadyAttempts, sleep,
      [&] { return mo.TestUnitReady(a.hostAdapter, a.target, a.lun, run.Sense()); },
      [&](StatusCode s) { return NotReadyButSettled(s, run.Sense()); }, status);
  // On NotReady, `status` is the variable handed to WaitForDrive, and it is returned as the
  // failure.
  if (ready == app::PollResult::Cancelled) return app::kTestAborted;
  if (ready == app::PollResult::NotReady) {
    form_.Status("Drive Not Ready");
    return status;
  }
  form_.ProgressBar.SetPosition(form_.ProgressBar.Max());
  mo.TestUnitReady(a.hostAdapter, a.target, a.lun, run.Sense());
  form_.Status("Final Inquiry");
  uint8_t reply[36] = {};
  uint32_t received = 0;
  // The reply of this first, 35-byte inquiry is not checked; only the 36-byte one that follows
  // decides.
  mo.Inquiry(a.hostAdapter, a.target, a.lun, false, 0, 35, reply, run.Sense(), &received);
  status = device::ShortReplyIsGood(
      mo.Inquiry(a.hostAdapter, a.target, a.lun, false, 0, 36, reply, run.Sense(), &received));
  if (status != 0) {
    form_.Status("Final Inquiry Failed");
    return status;
  }
  const std::string revision = ReplyRevision(reply, received);
  form_.ShowRevision(revision);
  form_.SetResult("revision", platform::PrintableText(revision));
  form_.Status("Download Complete");
  return 0;
}

}  // namespace firmware

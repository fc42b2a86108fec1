/*
 * Runs the library firmware download dialog and its download run. When the dialog is shown, it
 * inquires the selected device, shows its revision and marks it as not a library unless the
 * reply's first byte is the changer device type. The Start run hands over to an FWDownload, which
 * allocates the transfer buffer, reserves the library, asks for the image and runs one or two
 * cycles; each cycle sends the image, waits out the update and waits for the restart. Reserve sets
 * `reserved_`, and Execute reads it afterwards to decide whether to RELEASE. The final inquiry
 * runs only when every earlier step returned 0.
 */
#include "firmware/Loadlibfw.h"

#include <algorithm>

#include "app/StatusMessages.h"
#include "device/Sense.h"
#include "platform/WorkdirFile.h"

namespace firmware {
namespace {

// One chunk of kLibChunkBlocks blocks is 250 × 258 = 64,500 bytes, so a 64 KiB buffer holds a
// whole chunk.
constexpr uint32_t kTransferBufferBytes = 65536;
constexpr uint8_t kInquiryLength = 45;
// Compared with byte 0 of the inquiry reply, the peripheral device type.
constexpr uint8_t kChangerDeviceType = 8;
// The block count is taken after the increment, so pacing starts with the 1301st block sent.
constexpr uint32_t kPacedFromBlock = 1300;
constexpr uint64_t kPaceMs = 5;
// Cycle sleeps this many one-second steps after the transfer, so an abort is noticed within about
// a second.
constexpr int kUpdateSeconds = 45;
// Each failed attempt waits 10 s, so the wait lasts at least 36 × 10 = 360 s before giving up.
constexpr int kRestartAttempts = 36;
// Three spaces blank the cycle label without emptying it; it is set on show and at the start of
// each run.
constexpr char kNoCycle[] = "   ";

// Standard inquiry of the library (allocation 45, a short reply is good).
StatusCode LibraryInquiry(app::AppState& state, const device::DeviceAddress& a, uint8_t* sense,
                          uint8_t (&reply)[kInquiryLength], uint32_t& received) {
  return device::ShortReplyIsGood(state.DriveSet().Inquiry(
      a.hostAdapter, a.target, a.lun, false, 0, kInquiryLength, reply, sense, &received));
}

}  // namespace

// ---- the dialog --------------------------------------------------------------------

TLoadLibFWForm::TLoadLibFWForm(app::AppState& state)
    : WorkerDialog(state, "TLoadLibFWForm", "Download Library Firmware"),
      DownloadControls(*this, "Current Library Firmware:", 0),
      LoadCycleST(app::AddLabelled(*this, "FW Load cycle:", ui::ControlKind::Label,
                                   "LoadCycleST", kNoCycle, 4)),
      SingleBankCB(Add(ui::ControlKind::CheckBox, "SingleBankCB", "Download Single FW Bank",
                       {.row = 5, .colSpan = 3})),
      StartButton(app::AddRunButton(*this, app::RunButton::Start, 6)),
      AbortButton(app::AddRunButton(*this, app::RunButton::Abort, 6)),
      ExitButton(app::AddRunButton(*this, app::RunButton::Exit, 6)) {
  SetRunControls(&StartButton, &AbortButton, &ExitButton, &StatusST);
  // Within a run, only WaitForRestart turns Abort back on; Download and each Cycle turn it off
  // before sending.
  AbortButton.SetEnabled(false);
}

TLoadLibFWForm::~TLoadLibFWForm() { EndRuns(); }

void TLoadLibFWForm::FormShow() {
  ProgressBar.SetPosition(0);
  LoadCycleST.SetText(kNoCycle);
  app::AppState& state = State();
  const device::DeviceAddress a = state.SelectedDevice();
  // Two TEST UNIT READY commands come before the inquiry; their results are not looked at here.
  app::TestUnitReadyTimes(state.DriveSet(), a, state.Sense(), 2);
  uint8_t reply[kInquiryLength] = {};
  uint32_t received = 0;
  StatusCode status = LibraryInquiry(state, a, state.Sense(), reply, received);
  if (status != 0) {
    StatusST.SetText("Initial Inquiry Failed");
  } else {
    // The revision is shown even when the device then turns out not to be a library.
    ShowRevision(ReplyRevision(reply, received));
    // `received == 0` means no type byte came back, so it counts as not a library rather than
    // reading the zeroed reply.
    if (received == 0 || reply[0] != kChangerDeviceType) status = app::kNotALibrary;
  }
  Opened(state, status, CurrentFWST.Text(), StartButton);
}

void TLoadLibFWForm::Run(app::RunScope& run) { FWDownload(*this).Execute(run); }

// ---- the run ------------------------------------------------------------------------

void FWDownload::Execute(app::RunScope& run) {
  // The range is fixed whatever the file size; Transfer clamps its position to this end.
  form_.ProgressBar.SetRange(0, kLibProgressBlocks);
  form_.ProgressBar.SetPosition(0);
  form_.LoadCycleST.SetText(kNoCycle);
  StatusCode result = Download(run);
  // A RELEASE is sent only when Reserve actually reserved, and only after success or an abort. A
  // failed release replaces the result, so FinalInquiry is skipped and the release status is
  // posted.
  if ((result == 0 || result == app::kTestAborted) && reserved_) {
    const device::DeviceAddress a = run.Address();
    const StatusCode released =
        run.State().ChangerSet().Release(a.hostAdapter, a.target, a.lun, run.Sense());
    if (released != 0) {
      form_.Status("Release Failed");
      result = released;
    }
  }
  if (result == 0) result = FinalInquiry(run);
  if (result != 0) form_.Post(run, result);
}

StatusCode FWDownload::Download(app::RunScope& run) {
  uint32_t size = kTransferBufferBytes;
  StatusCode status = run.AllocateBuffer(size);
  if (status != 0) {
    form_.Status("Alloc Buff Failed");
    return status;
  }
  // The reservation comes before the file choice, so cancelling the choice returns kTestAborted
  // with the library reserved, and Execute then releases it.
  if ((status = Reserve(run)) != 0) return status;
  // The library's image leaves the firmware folder as it is.
  const std::optional<std::string> chosen = form_.ChooseImage(run.State(), kLibFilter, false);
  if (!chosen) return app::kTestAborted;
  if (form_.Aborted()) return app::kTestAborted;
  form_.AbortButton.SetEnabled(false);
  // An empty file or one that does not open is no image: nothing is sent.
  const std::optional<FileStamp> stamp = StampOf(*chosen);
  if (!stamp || stamp->size == 0) {
    form_.Status("Open File Failed");
    return app::kErrorOpeningFile;
  }
  // Both cycles send the same file against the same stamp, so a file changed between cycles is
  // refused in the second one. The loop stops at the first nonzero status.
  const int cycles = form_.SingleBankCB.Checked() ? 1 : 2;
  form_.SetResult("cycles", cycles);
  for (int c = 1; c <= cycles && status == 0; ++c) {
    form_.LoadCycleST.SetText(std::to_string(c));
    status = Cycle(run, *chosen, *stamp);
  }
  return status;
}

// A library that does not know RESERVE (ILLEGAL REQUEST) is downloaded
// without a reservation.
StatusCode FWDownload::Reserve(app::RunScope& run) {
  const device::DeviceAddress a = run.Address();
  const StatusCode status =
      run.State().DriveSet().Reserve(a.hostAdapter, a.target, a.lun, 0, run.Sense());
  if (status == 0) {
    reserved_ = true;
    return 0;
  }
  // ILLEGAL REQUEST lets the download go on with `reserved_` still false, so Execute sends no
  // RELEASE.
  if (device::CheckedWith(status, run.Sense(), device::kIllegalRequest)) return 0;
  form_.Status("Reserve Failed");
  return status;
}

StatusCode FWDownload::Cycle(app::RunScope& run, const std::string& path,
                             const FileStamp& stamp) {
  form_.AbortButton.SetEnabled(false);
  // Transfer returns 0 only when a write ended in a selection time-out.
  if (const StatusCode status = Transfer(run, path, stamp)) return status;
  form_.ProgressBar.SetPosition(kLibProgressBlocks);
  form_.Status("Update in Progress");
  for (int s = 0; s < kUpdateSeconds; ++s)
    if (!form_.Sleep(1000)) return app::kTestAborted;
  return WaitForRestart(run);
}

// The blocks of the file, 250 read at a time, until the library stops
// answering (selection time-out): it has taken the image. Past the file's
// last block a few zero blocks may follow; a library that answers even those
// never took the image.
StatusCode FWDownload::Transfer(app::RunScope& run, const std::string& path,
                                const FileStamp& stamp) {
  const device::DeviceAddress a = run.Address();
  auto* chunk = static_cast<uint8_t*>(run.Buffer());
  // Rounds up: a 352,170-byte file is exactly 1365 blocks of 258, and 352,171 bytes makes 1366.
  // With the margin, the limit is then 1373 or 1374.
  const uint64_t fileBlocks = (stamp.size + kLibBlockBytes - 1) / kLibBlockBytes;
  const uint64_t limit = fileBlocks + kLibBlockMargin;
  uint8_t block[kLibBlockBytes];
  for (uint32_t j = 0;;) {
    // With 1365 file blocks, writes 0 to 1372 go out; if the library still answers all of them, j
    // reaches 1373 and the run fails.
    if (j >= limit) {
      form_.Status("Library Did Not Restart");
      return app::kUnexpectedLibraryResponse;
    }
    form_.ProgressBar.SetPosition(static_cast<int>(std::min<uint32_t>(j, kLibProgressBlocks)));
    // A new chunk is read each time j is a multiple of 250, at byte j × 258 (j = 250 reads from
    // byte 64,500), and the stamp is checked again. Bytes past the end of the file come back as
    // zeros, which fill the margin blocks.
    if (j % kLibChunkBlocks == 0 &&
        !ReadImageBlock(path, stamp, uint64_t{j} * kLibBlockBytes, chunk,
                        kLibChunkBlocks * kLibBlockBytes)) {
      form_.Status("Open File Failed");
      return app::kErrorOpeningFile;
    }
    form_.Status("Writing Offset %u to drive buffer", j);
    std::copy_n(chunk + (j % kLibChunkBlocks) * kLibBlockBytes, kLibBlockBytes, block);
    // j is raised before the write, so it equals the number of blocks sent and the write offset is
    // (j − 1) × 258.
    ++j;
    const StatusCode status = run.State().DriveSet().WriteBuffer(
        a.hostAdapter, a.target, a.lun, 7, 0, (j - 1) * kLibBlockBytes, kLibBlockBytes, block,
        run.Sense());
    // The recorded block count includes the block whose write timed out.
    if (status == device::kSelectionTimeout) {
      form_.SetResult("blocks", j);
      return 0;
    }
    if (status != 0) {
      form_.Status("Write Buffer Failed");
      return status;
    }
    // The Sleep result is ignored here, so an abort does not stop the transfer.
    if (j > kPacedFromBlock) form_.Sleep(kPaceMs);
  }
}

// Up to 36 attempts: ready when two TEST UNIT READY a second apart succeed;
// otherwise 10 s to the next attempt. Abort ends the attempts.
StatusCode FWDownload::WaitForRestart(app::RunScope& run) {
  commands::DriveCommandSet& drive = run.State().DriveSet();
  const device::DeviceAddress a = run.Address();
  form_.AbortButton.SetEnabled(true);
  form_.Status("Wait for Library Restart");
  StatusCode status = 0;
  for (int attempt = 0; attempt < kRestartAttempts; ++attempt) {
    status = drive.TestUnitReady(a.hostAdapter, a.target, a.lun, run.Sense());
    // Ready needs two good TEST UNIT READY a second apart; a single good one followed by a failure
    // falls through to the 10 s wait.
    if (status == 0) {
      form_.Sleep(1000);
      status = drive.TestUnitReady(a.hostAdapter, a.target, a.lun, run.Sense());
      if (status == 0) {
        form_.Sleep(1000);
        return 0;
      }
    }
    form_.Sleep(5000);
    form_.Sleep(5000);
    // Abort is checked only after the full 10 s wait.
    if (form_.Aborted()) {
      status = app::kTestAborted;
      break;
    }
  }
  // Reached after all attempts fail or after an abort; status then holds the last TEST UNIT READY
  // status or kTestAborted.
  form_.Status("Library Not Ready");
  return status;
}

StatusCode FWDownload::FinalInquiry(app::RunScope& run) {
  const device::DeviceAddress a = run.Address();
  form_.Sleep(250);
  // The TEST UNIT READY result is ignored; only the inquiry that follows decides the outcome.
  run.State().DriveSet().TestUnitReady(a.hostAdapter, a.target, a.lun, run.Sense());
  form_.Sleep(250);
  // Shown before the inquiry; a failed inquiry replaces it with its own message.
  form_.Status("Download Complete");
  uint8_t reply[kInquiryLength] = {};
  uint32_t received = 0;
  const StatusCode status = LibraryInquiry(run.State(), a, run.Sense(), reply, received);
  if (status != 0) {
    form_.Status("Rev Inquiry Failed");
    return status;
  }
  const std::string revision = ReplyRevision(reply, received);
  form_.ShowRevision(revision);
  // The result keeps the printable form, while the label gets the revision exactly as
  // ReplyRevision returned it.
  form_.SetResult("revision", platform::PrintableText(revision));
  return 0;
}

}  // namespace firmware

/*
 * Builds the four shared rows of a download dialog and the helpers that the runs call on them.
 * ChooseImage fills the selected and status rows, ShowRevision and Opened fill the current row,
 * and the constructor, ResetProgress and InstallWait set the bar. Both waits take their sleep and
 * drive calls as functions, and a sleep that returns false ends them at once.
 */
#include "firmware/DownloadControls.h"

#include "firmware/ImageFile.h"
#include "platform/BigEndian.h"
#include "platform/WorkdirFile.h"

namespace firmware {
namespace {

ui::Control& Row(ui::Form& form, const char* caption, const char* name, const char* text,
                 int row) {
  return app::AddLabelled(form, caption, ui::ControlKind::StaticText, name, text, row, 0, 200, 3);
}

}  // namespace

DownloadControls::DownloadControls(ui::Form& form, const char* currentCaption, int row)
    : CurrentFWST(Row(form, currentCaption, "CurrentFWST", "Unknown", row)),
      SelectedFWST(Row(form, "Firmware Selected:", "SelectedFWST", "None", row + 1)),
      StatusST(Row(form, "Status:", "StatusST", "Download not started", row + 2)),
      ProgressBar(form.Add(ui::ControlKind::ProgressBar, "ProgressBar", "",
                           {.row = row + 3, .colSpan = 4, .width = 300})) {
  ProgressBar.SetRange(0, 100);
  ProgressBar.SetPosition(0);
}

void DownloadControls::ShowRevision(const std::string& revision) const {
  CurrentFWST.SetText(platform::PrintableText(revision));
}

std::string ReplyRevision(const uint8_t* reply, uint32_t received) {
  const platform::ByteReader bytes(reply, received);
  std::string revision;
  // Stops at the first index the reply lacks: with received 34 only bytes 32 and 33 are taken, and
  // with 32 or less the text is empty.
  for (size_t i = 32; i < 36 && bytes.has(i); ++i) revision += static_cast<char>(bytes.u8(i));
  return revision;
}

void DownloadControls::Opened(app::AppState& state, device::StatusCode status,
                              const std::string& revision, ui::Control& start) const {
  // On failure ShowRevision is skipped, so the current row keeps its earlier text.
  if (status != 0) {
    state.ReportStatus(status);
    start.SetEnabled(false);
    return;
  }
  ShowRevision(revision);
}

std::optional<std::string> DownloadControls::ChooseImage(app::AppState& state, const char* filter,
                                                         bool rememberFolder) const {
  ui::FileRequest request;
  request.filter = filter;
  request.initialDir = state.FolderPath(app::Folder::Firmware);
  std::optional<std::string> chosen = state.Application().ChooseOpenFile(request);
  if (!chosen) {
    StatusST.SetText("Download Aborted");
    return std::nullopt;
  }
  // The folder without its last '/', as the folder settings are kept.
  if (const std::string folder = FolderOf(*chosen); rememberFolder && folder.size() > 1)
    state.SetFolderPath(app::Folder::Firmware, folder.substr(0, folder.size() - 1));
  // The folder step saves "/fw" for "/fw/a.001" and saves nothing for a file in "/" or a bare
  // name; the row then shows "a".
  SelectedFWST.SetText(platform::PrintableText(ShownName(*chosen)));
  StatusST.SetText("Firmware Selected");
  return chosen;
}

void DownloadControls::ResetProgress() const {
  // Needed again because InstallWait and SendBlocks change the range.
  ProgressBar.SetRange(0, 100);
  ProgressBar.SetPosition(0);
}

bool InstallWait(ui::Control& progress, int barMax, int seconds,
                 const std::function<bool(uint64_t)>& sleep) {
  progress.SetRange(0, barMax);
  for (int j = 0; j < seconds; ++j) {
    // The position is set before each one-second sleep, so the last one shown is seconds-1;
    // seconds 0 returns true without waiting.
    progress.SetPosition(j);
    if (!sleep(1000)) return false;
  }
  return true;
}

app::PollResult WaitForDrive(int attempts, const std::function<bool(uint64_t)>& sleep,
                             const std::function<device::StatusCode()>& testUnitReady,
                             const std::function<bool(device::StatusCode)>& notReadyCounts,
                             device::StatusCode& last) {
  // Every attempt writes `last`, so after the poll it holds the final status; notReadyCounts is
  // asked only for a nonzero one.
  return app::PollReady(attempts, 1000, true, sleep, [&] {
    last = testUnitReady();
    return last == 0 || notReadyCounts(last);
  });
}

}  // namespace firmware

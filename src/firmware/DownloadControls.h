#pragma once
// What the three firmware download dialogs share: the rows that show the
// current and the selected firmware, the status and the progress bar; the
// choice of the image file; the fixed wait while a drive installs its new
// code and the wait for it to answer again.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/AppState.h"
#include "app/DialogKit.h"
#include "ui/Control.h"
#include "ui/Form.h"

namespace firmware {

// The first four rows of a download dialog, from `row` on.
struct DownloadControls {
  DownloadControls(ui::Form& form, const char* currentCaption, int row);

  ui::Control& CurrentFWST;
  ui::Control& SelectedFWST;
  ui::Control& StatusST;
  ui::Control& ProgressBar;

  // The product revision of an inquiry (bytes 32 to 35) shown as current.
  void ShowRevision(const std::string& revision) const;
  // The end of a dialog's opening inquiry: the revision shown, or the
  // failure reported and Start disabled.
  void Opened(app::AppState& state, device::StatusCode status, const std::string& revision,
              ui::Control& start) const;
  // The run's choice of the image file in the firmware folder: "Firmware
  // Selected" and its name shown, its folder remembered as the firmware
  // folder when `rememberFolder`; nullopt and "Download Aborted" when the
  // operator cancels.
  std::optional<std::string> ChooseImage(app::AppState& state, const char* filter,
                                         bool rememberFolder) const;
  // The bar at 0 of 0 to 100.
  void ResetProgress() const;
};

// Bytes 32 to 35 of a standard inquiry reply, as far as `received` goes.
std::string ReplyRevision(const uint8_t* reply, uint32_t received);

// The installing wait: the progress bar's maximum becomes `barMax`, and for
// each second j of `seconds` the position is j. False when the run was
// stopped meanwhile.
bool InstallWait(ui::Control& progress, int barMax, int seconds,
                 const std::function<bool(uint64_t)>& sleep);

// Asks a restarted drive up to `attempts` times, a second apart (the wait
// first): ready when TEST UNIT READY succeeds or `notReadyCounts` accepts the
// sense of its failure. The status of the last TEST UNIT READY goes into
// `last`.
app::PollResult WaitForDrive(int attempts, const std::function<bool(uint64_t)>& sleep,
                             const std::function<device::StatusCode()>& testUnitReady,
                             const std::function<bool(device::StatusCode)>& notReadyCounts,
                             device::StatusCode& last);

}  // namespace firmware

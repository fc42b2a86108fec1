#pragma once
// Firmware download to a VXO drive: the image is a set of numbered files of
// 32,768 bytes ("<base>.001" to "<base>.N", 10 to 109 files), written into
// the drive's buffer with WRITE BUFFER mode 4, committed with mode 5; then
// the drive installs it, restarts and shows its new revision.

#include <cstdint>
#include <string>
#include <vector>

#include "app/DialogKit.h"
#include "device/Types.h"
#include "firmware/DownloadControls.h"
#include "firmware/ImageFile.h"

namespace firmware {

using device::StatusCode;

inline constexpr uint32_t kVxoBlockBytes = 32768;
inline constexpr char kVxoFilter[] = "VXO FW Files(*.001;*.001)|*.001;*.001";

class TDownloadFirmwareForm;

// One download run: the steps from the inquiry to the new revision; any
// failure ends it with its status text and is posted.
class FirmwareDownload : public app::DialogRun<TDownloadFirmwareForm> {
 public:
  using DialogRun::DialogRun;
  void Execute(app::RunScope& run);

 private:
  StatusCode Download(app::RunScope& run);
  // Counts the set and checks every file of it; the stamps, or a failure.
  StatusCode CheckSet(const std::string& base, std::vector<FileStamp>& stamps);
  StatusCode SendBlocks(app::RunScope& run, const std::string& base,
                        const std::vector<FileStamp>& stamps);
  // From the commit to the new revision; Abort is no longer heard.
  StatusCode CommitAndRestart(app::RunScope& run, int files);
  StatusCode Release(app::RunScope& run);

  bool reserved_ = false;
};

class TDownloadFirmwareForm : public app::AddressedDialog, public DownloadControls {
 public:
  explicit TDownloadFirmwareForm(app::AppState& state);
  ~TDownloadFirmwareForm() override;

  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ExitButton;

 protected:
  void FormShow() override;
  void Run(app::RunScope& run) override;

 private:
  friend class FirmwareDownload;
};

}  // namespace firmware

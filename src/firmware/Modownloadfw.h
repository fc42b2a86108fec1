#pragma once
// Firmware download to an MO drive: CHANGE DEFINITION switches the drive to
// its download definition, the image file goes into the drive's buffer in
// blocks of 16 KiB (WRITE BUFFER mode 2), 80 zero bytes follow it, and mode
// 5 with buffer id 1Ch commits it; then the drive restarts.

#include <cstdint>
#include <string>

#include "app/DialogKit.h"
#include "device/Types.h"
#include "firmware/DownloadControls.h"
#include "firmware/ImageFile.h"

namespace firmware {

using device::StatusCode;

inline constexpr uint32_t kMoBlockBytes = 16384;
inline constexpr uint32_t kMoPadBytes = 80;
inline constexpr uint8_t kMoCommitBufferId = 0x1C;
inline constexpr char kMoFilter[] = "MO FW Files(*.dix;*.DIX)|*.dix;*.DIX";

class TMODownloadFWForm;

class MOFWDownload : public app::DialogRun<TMODownloadFWForm> {
 public:
  using DialogRun::DialogRun;
  void Execute(app::RunScope& run);

 private:
  StatusCode Download(app::RunScope& run);
  StatusCode EnterDownload(app::RunScope& run);
  // The image's blocks, then the pad; `blocks` becomes the block counter.
  StatusCode SendImage(app::RunScope& run, const std::string& path, const FileStamp& stamp,
                       uint32_t& blocks);
  StatusCode CommitAndRestart(app::RunScope& run, uint32_t blocks);

  bool reserved_ = false;
};

class TMODownloadFWForm : public app::WorkerDialog, public DownloadControls {
 public:
  explicit TMODownloadFWForm(app::AppState& state);
  ~TMODownloadFWForm() override;

  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ExitButton;

 protected:
  void FormShow() override;
  void Run(app::RunScope& run) override;

 private:
  friend class MOFWDownload;
};

}  // namespace firmware

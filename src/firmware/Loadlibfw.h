#pragma once
// Firmware download to an H-series library: the image file goes to the
// library in blocks of 258 bytes with WRITE BUFFER mode 7 until the library
// stops answering (it has the whole image and restarts); then the run waits
// for the restart. By default the whole transfer runs twice, once for each
// of the library's two firmware banks.

#include <cstdint>
#include <string>

#include "app/DialogKit.h"
#include "device/Types.h"
#include "firmware/DownloadControls.h"
#include "firmware/ImageFile.h"

namespace firmware {

using device::StatusCode;

inline constexpr uint32_t kLibBlockBytes = 258;
inline constexpr uint32_t kLibChunkBlocks = 250;
// The progress bar's end: the block count of a usual image.
inline constexpr int kLibProgressBlocks = 1365;
// Blocks sent past the end of the file (as zeros) before a library that
// still answers is given up.
inline constexpr uint32_t kLibBlockMargin = 8;
inline constexpr char kLibFilter[] =
    "Library FW Files(*.mcf;*.dcf;*.vcf)|*.mcf;*.dcf;*.vcf";

class TLoadLibFWForm;

class FWDownload : public app::DialogRun<TLoadLibFWForm> {
 public:
  using DialogRun::DialogRun;
  void Execute(app::RunScope& run);

 private:
  StatusCode Download(app::RunScope& run);
  StatusCode Reserve(app::RunScope& run);
  // One cycle: the transfer, the update wait and the restart wait.
  StatusCode Cycle(app::RunScope& run, const std::string& path, const FileStamp& stamp);
  StatusCode Transfer(app::RunScope& run, const std::string& path, const FileStamp& stamp);
  StatusCode WaitForRestart(app::RunScope& run);
  StatusCode FinalInquiry(app::RunScope& run);

  bool reserved_ = false;
};

class TLoadLibFWForm : public app::WorkerDialog, public DownloadControls {
 public:
  explicit TLoadLibFWForm(app::AppState& state);
  ~TLoadLibFWForm() override;

  ui::Control& LoadCycleST;
  ui::Control& SingleBankCB;
  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ExitButton;

 protected:
  void FormShow() override;
  void Run(app::RunScope& run) override;

 private:
  friend class FWDownload;
};

}  // namespace firmware

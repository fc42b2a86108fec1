#pragma once
// The VXO drive's text log pages (39h, 35h, 36h, 38h and 3Ah) saved into one
// file each in the Logs folder, named after the page and the drive's unit
// serial number, and the report dialog that saves the five of them.

#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "app/DialogKit.h"
#include "device/Types.h"
#include "ui/Control.h"

namespace reports {

using device::StatusCode;

// The pages of the report, in the order they are saved.
inline constexpr uint8_t kReportPages[] = {0x39, 0x35, 0x36, 0x38, 0x3A};

// Bytes of the transfer buffer and the allocation length asked of the drive.
inline constexpr uint32_t kLogPageBufferSize = 65536;
inline constexpr uint32_t kLogPageAllocation = kLogPageBufferSize - 2;

// The most one page file may receive: 16 MiB, 256 whole chunks, where the
// longest page of a drive (39h) takes about 200 KB. The chunk count in a
// reply is the drive's word (up to 65,535 chunks, 4 GB); a dump that would
// pass this bound stops before writing the chunk that passes it and fails
// with 0x8004.
inline constexpr uint64_t kLogPageFileCap = uint64_t{16} << 20;

// "<Logs folder>/Pg39_<serial>.log": the page code in two lower-case hex
// digits; a folder separator in the serial becomes '_', so the name stays in
// the Logs folder whatever the drive answers.
std::string LogPageFileName(const std::string& logsFolder, uint8_t page,
                            const std::string& serial);

// Saves log page `page` of the drive at `address` into its file (rebuilt on
// every save): the creation line, the "***  LOG SENSE PAGE 39  ***" header,
// then the page's text chunk after chunk as the drive returns it. A page the
// drive does not have (ILLEGAL REQUEST) leaves the header only and is no
// failure. The run log points at the page file while it is written and back
// at the end. Bytes the drive did not return count as zero. 0 on success;
// 0x8004 when the page would pass kLogPageFileCap; 0x8000 when the page file
// cannot be written, with the file and the reason in `failure` (when given).
StatusCode DumpLogPage(app::AppState& state, const device::DeviceAddress& address, uint8_t page,
                       uint8_t* sense, std::string* failure = nullptr);

class TDriveLogSnsForm;

// The report run: the five pages in order, stopping at the first failure;
// Abort ends it after the page being saved.
class GetDriveLogSns : public app::DialogRun<TDriveLogSnsForm> {
 public:
  using DialogRun::DialogRun;
  void Execute(app::RunScope& run);
};

class TDriveLogSnsForm : public app::AddressedDialog {
 public:
  explicit TDriveLogSnsForm(app::AppState& state);
  ~TDriveLogSnsForm() override;

  ui::Control& StatusST;
  ui::Control& StartButton;
  ui::Control& AbortButton;
  ui::Control& ExitButton;

 protected:
  void FormShow() override;
  void Run(app::RunScope& run) override;

 private:
  friend class GetDriveLogSns;
};

}  // namespace reports

/*
 * A dialog that lists the optical drives and switches the caching of all of them on or off through
 * the caching mode page. FormShow scans into drives_ and shows each drive's current write-cache
 * state. SetCache uses that table: for each listed drive it reads the page, rewrites byte 6,
 * writes it back with MODE SELECT and reports the result in the drive's row.
 */
#include "utilities/Setcache.h"

#include <algorithm>

#include "app/DialogKit.h"
#include "device/Status.h"

namespace utilities {
namespace {

constexpr uint8_t kCachingPage = 0x08;
constexpr uint8_t kCachePageLength = 16;  // header and page, no block descriptors
constexpr uint64_t kSettingWaitMs = 200;
// Byte 6 of the mode data (page byte 2).
constexpr uint8_t kMultiplicationFactor = 0x02;
constexpr uint8_t kWriteCacheEnable = 0x04;
constexpr uint8_t kReadCacheDisable = 0x01;

const char* CacheText(bool on) { return on ? "  Enabled" : "  Disabled"; }

}  // namespace

TSetCacheForm::TSetCacheForm(app::AppState& state)
    : ui::Form(state.Application(), "TSetCacheForm", "Enable/Disable Drive Cache"),
      StatGrid(AddDriveGrid(
          *this, {{{"SerialLabel", "DRIVE SN:"}, {"TypeLabel", "TYPE:"}, {"CacheLabel", "CACHE:"}}},
          110)),
      StatusST(app::AddLabelled(*this, "Status:", ui::ControlKind::StaticText, "StatusST", "Idle",
                                2, 0, 300, 3)),
      SetButton(Add(ui::ControlKind::Button, "SetButton", "Enable", {.row = 3, .col = 1})),
      ClearButton(Add(ui::ControlKind::Button, "ClearButton", "Disable", {.row = 3, .col = 2})),
      ExitButton(Add(ui::ControlKind::Button, "ExitButton", "Exit", {.row = 3, .col = 3})),
      state_(state) {
  SetButton.OnClick = [this] { SetButtonClick(); };
  ClearButton.OnClick = [this] { ClearButtonClick(); };
  ExitButton.OnClick = [this] { ExitButtonClick(); };
}

void TSetCacheForm::ExitButtonClick() {
  closable_ = true;
  Close();
}

void TSetCacheForm::FormShow() {
  StatusST.SetText("Performing Setup");
  ClearGrid(StatGrid);
  // Scans six adapters when their count is unknown, and cuts product text to seven characters.
  drives_ = ScanOpticalDrives(state_, StatGrid, StatusST, {.adaptersWhenUnknown = 6,
                                                            .productChars = 7},
                              [this](int row, const DriveRow& d) {
                                // Reads each drive's page as it is found and shows the
                                // write-cache-enable bit of byte 6. A failed read leaves
                                // ReadCachePage's error text instead.
                                uint8_t page[kCachePageLength];
                                if (ReadCachePage(row, d, page))
                                  StatGrid.SetCell(2, row, CacheText(page[6] & kWriteCacheEnable));
                              });
  StatusST.SetText("Click Buttons to Enable or Disable Cache");
  // Selects the last grid row, which always stays empty.
  StatGrid.SetSelection(0, kGridRows - 1);
}

bool TSetCacheForm::ReadCachePage(int row, const DriveRow& d, uint8_t* page) {
  // Zeroed first, so bytes the reply does not fill read as zero.
  std::fill(page, page + kCachePageLength, uint8_t{0});
  const device::StatusCode s = state_.DriveSet().ModeSense(
      d.hostAdapter, d.target, 0, true, 0, kCachingPage, kCachePageLength, page, state_.Sense());
  if (s == 0) return true;
  // The cache column shows the sense as "Error kk,aaqq", and callers skip this drive.
  StatGrid.SetCell(2, row, SenseText("Error ", state_.Sense()));
  return false;
}

void TSetCacheForm::SetCache(bool on) {
  // The grid turns aqua while drives are changed and returns to cream at the end.
  StatGrid.SetBackColor(ui::kAqua);
  StatusST.SetText(on ? "Enabling Caching on all drives" : "Disabling Caching on all drives");
  state_.Clock().sleepMs(kSettingWaitMs);
  const uint8_t lun = state_.SelectedDevice().lun;
  for (int row = 0; row < kMaxDrives; ++row) {
    const DriveRow& d = drives_[static_cast<size_t>(row)];
    if (d.type == kNoDrive) continue;
    uint8_t page[kCachePageLength];
    if (!ReadCachePage(row, d, page)) continue;
    // The header bytes from MODE SENSE, starting with the mode data length, are zeroed before the
    // data is sent back.
    page[0] = page[1] = page[2] = 0;
    page[4] &= 0x7F;  // the parameters-savable flag is reserved in MODE SELECT
    // Only the multiplication factor bit survives, and the rest of byte 6 is rebuilt. For example,
    // byte 6 = 0x06 with on false gives (0x06 & 0x02) | 0x01 = 0x03: write cache off, read cache
    // disabled. With on true the result is 0x06.
    page[6] = static_cast<uint8_t>((page[6] & kMultiplicationFactor) |
                                   (on ? kWriteCacheEnable : kReadCacheDisable));
    const device::StatusCode s = state_.DriveSet().ModeSelect(
        d.hostAdapter, d.target, lun, true, false, kCachePageLength, page, state_.Sense());
    StatGrid.SetCell(2, row, s == 0 ? std::string(CacheText(on)) : SenseText("Fail ", state_.Sense()));
  }
  StatusST.SetText("Cache setting Complete");
  StatGrid.SetBackColor(ui::kCream);
}

}  // namespace utilities

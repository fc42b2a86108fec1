#pragma once
// The optical drives of every host adapter, as the cache and the transfer
// rate dialogs find them: up to twelve, by host adapter then target id, each
// with its serial number (VXO drives) and product identification in the
// first two columns of the dialog's grid.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/AppState.h"
#include "device/Types.h"
#include "ui/Control.h"
#include "ui/Form.h"

namespace utilities {

using device::StatusCode;

inline constexpr int kMaxDrives = 12;
// The grid has one row more than the table: the last one stays empty.
inline constexpr int kGridRows = kMaxDrives + 1;
inline constexpr uint8_t kNoDrive = 0xFF;
inline constexpr uint8_t kVxoDrive = 1;
inline constexpr uint8_t kOtherDrive = 0;
// Inquiry byte 7 of a VXO drive.
inline constexpr uint8_t kVxoFlags = 0x32;

struct DriveRow {
  uint8_t hostAdapter = 0;
  uint8_t target = 0;
  uint8_t type = kNoDrive;  // kVxoDrive, kOtherDrive or kNoDrive
};
using DriveTable = std::array<DriveRow, kMaxDrives>;

struct ScanSetup {
  uint8_t adaptersWhenUnknown;  // host adapters scanned without an inquiry
  size_t productChars;          // product identification characters shown
};

// A heading label above a column of the grid.
struct Heading {
  const char* name;  // "SerialLabel"
  const char* text;  // "DRIVE SN:"
};

// "DRIVE:" and the three headings in row 0 of the form, and below them the
// grid "StatGrid": 3 columns of colWidth pixels, 13 rows, no fixed rows,
// cream.
ui::Control& AddDriveGrid(ui::Form& form, const std::array<Heading, 3>& headings, int colWidth);

// Sets every cell of the grid to two spaces.
void ClearGrid(ui::Control& grid);

// The scan: "Checking Host Adapter %d" in `status` for each host adapter,
// 100 ms of waiting, then INQUIRY of target ids 0 to 15 with the selected
// device's LUN. Every optical memory device takes the next row (two TEST
// UNIT READY first): column 0 its unit serial number ("  Error" when it
// cannot be read) or "     N/A" for a drive that is not a VXO drive, column
// 1 its product identification cut to setup.productChars (trailing bytes of
// 20h or below removed). `found` is called for each row once it is shown.
DriveTable ScanOpticalDrives(app::AppState& state, ui::Control& grid, ui::Control& status,
                             const ScanSetup& setup,
                             const std::function<void(int row, const DriveRow&)>& found = {});

// prefix + "%02x,%02x%02x" with the sense key, ASC and ASCQ of the sense
// data ("Error 05,2400").
std::string SenseText(const char* prefix, const uint8_t* sense);

}  // namespace utilities

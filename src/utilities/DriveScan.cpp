/*
 * Builds the drive grid shared by the cache and transfer-rate dialogs, then fills it by probing
 * every target id of every host adapter with INQUIRY. Each optical memory device found takes the
 * next row of both a fixed table and the grid. The caller's callback adds its own columns once the
 * first two are shown. The scan stops at kMaxDrives rows.
 */
#include "utilities/DriveScan.h"

#include <cstdio>

#include "app/DialogKit.h"
#include "commands/CommandHelpers.h"
#include "device/Sense.h"
#include "device/Status.h"

namespace utilities {
namespace {

constexpr uint64_t kAdapterWaitMs = 100;
constexpr uint8_t kTargets = 16;
constexpr uint8_t kInquiryLength = 56;
constexpr uint8_t kOpticalMemoryDevice = 7;

// The product identification (inquiry bytes 16 on) cut to `chars`, without
// the trailing bytes of 20h or below.
std::string ProductText(const uint8_t* inquiry, size_t chars) {
  std::string text(reinterpret_cast<const char*>(inquiry + 16), chars);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
  return text;
}

}  // namespace

ui::Control& AddDriveGrid(ui::Form& form, const std::array<Heading, 3>& headings, int colWidth) {
  form.Add(ui::ControlKind::Label, "DriveLabel", "DRIVE:", {.row = 0});
  for (int c = 0; c < 3; ++c)
    form.Add(ui::ControlKind::Label, headings[static_cast<size_t>(c)].name,
             headings[static_cast<size_t>(c)].text, {.row = 0, .col = c + 1, .width = colWidth});
  ui::Control& grid = form.Add(ui::ControlKind::Grid, "StatGrid", "",
                               {.row = 1, .col = 1, .colSpan = 3, .width = 3 * colWidth + 8,
                                .height = 330});
  grid.SetColCount(3);
  grid.SetRowCount(kGridRows);
  // With no fixed rows, grid row 0 holds the first drive, matching table index 0.
  grid.SetFixed(0, 0);
  grid.SetDefaultColWidth(colWidth);
  grid.SetBackColor(ui::kCream);
  return grid;
}

void ClearGrid(ui::Control& grid) {
  // Uses the grid's current counts, so it clears whatever size the grid has.
  for (int r = 0; r < grid.RowCount(); ++r)
    for (int c = 0; c < grid.ColCount(); ++c) grid.SetCell(c, r, "  ");
}

std::string SenseText(const char* prefix, const uint8_t* sense) {
  const device::Sense s = device::ReadSense(sense);
  char text[48];
  // Each field takes at least two hex digits: prefix "Fail ", key 2, ASC 4, ASCQ 1 gives "Fail
  // 02,0401". A long prefix is cut to fit the 48-byte buffer.
  std::snprintf(text, sizeof text, "%s%02x,%02x%02x", prefix, s.key, s.asc, s.ascq);
  return text;
}

DriveTable ScanOpticalDrives(app::AppState& state, ui::Control& grid, ui::Control& status,
                             const ScanSetup& setup,
                             const std::function<void(int row, const DriveRow&)>& found) {
  DriveTable table{};
  commands::DriveCommandSet& drive = state.DriveSet();
  const device::DeviceAddress selected = state.SelectedDevice();
  // When the selected device's adapter inquiry fails, the caller's fallback count is used; a
  // reported count of 0 scans nothing.
  uint8_t adapters = setup.adaptersWhenUnknown;
  device::HostAdapterInfo info;
  if (drive.Executor().HostAdapterInquiry(selected.hostAdapter, info) == 0)
    adapters = info.adapterCount;
  uint8_t* sense = state.Sense();
  int row = 0;
  // Both loops also stop once row reaches kMaxDrives, so at most 12 drives are recorded.
  for (unsigned h = 0; h < adapters && row < kMaxDrives; ++h) {
    char text[40];
    std::snprintf(text, sizeof text, "Checking Host Adapter %u", h);
    status.SetText(text);
    state.Clock().sleepMs(kAdapterWaitMs);
    for (uint8_t t = 0; t < kTargets && row < kMaxDrives; ++t) {
      const device::DeviceAddress a{static_cast<uint8_t>(h), t, selected.lun};
      uint8_t inquiry[kInquiryLength] = {};
      const device::StatusCode s = device::ShortReplyIsGood(
          drive.Inquiry(a.hostAdapter, t, a.lun, false, 0, kInquiryLength, inquiry, sense));
      // A failed INQUIRY, or a peripheral device type (low five bits of byte 0) other than optical
      // memory, skips the target without using a row.
      if (s != 0 || (inquiry[0] & 0x1F) != kOpticalMemoryDevice) continue;
      DriveRow& r = table[static_cast<size_t>(row)];
      r.hostAdapter = a.hostAdapter;
      r.target = t;
      app::TestUnitReadyTimes(drive, a, sense);
      if (inquiry[7] == kVxoFlags) {
        r.type = kVxoDrive;
        commands::UnitSerialRecord serial;
        const bool read = commands::GetUnitSerialNumber(drive, a.hostAdapter, t, a.lun, serial,
                                                        sense) == 0;
        // A failed serial read still keeps the row and its type; only the cell shows the error.
        grid.SetCell(0, row, read ? std::string(serial.serial) : std::string("  Error"));
      } else {
        r.type = kOtherDrive;
        grid.SetCell(0, row, "     N/A");
      }
      grid.SetCell(1, row, ProductText(inquiry, setup.productChars));
      // found runs before row advances, so it gets this row's index and its just-filled entry.
      if (found) found(row, r);
      ++row;
    }
  }
  // Rows never reached keep DriveRow's default type, kNoDrive.
  return table;
}

}  // namespace utilities

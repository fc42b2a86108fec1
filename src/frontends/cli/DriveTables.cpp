/*
 * Lists the drives a cache or transfer-rate dialog found, both as a text table and as
 * results.drives. ReadDriveTable picks the column set by the dialog's type and passes its drive
 * table and status grid to Present. Present walks every drive slot, skips empty ones, and takes
 * each row's three cells from the grid row with the same index; the headings come from the
 * dialog's own labels.
 */
#include "frontends/cli/DriveTables.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frontends/cli/FormSnapshot.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"
#include "utilities/Setcache.h"
#include "utilities/Xfrrate.h"

namespace cli {
namespace {

struct Column {
  const char* label;  // the heading label of the dialog
  const char* key;    // its member in results.drives
};

void Present(Runner& r, const utilities::DriveTable& drives, const ui::Control& grid,
             const ui::Form& form, const Column (&columns)[3]) {
  // The heading row: two fixed headings, then the text of each column's label control on the form.
  std::vector<std::vector<std::string>> rows = {{"Drive", "Address"}};
  for (const Column& c : columns) rows[0].push_back(form.Get(c.label).Text());
  nlohmann::json list = nlohmann::json::array();
  for (int row = 0; row < utilities::kMaxDrives; ++row) {
    const utilities::DriveRow& d = drives[static_cast<size_t>(row)];
    if (d.type == utilities::kNoDrive) continue;
    // Drive numbers are one-based, so slot 0 at adapter 1, target 3 prints as "01" and "1:3".
    nlohmann::json item = {{"drive", row + 1},
                           {"hostAdapter", d.hostAdapter},
                           {"target", d.target},
                           {"vxo", d.type == utilities::kVxoDrive}};
    std::vector<std::string> line = {platform::Format("%02d", row + 1),
                                     platform::Format("%u:%u", unsigned{d.hostAdapter},
                                                      unsigned{d.target})};
    for (int c = 0; c < 3; ++c) {
      // Grid row and drive slot share an index; leading spaces are stripped so the JSON and the
      // table hold the bare value.
      std::string cell = grid.Cell(c, row);
      while (!cell.empty() && cell.front() == ' ') cell.erase(cell.begin());
      item[columns[c].key] = cell;
      // Device text on one line, whatever it holds.
      line.push_back(platform::PrintableText(cell));
    }
    list.push_back(std::move(item));
    rows.push_back(std::move(line));
  }
  // A table with only its heading row means no drive was listed; results.drives is still set, to
  // an empty array.
  if (rows.size() == 1) {
    r.Out().Line("No optical drives found.");
  } else {
    for (const std::string& l : TableLines(rows, "", "  ")) r.Out().Line(l);
  }
  r.Out().Set("results", {{"drives", list}});
}

constexpr Column kCacheColumns[3] = {
    {"SerialLabel", "serial"}, {"TypeLabel", "product"}, {"CacheLabel", "cache"}};
constexpr Column kRateColumns[3] = {
    {"SerialLabel", "serial"}, {"ProductLabel", "product"}, {"RateLabel", "rate"}};

}  // namespace

void ReadDriveTable(Runner& r, ui::Form& f) {
  // Any other form leaves the output untouched.
  if (auto* cache = dynamic_cast<utilities::TSetCacheForm*>(&f))
    Present(r, cache->Drives(), cache->StatGrid, f, kCacheColumns);
  else if (auto* rate = dynamic_cast<utilities::TXfrRateForm*>(&f))
    Present(r, rate->Drives(), rate->StatGrid, f, kRateColumns);
}

}  // namespace cli

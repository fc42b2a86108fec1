/*
 * Turns the shared drive options into dialog control values. BindDriveOptions first refuses
 * --use-drive together with --drives. It then parses the list that was given with Numbers into a
 * check box state for every drive column. Last, it parses each N=HA pair of --host-adapter into
 * the bus edit of drive N. Results go into the caller's controls map, and DriveOptions supplies
 * the matching help lines.
 */
#include "library/LibRunOptions.h"

#include <algorithm>
#include <vector>

#include "library/LibDiscovery.h"
#include "platform/Format.h"

namespace library {
namespace {

using Kind = app::CommandOption::Kind;

// "1,3,5" -> numbers within [min, max]; false for anything else.
bool Numbers(const std::string& text, long min, long max, std::vector<long>& out) {
  // Items may have at most three digits, so stol cannot overflow. An empty item fails, as from "",
  // "1,,2" or a trailing comma. Numbers pushed before a failing item stay in `out`.
  size_t at = 0;
  // `<=` lets the last item, which has no comma after it, be read: find gives npos, min clips it
  // to the size, and `at` then passes the end.
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    if (item.empty() || item.size() > 3 || item.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const long n = std::stol(item);
    if (n < min || n > max) return false;
    out.push_back(n);
    at = comma + 1;
  }
  return !out.empty();
}

}  // namespace

std::vector<app::CommandOption> DriveOptions() {
  return {
      {"--use-drive", "N", "test drive N (1-12) only; repeatable", Kind::None, "", {}, "", "",
       true},
      {"--drives", "LIST", "test these drives only (\"1,3,5\")", Kind::None, ""},
      {"--host-adapter", "N=HA", "drive N sits on host adapter HA; repeatable", Kind::None, "", {},
       "", "", true},
  };
}

bool BindDriveOptions(const app::CommandArguments& arguments, const DriveControlNames& names,
                      std::map<std::string, std::string>& controls, std::string& error) {
  const int columns = static_cast<int>(kDriveColumns);
  if (arguments.Has("--use-drive") && arguments.Has("--drives")) {
    error = "give --use-drive or --drives, not both";
    return false;
  }
  // Using both options was refused above, so this just names whichever one was given.
  const char* listOption = arguments.Has("--drives") ? "--drives" : "--use-drive";
  if (arguments.Has(listOption)) {
    std::vector<long> drives;
    if (!Numbers(arguments.Value(listOption), 1, columns, drives)) {
      error = std::string(listOption) + " takes drive numbers from 1 to 12";
      return false;
    }
    // Every column is written, so a column missing from the list gets "0". Column c is drive c+1:
    // "--drives 2,4" sets columns 1 and 3 to "1" and all others to "0".
    for (int c = 0; c < columns; ++c) {
      const bool use = std::find(drives.begin(), drives.end(), c + 1) != drives.end();
      controls.insert_or_assign(platform::Format(names.useCheckBox, c), std::string(use ? "1" : "0"));
    }
  }
  if (arguments.Has("--host-adapter")) {
    const std::string all = arguments.Value("--host-adapter");
    size_t at = 0;
    // Repeated values arrive joined by commas, so each item is one N=HA pair. "3=1" sets column
    // 2's bus edit to "1", and a later pair for the same drive overwrites an earlier one.
    while (at <= all.size()) {
      const size_t comma = std::min(all.find(',', at), all.size());
      const std::string item = all.substr(at, comma - at);
      const size_t eq = item.find('=');
      std::vector<long> drive, adapter;
      if (eq == std::string::npos || !Numbers(item.substr(0, eq), 1, columns, drive) ||
          drive.size() != 1 || !Numbers(item.substr(eq + 1), 0, 255, adapter) ||
          adapter.size() != 1) {
        error = "--host-adapter takes N=HA (drive 1-12, host adapter 0-255), not \"" + item + "\"";
        return false;
      }
      controls[platform::Format(names.busEdit, static_cast<int>(drive[0] - 1))] =
          std::to_string(adapter[0]);
      at = comma + 1;
    }
  }
  return true;
}

}  // namespace library

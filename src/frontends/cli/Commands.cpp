/*
 * Adds the CLI's command-specific output and argument checking on top of the program's dialog
 * command catalog. Presenters maps a command name to a Presenter: a flag, an optional reader that
 * turns the finished form into lines and JSON, and an optional teller that uses the arguments and
 * the run's outcome. CheckArguments checks the positional count, radio choices and integer up-down
 * values, then calls the command's bind hooks and its check; the controls the hooks fill are
 * thrown away. ProgramHelp and CommandHelp build the help texts from the same catalog.
 */
#include "frontends/cli/Commands.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/Databuffer.h"
#include "app/Scsibusdevices.h"
#include "frontends/cli/DriveTables.h"
#include "frontends/cli/ReportCommands.h"
#include "frontends/common/Session.h"
#include "library/Mapform.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"

namespace cli {
namespace {

using platform::Format;

// Columns of one host adapter's block in the device selection grid.
constexpr int kSptiBlock = 5;
// Only the first four columns of each block are read; SPTI's block has one more column, which is
// skipped.
constexpr int kAspiBlock = 4;

// devices: the selection grid as a table per host adapter.
void ReadDeviceTable(Runner& r, ui::Form& f) {
  // A form of any other type leaves the output untouched.
  auto* form = dynamic_cast<app::TSCSIBusDevicesForm*>(&f);
  if (!form) return;
  const bool spti = form->SPTI_RB.Checked();
  const int block = spti ? kSptiBlock : kAspiBlock;
  const ui::Control& grid = form->SCSIBusDevicesGrid;
  // Integer division drops any leftover columns: 10 SPTI columns make 2 adapters, the second
  // starting at column 5.
  const int adapters = grid.ColCount() / block;
  nlohmann::json list = nlohmann::json::array();
  for (int ha = 0; ha < adapters; ++ha) {
    const int c = ha * block;
    // Row 0 of the block is its header row; it becomes the table's first line and, raw, the JSON
    // "columns".
    std::vector<std::vector<std::string>> rows = {
        {grid.Cell(c, 0), grid.Cell(c + 1, 0), grid.Cell(c + 2, 0), grid.Cell(c + 3, 0)}};
    nlohmann::json targets = nlohmann::json::array();
    for (int row = 1; row < grid.RowCount(); ++row) {
      std::vector<std::string> cells = {grid.Cell(c, row), grid.Cell(c + 1, row),
                                        grid.Cell(c + 2, row), grid.Cell(c + 3, row)};
      // Rows where nothing answers stay out of the table.
      if (cells[1].empty() && cells[2].empty() && cells[3].empty()) continue;
      targets.push_back(
          {{"id", cells[0]}, {"vendor", cells[1]}, {"product", cells[2]}, {"revision", cells[3]}});
      rows.push_back(std::move(cells));
    }
    // Inquiry strings are the devices' own bytes: on one line each, whatever
    // they hold (the JSON document carries them as they came).
    std::vector<std::vector<std::string>> shown = rows;
    for (auto& row : shown)
      for (std::string& cell : row) cell = platform::PrintableText(cell);
    if (ha > 0) r.Out().Line("");
    for (const std::string& line : TableLines(shown, "", "  ")) r.Out().Line(line);
    nlohmann::json adapter = {{"hostAdapter", ha}, {"columns", rows.front()}, {"targets", targets}};
    // When several ports share an adapter, each one prints, but the JSON "portal" keeps the last
    // one's value.
    for (const frontend::NetworkPort& port : r.NetworkPorts()) {
      if (port.hostAdapter != ha) continue;
      r.Out().Line("iSCSI portal " + platform::PrintableText(port.portal));
      if (!port.lastError.empty()) r.Out().Line(port.lastError);
      adapter["portal"] = port.portal;
      if (!port.lastError.empty()) adapter["portalError"] = port.lastError;
    }
    list.push_back(std::move(adapter));
  }
  r.Out().Set("interface", spti ? "SPTI" : "ASPI");
  r.Out().Set("adapters", list);
  // Even with no adapters, the JSON still gets "interface" and an empty "adapters" list.
  if (adapters == 0) r.Out().Line("No host adapters.");
}

// select: a device that does not answer may still be selected, as in the
// dialog; say so.
void WarnUnlisted(Runner& r, ui::Form& f) {
  auto* form = dynamic_cast<app::TSCSIBusDevicesForm*>(&f);
  if (!form) return;
  // atoi reads text that is not a number as 0, so such an entry is checked as adapter 0 or target
  // 0.
  const unsigned ha = static_cast<unsigned>(std::atoi(form->HAEdit.Text().c_str()));
  const unsigned target = static_cast<unsigned>(std::atoi(form->SCSIEdit.Text().c_str()));
  const int block = form->SPTI_RB.Checked() ? kSptiBlock : kAspiBlock;
  const int col = static_cast<int>(ha) * block;
  // Row 0 is the header, so target t sits on row t + 1: adapter 1, target 3 under ASPI is column
  // 4, row 4.
  const int row = static_cast<int>(target) + 1;
  const ui::Control& grid = form->SCSIBusDevicesGrid;
  // Listed means the cells are inside the grid, both the vendor and product cells hold text, and
  // the product holds no "----".
  const bool listed = col + 2 < grid.ColCount() && row < grid.RowCount() &&
                      !grid.Cell(col + 1, row).empty() && !grid.Cell(col + 2, row).empty() &&
                      grid.Cell(col + 2, row).find("----") == std::string::npos;
  if (!listed)
    r.Out().Warning(
        Format("no device is listed at %u:%u; it is selected all the same", ha, target));
}

// buffer-save: the block read and the file written.
void TellSaved(Runner& r, const app::CommandArguments& args, const Outcome& o) {
  // A failed run prints nothing here.
  if (o.failed) return;
  if (args.Has("--from-read")) {
    r.Out().Line(Format("Read block %s: %u bytes.", args.Value("--from-read").c_str(),
                        app::DataBufferViewOf(r.State())->Registered().length));
  }
  const std::vector<ui::FileRecord> files = r.Application().FileLog();
  // Only the last entry of the file log is used, and only when it has a result.
  if (!files.empty() && files.back().result) {
    r.Out().Line("Saved to " + *files.back().result);
    r.Out().Set("file", *files.back().result);
  }
}

// bp, mo-bp: the line the run appended to the summary file.
void TellSummaryLine(Runner& r, const app::CommandArguments&, const Outcome&) {
  // A run that set no "summaryLine" result prints nothing.
  const std::map<std::string, std::string> texts = r.LastResultTexts();
  auto it = texts.find("summaryLine");
  if (it == texts.end()) return;
  r.Out().Line("Appended to " + r.State().FolderPath(app::Folder::Data) + "/BasicPerf.txt:");
  r.Out().Line(it->second);
}

// lib-map's media column: the library's media type code of a full element,
// "cleaning" for a cleaning disc.
std::string MediaColumn(const library::ListedElement& e) {
  if (!e.full) return {};
  // An empty element gets an empty cell; a full one with media type 3 shows "3".
  return e.cleaning ? std::string("cleaning") : Format("%u", e.mediaType);
}

// lib-map: the library's elements as a table, and as results.elements.
void ReadLibraryMap(Runner& r, ui::Form& f) {
  auto* form = dynamic_cast<library::TMapForm*>(&f);
  if (!form) return;
  std::vector<std::vector<std::string>> rows = {
      {"Element", "Address", "Full", "Media", "Source", "Invert", "Barcode"}};
  nlohmann::json elements = nlohmann::json::array();
  for (const library::ListedElement& e : form->Elements()) {
    // "source" is JSON null when it is not valid, while the table leaves that cell empty.
    nlohmann::json item = {{"type", e.type},
                           {"address", e.address},
                           {"full", e.full},
                           {"source", e.sourceValid ? nlohmann::json(e.source) : nlohmann::json()},
                           {"invert", e.invert},
                           {"mediaType", e.mediaType}};
    if (e.cleaning) item["cleaning"] = true;
    if (e.barcode) item["barcode"] = *e.barcode;
    elements.push_back(std::move(item));
    // Addresses print as four hex digits, so address 16 shows as "0x0010".
    rows.push_back({Format("%s %d", e.type.c_str(), e.number), Format("0x%04X", e.address),
                    e.full ? "yes" : "no", MediaColumn(e),
                    e.sourceValid ? Format("0x%04X", e.source) : "", e.invert ? "yes" : "",
                    e.barcode.value_or("")});
  }
  r.Out().Line("");
  for (const std::string& line : TableLines(rows, "", "  ")) r.Out().Line(line);
  r.Out().Set("results", {{"elements", elements}});
}

const std::map<std::string, Presenter>& Presenters() {
  // Built once, on the first call.
  static const std::map<std::string, Presenter> presenters = {
      {"devices", {false, ReadDeviceTable, nullptr}},
      {"select", {false, WarnUnlisted, nullptr}},
      {"buffer-save", {true, nullptr, TellSaved}},
      {"bp", {true, nullptr, TellSummaryLine}},
      {"mo-bp", {true, nullptr, TellSummaryLine}},
      {"lib-map", {true, ReadLibraryMap, nullptr}},
      {"cache", {false, ReadDriveTable, nullptr}},
      {"xfer-rate", {false, ReadDriveTable, nullptr}},
      {"report-defects", {true, nullptr, TellReportFiles}},
      {"report-hlib", {true, nullptr, TellReportFiles}},
      {"report-hv", {true, nullptr, TellReportFiles}},
  };
  return presenters;
}

bool IsInteger(const std::string& text) {
  // A leading '-' counts only when more follows: "" and "-" are rejected, "-12" passes. Text
  // longer than 10 characters is refused, so "-123456789" passes and "12345678901" does not.
  size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.size() > 10) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

const app::CommandCatalog& Commands() { return frontend::ProgramCommands(); }

const app::DialogCommand* FindCommand(const std::string& name) {
  // Linear search; the first entry with the name wins.
  for (const app::DialogCommand& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

const Presenter* FindPresenter(const std::string& name) {
  auto it = Presenters().find(name);
  return it == Presenters().end() ? nullptr : &it->second;
}

bool CheckArguments(const app::DialogCommand& command, const app::CommandArguments& arguments,
                    std::string& error) {
  // The count must match exactly: a command taking none, given one, gets "<name> takes no
  // arguments (see vxo <name> --help)".
  if (arguments.positional.size() != command.argumentCount) {
    error = command.name +
            (command.argumentCount == 0 ? " takes no arguments" : " needs " + command.arguments) +
            " (see vxo " + command.name + " --help)";
    return false;
  }
  for (const app::CommandOption& o : command.options) {
    // Options that were not given are not checked.
    if (!arguments.Has(o.option)) continue;
    const std::string value = arguments.Value(o.option);
    if (o.kind == app::CommandOption::Kind::Radio) {
      const bool known = std::any_of(o.choices.begin(), o.choices.end(),
                                     [&](const auto& c) { return c.first == value; });
      if (!known) {
        error = o.option + " takes " + o.valueName + ", not \"" + value + "\"";
        return false;
      }
    }
    if (o.kind == app::CommandOption::Kind::UpDown && !IsInteger(value)) {
      error = o.option + " takes a number, not \"" + value + "\"";
      return false;
    }
  }
  // The bound controls are local and dropped; the hooks run here only for the errors they may
  // report.
  if (command.bindArguments) {
    std::map<std::string, std::string> controls;
    if (!command.bindArguments(arguments.positional, controls, error)) return false;
  }
  if (command.bindOptions) {
    std::map<std::string, std::string> controls;
    if (!command.bindOptions(arguments, controls, error)) return false;
  }
  // A command without a check passes once the steps above do.
  return !command.check || command.check(arguments, error);
}

std::string ProgramHelp() {
  std::string text =
      "Usage: vxo [options] COMMAND [command options]\n"
      "\n"
      "Runs the optical drive and library utility's dialogs without windows on the\n"
      "selected device: status texts stream as lines, message boxes print as\n"
      "\"[Caption] text\", questions are answered by --answer, --answers, --yes or\n"
      "--no.\n"
      "\n"
      "Commands:\n";
  for (const app::DialogCommand& c : Commands()) {
    std::string head = c.name;
    if (!c.arguments.empty()) head += " " + c.arguments;
    // Name and arguments are left-justified in 22 columns after two spaces, so summaries line up
    // at column 24 unless a head is longer.
    text += Format("  %-22s%s\n", head.c_str(), c.summary.c_str());
  }
  text += DecodeCommandsHelp();
  text += Format("  %-22s%s\n", "help [COMMAND]", "this text, or a command's");
  text += "\nOptions:\n";
  text += frontend::SessionOptionsHelp();
  // The 24-column width includes the two leading spaces, matching the command lines above.
  text += Format("%-24s%s\n", "  -v, -vv", "the same as --verbose, once or twice");
  text += Format("%-24s%s\n", "  --help", "this text; after a command, the command's");
  text +=
      "\n"
      "Without --lab, --sim or --real, vxo uses the SCSI generic devices of this\n"
      "machine; when there are none, only devices runs (on the empty bus) and every\n"
      "other command is refused: --sim runs it on the built-in simulated lab, whose\n"
      "state is kept in the working directory between runs. A run on a simulated lab\n"
      "says so on stderr (and with \"simulated\": true in --json). iSCSI portals\n"
      "(--iscsi, and ports.json in the working directory) add one host adapter each.\n"
      "\n"
      "Exit codes: 0 success; 1 the command failed (the message on stderr);\n"
      "2 a bad option or command; 3 the devices could not be opened; 130 the run\n"
      "was aborted by SIGINT (Ctrl-C) or SIGTERM and ended in order.\n";
  return text;
}

std::string CommandHelp(const app::DialogCommand& command) {
  std::string text = "Usage: vxo [options] " + command.name;
  if (!command.arguments.empty()) text += " " + command.arguments;
  if (!command.options.empty()) text += " [command options]";
  text += "\n\n";
  text += command.details;
  text += "\n";
  if (!command.options.empty()) {
    text += "\nCommand options:\n";
    for (const app::CommandOption& o : command.options) {
      std::string head = "  " + o.option;
      if (!o.valueName.empty()) head += " " + o.valueName;
      // A head too long for its column stands on a line of its own.
      if (head.size() >= 24) head += "\n" + std::string(24, ' ');
      text += Format("%-24s%s\n", head.c_str(), o.help.c_str());
    }
  }
  text += "\nOptions of every command: see vxo --help.\n";
  return text;
}

}  // namespace cli

/*
 * Builds command-line commands that drive the utility dialogs, and registers those dialogs and the
 * logging menu item with the application. Each command maps its argument words to the name of a
 * dialog button to press. Its `check` validates arguments before the dialog runs. Its `failure`
 * reads the finished dialog's controls to decide whether the command failed. The dialog names and
 * the menu item name registered here are the same strings the commands refer to.
 */
#include "utilities/Utilities.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/OwnerOnlyFile.h"
#include "ui/Form.h"
#include "utilities/AccessWord.h"
#include "utilities/Setcache.h"
#include "utilities/Setlibcfg.h"
#include "utilities/Setlibsn.h"
#include "utilities/Xfrrate.h"

namespace utilities {
namespace {

using Kind = app::CommandOption::Kind;
using Choices = std::vector<std::pair<std::string, std::string>>;

// The one argument of a command, one of `choices` (argument -> button).
bool CheckChoice(const app::CommandArguments& args, const char* command, const Choices& choices,
                 std::string& error) {
  // The command takes exactly one positional word from `choices`. Otherwise the error lists them
  // all, for example "cache takes one of show, enable, disable".
  if (args.positional.size() == 1)
    for (const auto& [word, button] : choices)
      if (args.positional[0] == word) return true;
  std::string words;
  for (const auto& [word, button] : choices) words += (words.empty() ? "" : ", ") + word;
  error = std::string(command) + " takes one of " + words;
  return false;
}

// "show", like any unknown word, maps to an empty name, so no button is pressed and the dialog
// only reports.
std::string ButtonOf(const app::CommandArguments& args, const Choices& choices) {
  for (const auto& [word, button] : choices)
    if (!args.positional.empty() && args.positional[0] == word) return button;
  return {};
}

// A failure the dialog shows only in its grid's column `col`: the first
// cell that begins with `prefix`.
std::string GridFailure(const ui::Form& form, int col, const char* prefix) {
  const ui::Control* grid = form.Find("StatGrid");
  for (int row = 0; grid != nullptr && row < grid->RowCount(); ++row) {
    const std::string cell = grid->Cell(col, row);
    // `rfind` from position 0 tests for a prefix. Rows are given 1-based, so the cell in row 0 is
    // reported as drive 1.
    if (cell.rfind(prefix, 0) == 0)
      return "drive " + std::to_string(row + 1) + ": " + cell;
  }
  return {};
}

// ---- cache ---------------------------------------------------------------------

const Choices kCacheChoices = {{"show", ""}, {"enable", "SetButton"}, {"disable", "ClearButton"}};

app::DialogCommand CacheCommand() {
  return {
      .name = "cache",
      .summary = "show, enable or disable the write cache of every optical drive",
      .details =
          "\"Set Drive Cache\": lists up to twelve optical drives of every host adapter\n"
          "(serial number, type and cache state from the caching page 08h); enable or\n"
          "disable writes the page of every listed drive with write cache enable set,\n"
          "or with read cache disable set, and reads it back. A drive that refuses the\n"
          "write shows \"Fail\" with its sense bytes and fails the command; one without\n"
          "a caching page shows \"Error\" and is left as it is.",
      .menuItem = "SetDriveCache1",
      .dialog = "TSetCacheForm",
      .arguments = "show|enable|disable",
      .argumentCount = 1,
      .chooseButton = [](const app::CommandArguments& a) { return ButtonOf(a, kCacheChoices); },
      .closeButton = "ExitButton",
      .check = [](const app::CommandArguments& a,
                  std::string& e) { return CheckChoice(a, "cache", kCacheChoices, e); },
      .failure = [](const ui::Form& f, const app::CommandArguments&) {
        // Column 2 holds each drive's cache state, where a refused write begins with "Fail".
        return GridFailure(f, 2, "Fail");
      },
  };
}

// ---- transfer rate -------------------------------------------------------------

bool CheckMBytes(const app::CommandArguments& args, std::string& error) {
  if (!args.Has("--mbytes")) return true;
  const std::string v = args.Value("--mbytes");
  // At most four digits are accepted before `stoi` runs, so it cannot throw or overflow. For
  // example, "0020" is accepted as 20, while "12a" and "" are rejected.
  const bool digits = !v.empty() && v.size() <= 4 &&
                      std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits && std::stoi(v) >= 1 && std::stoi(v) <= kMaxRateMBytes) return true;
  error = "--mbytes takes a whole number of megabytes from 1 to " + std::to_string(kMaxRateMBytes);
  return false;
}

app::DialogCommand RateCommand() {
  return app::WorkerCommand({
      .name = "xfer-rate",
      .summary = "bus transfer rate of every optical drive (READ BUFFER)",
      .details =
          "\"Get Drive SCSI Rate\": lists up to twelve optical drives of every host\n"
          "adapter, then reads each one's buffer 2 x N times 524,288 bytes and shows the\n"
          "rate in megabytes per second. No disc is touched. A drive whose READ BUFFER\n"
          "fails shows the error and fails the command; a drive other than a VXO drive\n"
          "that has no READ BUFFER shows N/A.",
      .menuItem = "GetDrvXfrRate",
      .dialog = "TXfrRateForm",
      .options = {{"--mbytes", "N", "megabytes read from each drive (1-1000; default 20)",
                   Kind::Edit, "MBytesEdit"}},
      .check = CheckMBytes,
      .failure = [](const ui::Form& f, const app::CommandArguments&) -> std::string {
        const ui::Control* status = f.Find("StatusST");
        // The command fails only on this exact status text. The first grid cell starting with
        // "RdBuf" names the failing drive.
        if (status == nullptr || status->Text() != "Speed Check had failures") return {};
        return "Speed Check had failures (" + GridFailure(f, 2, "RdBuf") + ")";
      },
  });
}

// ---- library serial number ------------------------------------------------------

bool CheckSerial(const app::CommandArguments& args, std::string& error) {
  if (!args.Has("--set")) return true;
  const std::string sn = args.Value("--set");
  // Only characters from 21h to 7Eh are accepted, so spaces and control characters are refused. An
  // empty value fails the three-digit test.
  const bool printable =
      std::all_of(sn.begin(), sn.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  if (printable && sn.size() <= 20 && SufficientSerial(sn)) return true;
  error = "--set takes a serial number of 3 to 20 printable characters ending in three digits";
  return false;
}

app::DialogCommand SerialCommand() {
  return {
      .name = "lib-serial",
      .summary = "show or set the selected library's serial number",
      .details =
          "The library serial number dialog: the serial number the library reports;\n"
          "with --set SN it is written (after the unlock of an Hv-series library) and\n"
          "read back.",
      .menuItem = "LibSN_Hide",
      .dialog = "TSetSNForm",
      .options = {{"--set", "SN", "the new serial number (3-20 characters, the last three digits)",
                   Kind::Edit, "EnterSNEdit"}},
      .chooseButton = [](const app::CommandArguments& a) {
        // The set button is pressed only when a new number was given. Without `--set`, the dialog
        // just shows the current serial.
        return a.Has("--set") ? std::string("SetSNPB") : std::string();
      },
      .subject = "library",
      .closeButton = "ExitPB",
      .check = CheckSerial,
  };
}

// ---- library configuration ------------------------------------------------------

const Choices kConfigChoices = {{"show", ""},
                                {"hv24", "Kor24Button"},
                                {"hv32", "Kor32Button"},
                                {"hv72", "Zeph72Button"},
                                {"hv80", "Zeph80Button"},
                                {"defaults", "SetDefaultButton"}};

// The longest text read from the access word file (a longer word is never
// accepted anyway).
constexpr size_t kTypedWordMax = 255;

// Indexing `positional[0]` is guarded by CheckChoice having passed, which requires exactly one
// word. Every word except "show" needs both the access word file and `--confirm-config`.
bool CheckConfig(const app::CommandArguments& args, std::string& error) {
  if (!CheckChoice(args, "lib-config", kConfigChoices, error)) return false;
  if (args.positional[0] == "show") return true;
  if (!args.Has("--access-word-file")) {
    error = "lib-config " + args.positional[0] + " needs --access-word-file FILE";
    return false;
  }
  if (!args.Has("--confirm-config")) {
    error = "lib-config " + args.positional[0] +
            " changes the library's configuration: confirm it with --confirm-config";
    return false;
  }
  return true;
}

// The word typed into the dialog comes from a file only its owner may read.
// It is typed only for a change, whose button takes it out of the field at
// once, so the dialog as read and printed never holds it.
bool BindAccessWord(const app::CommandArguments& args, std::map<std::string, std::string>& controls,
                    std::string& error) {
  // Nothing is read for "show", which presses no button. The word is placed only into the controls
  // to be typed, and the local copy is cleared.
  if (!args.Has("--access-word-file") || ButtonOf(args, kConfigChoices).empty()) return true;
  std::string word;
  if (!platform::ReadSecretLine(args.Value("--access-word-file"), "the access word file",
                                kTypedWordMax, word, error))
    return false;
  controls["AuthorizeEdit"] = word;
  ForgetText(word);
  return true;
}

app::DialogCommand ConfigCommand() {
  return {
      .name = "lib-config",
      .summary = "show or change the selected Hv-series library's configuration",
      .details =
          "The library configuration dialog: personality, model type and serial number.\n"
          "hv24, hv32, hv72 and hv80 set that model (the library is power cycled and\n"
          "waited for); defaults resets the option pages and the personality. A change\n"
          "needs the access word, read from the first line of FILE (a file only its\n"
          "owner may read), and --confirm-config; --yes alone does not confirm it.",
      .menuItem = "LibCfg_Hide",
      .dialog = "TSetLibCfgForm",
      .arguments = "show|hv24|hv32|hv72|hv80|defaults",
      .argumentCount = 1,
      .options = {{"--access-word-file", "FILE", "the access word (owner-only file)", Kind::None,
                   ""},
                  {"--confirm-config", "", "confirm the configuration change", Kind::None, ""},
                  {"--barcode-reader", "", "defaults: enable the barcode reader", Kind::None,
                   ""}},
      .chooseButton = [](const app::CommandArguments& a) { return ButtonOf(a, kConfigChoices); },
      .subject = "library",
      .closeButton = "ExitButton",
      .defaultAnswers =
          [](const app::CommandArguments& a) {
            // The answer to the dialog's "Set Library Defaults" barcode question comes from
            // `--barcode-reader`. With the option absent, the answer is no.
            return std::vector<app::DefaultAnswer>{
                {"Set Library Defaults", a.Has("--barcode-reader")}};
          },
      .check = CheckConfig,
      .bindOptions = BindAccessWord,
      .failure = [](const ui::Form& f, const app::CommandArguments&) -> std::string {
        const ui::Control* status = f.Find("StatusST");
        // A mismatch shows up only as this status text, because ApplyLibraryConfiguration returns
        // success without sending anything.
        if (status == nullptr || status->Text() != "Not Authorized") return {};
        return "Not Authorized: the access word does not match; nothing was sent";
      },
  };
}

// ---- library logging ------------------------------------------------------------

const Choices kLoggingChoices = {{"on", ""}, {"off", ""}};

app::DialogCommand LoggingCommand() {
  return {
      .name = "lib-logging",
      .summary = "switch the selected library's internal logging on or off",
      .details =
          "\"Enable Hv Logs\": the library's changer options page 20h is written with\n"
          "its logging bits set (on) or clear (off).",
      .menuItem = "MidRangeLogging1",
      .arguments = "on|off",
      .argumentCount = 1,
      .defaultAnswers =
          [](const app::CommandArguments& a) {
            // There is no dialog: the menu item runs `MidRangeLogging1Click`, and its yes/no
            // prompt is answered yes only for "on".
            return std::vector<app::DefaultAnswer>{
                {"Enable Midrange-H logging", !a.positional.empty() && a.positional[0] == "on"}};
          },
      .check = [](const app::CommandArguments& a,
                  std::string& e) { return CheckChoice(a, "lib-logging", kLoggingChoices, e); },
  };
}

}  // namespace

// The form names must match each command's `.dialog` string, and the menu command name must match
// `LoggingCommand`'s `.menuItem`.
void RegisterUtilityDialogs(app::AppState& state) {
  state.RegisterForm<TSetCacheForm>("TSetCacheForm");
  state.RegisterForm<TXfrRateForm>("TXfrRateForm");
  state.RegisterForm<TSetSNForm>("TSetSNForm");
  state.RegisterForm<TSetLibCfgForm>("TSetLibCfgForm");
  state.RegisterMenuCommand("MidRangeLogging1", MidRangeLogging1Click);
}

void AddUtilityCommands(app::CommandCatalog& catalog) {
  catalog.push_back(CacheCommand());
  catalog.push_back(RateCommand());
  catalog.push_back(SerialCommand());
  catalog.push_back(ConfigCommand());
  catalog.push_back(LoggingCommand());
}

}  // namespace utilities

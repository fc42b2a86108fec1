#pragma once
// What a run of vxo tells: status lines, message boxes, dialogs, notes and
// the command's own results. As lines on stdout while the run goes (errors
// on stderr), or, with --json, collected into one JSON document printed at
// the end. Any thread may report. Texts reach the terminal with their
// control bytes but line breaks shown as "\xNN" (platform::PrintableText),
// so device text cannot drive the terminal; lists of device text (the
// devices table) escape line breaks as well.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "frontends/cli/FormSnapshot.h"
#include "ui/Application.h"

namespace cli {

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;     // the command ran and failed (device or program result)
constexpr int kExitUsage = 2;      // unknown or bad option or command
constexpr int kExitNoDevices = 3;  // the devices or the program state could not be set up
constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM: the run was aborted and ended

class Output {
 public:
  Output(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}

  void SetJson(bool json) { json_ = json; }
  bool Json() const { return json_; }
  void SetCommand(const std::string& command);

  // A status text of a dialog or the main window's status bar.
  void Status(const std::string& text);
  // A message box as answered: "[Caption] text", questions with "-> Yes".
  void Box(const ui::MessageRecord& record);
  // A line of the command trace (-v): on stderr as it happens.
  void Trace(const std::string& text);
  // A note for the operator (the simulated hands, the lab): "* text".
  void Note(const std::string& text);
  // A dialog as shown; printed when `print`.
  void Dialog(const FormSnapshot& snapshot, bool print = true);
  // A line of the command's own output (text mode only).
  void Line(const std::string& text);
  // The reason of a failure: on stderr, and "error" in the JSON document.
  void Error(const std::string& text);
  // A warning on stderr (and "warnings" in the JSON document).
  void Warning(const std::string& text);
  // Command-specific members of the JSON document.
  void Set(const std::string& key, nlohmann::json value);
  void SetDevice(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool useSpti);
  // Where the devices are: "simulated" in the JSON document; on a simulated
  // lab `notice` also goes to stderr, whatever the format.
  void SetSimulated(bool simulated, const std::string& notice);

  // Ends the run: with --json prints the document. Returns exitCode.
  int Finish(int exitCode, std::optional<uint16_t> status = std::nullopt);

 private:
  // Writes text and a line feed to stdout (not with --json): line breaks
  // stay, other control bytes show as "\xNN".
  void Print(const std::string& text);
  // Adds value to the document's list `key` (with --json; the lock is held).
  void Append(const char* key, nlohmann::json value);

  std::FILE* out_;
  std::FILE* err_;
  bool json_ = false;
  std::mutex mutex_;
  nlohmann::json doc_ = nlohmann::json::object();
};

}  // namespace cli

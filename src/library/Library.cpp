/*
 * Defines the vxo library commands and registers the library dialogs. Each map command is a
 * DialogCommand that opens TMapForm through the "MapLibrary1" menu item, fills its fields from the
 * arguments, presses one button and closes with Exit. The helpers here supply the argument
 * binding, the checks, the button choice and the default answers to the dialog's opening prompts.
 * ParseElement turns "slot 5"-style text into a kind and number for lib-move. lib-init and
 * lib-recal run main-window menu commands without the dialog.
 */
#include "library/Library.h"

#include "library/LibOpc.h"

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/LibFunForm.h"

namespace library {
namespace {

using Kind = app::CommandOption::Kind;

// SRC DST -> the number of each in the field of its kind.
bool BindMove(const std::vector<std::string>& positional,
              std::map<std::string, std::string>& controls, std::string& error) {
  // SRC goes to the source field of its kind and DST to the destination field: "slot 5" "drive 2"
  // gives SrcSlotEdit "5" and DstDriveEdit "2". The number is not compared with the library here;
  // the dialog's CheckElement compares it with its map.
  if (positional.size() != 2) {
    error = "lib-move needs SRC DST (see vxo lib-move --help)";
    return false;
  }
  for (size_t i = 0; i < 2; ++i) {
    ElementKind kind;
    std::string number;
    if (!ParseElement(positional[i], kind, number, error)) return false;
    controls[TMapForm::ElementFieldName(kind, i == 0)] = number;
  }
  return true;
}

bool CheckMove(const app::CommandArguments& args, std::string& error) {
  // Binds into a scratch map only for the error, so a bad argument is refused by the same rules
  // the binding uses.
  std::map<std::string, std::string> controls;
  return BindMove(args.positional, controls, error);
}

// The move button of the two kinds ("MoveSDButton": slot to drive).
std::string MoveButton(const app::CommandArguments& args) {
  // Each kind's character value is appended, so the kinds' values must be the letters of
  // TMapForm's buttons: slot then drive gives "MoveSDButton". An unparsable element gives an empty
  // name.
  std::string name = "Move";
  for (const std::string& element : args.positional) {
    ElementKind kind;
    std::string number, error;
    if (!ParseElement(element, kind, number, error)) return {};
    name += static_cast<char>(kind);
  }
  return name + "Button";
}

// The barcodes are read with the map the dialog reads as it opens.
bool PrepareMap(app::AppState& state, const app::CommandArguments& args,
                std::shared_ptr<void>& keep, std::string&) {
  // Without --barcodes the flag is left as it is.
  if (!args.Has("--barcodes")) return true;
  state.libraryVolumeTags = true;
  // The shared_ptr owns nothing: its deleter only clears the flag when the last copy of `keep` is
  // released, so volume tags stay on while the caller holds it. TMapForm reads the flag once in
  // its constructor, so it must be set before the dialog is built.
  keep = std::shared_ptr<void>(&state, [](app::AppState* s) { s->libraryVolumeTags = false; });
  return true;
}

bool CheckDoor(const app::CommandArguments& args, std::string& error) {
  if (args.positional.size() == 1 &&
      (args.positional[0] == "open" || args.positional[0] == "close"))
    return true;
  error = "lib-door takes open or close";
  return false;
}

std::string DoorButton(const app::CommandArguments& args) {
  // Relies on CheckDoor having accepted exactly "open" or "close"; anything but "open" maps to
  // CloseButton.
  return args.positional.at(0) == "open" ? "OpenButton" : "CloseButton";
}

// A command whose whole work is one button of the map: it is clicked as the
// dialog has opened, so what the command prints is the map after it.
decltype(app::DialogCommand::chooseButton) Press(const char* name) {
  // Every call passes a string literal, so the captured pointer stays valid for as long as the
  // command exists.
  return [name](const app::CommandArguments&) { return std::string(name); };
}

constexpr char kOpening[] =
    "The dialog first asks whether to run Initialize Element Status (--no to\n"
    "skip it, --yes for a slow initialisation that detects the media types).";
constexpr char kMapOpening[] =
    "The dialog first asks whether to run Initialize Element Status: the map\n"
    "answers No unless --init (or --slow-init, which detects the media types).";

// lib-map only reads, unless asked to initialise first.
std::vector<app::DefaultAnswer> MapAnswers(const app::CommandArguments& args) {
  // --slow-init implies Yes to the first prompt as well. --slow-init gives Yes, Yes; --init alone
  // gives Yes, No; neither option gives No to both, so lib-map only reads.
  const bool slow = args.Has("--slow-init");
  return {{kInitializeCaption, slow || args.Has("--init")}, {kSlowInitializeCaption, slow}};
}

// A command of the map dialog ("Move Media"), closed with its Exit button.
app::DialogCommand MapCommand(app::DialogCommand command, const char* opening = kOpening) {
  // All map commands share the menu item, dialog, Exit button and subject; only lib-map passes its
  // own opening text.
  command.details += std::string("\n") + opening;
  command.menuItem = "MapLibrary1";
  command.dialog = "TMapForm";
  command.closeButton = "ExitButton";
  command.subject = "library";
  return command;
}

}  // namespace

bool ParseElement(const std::string& text, ElementKind& kind, std::string& number,
                  std::string& error) {
  // The leading letters form the lower-cased word, then spaces and colons are skipped, and the
  // rest must be one to four digits. "Drive:02" gives Drive and "02"; "mbox1" gives IePort and
  // "1". "slot" with no number, "slot 5a" and "tape 3" all fail.
  size_t p = 0;
  std::string word;
  while (p < text.size() && std::isalpha(static_cast<unsigned char>(text[p])))
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[p++]))));
  while (p < text.size() && (text[p] == ' ' || text[p] == ':')) ++p;
  number = text.substr(p);
  bool digits = !number.empty() && number.size() <= 4;
  for (char c : number) digits = digits && c >= '0' && c <= '9';
  if (word == "slot") {
    kind = ElementKind::Slot;
  } else if (word == "drive") {
    kind = ElementKind::Drive;
  } else if (word == "mbox" || word == "ie") {
    kind = ElementKind::IePort;
  } else {
    // An unknown word fails even with good digits, through the same error text.
    digits = false;
  }
  if (!digits) {
    error = "\"" + text + "\" is not an element (slot N, drive N or mbox N)";
    return false;
  }
  return true;
}

void RegisterLibraryDialogs(app::AppState& state) {
  // These names must match the ones the commands use: "TMapForm" as the dialog, and
  // "InitializeLibrary1" and "ReCalLibrary1" as the menu items of lib-init and lib-recal.
  state.RegisterForm<TMapForm>("TMapForm");
  RegisterLibFunDialog(state);
  state.RegisterMenuCommand("InitializeLibrary1", InitializeLibrary1Click);
  state.RegisterMenuCommand("ReCalLibrary1", ReCalLibrary1Click);
  RegisterLibOpcDialog(state);
}

void AddLibraryCommands(app::CommandCatalog& catalog) {
  AddLibFunCommand(catalog);
  AddLibOpcCommand(catalog);
  // Only lib-map answers the opening prompts from its options (MapAnswers) and turns on volume
  // tags through PrepareMap.
  catalog.push_back(MapCommand({
      .name = "lib-map",
      .summary = "what the selected library holds, element by element",
      .details =
          "\"Move Media\": reads the slots, pickers, drives and IE ports of the library\n"
          "and lists them with their element addresses and media (a disc left in a\n"
          "picker is put into the lowest empty slot first). With --json the results\n"
          "list `elements`.",
      .options = {{"--barcodes", "", "read the volume tags too (\"barcode\" of each element)",
                   Kind::None, ""},
                  {"--init", "", "run Initialize Element Status first", Kind::None, ""},
                  {"--slow-init", "", "the same, slow: it detects the media types", Kind::None,
                   ""}},
      .defaultAnswers = MapAnswers,
      .prepare = PrepareMap,
  }, kMapOpening));
  // SRC and DST fill the edits through BindMove, and MoveButton picks one of the nine move
  // buttons. --flip and --no-wait set the dialog's check boxes of those names.
  catalog.push_back(MapCommand({
      .name = "lib-move",
      .summary = "move one disc between two elements of the library",
      .details =
          "Moves the disc of SRC to DST, each \"slot N\", \"drive N\" or \"mbox N\" (IE\n"
          "port) numbered from 1 in the library's order. A move into a drive waits\n"
          "until the drive is ready, unless --no-wait.",
      .arguments = "SRC DST",
      .argumentCount = 2,
      .options = {{"--flip", "", "turn the disc over on the move", Kind::CheckBox, "FlipCB"},
                  {"--no-wait", "", "do not wait for the destination drive to load",
                   Kind::CheckBox, "NoWaitCB"}},
      .bindArguments = BindMove,
      .chooseButton = MoveButton,
      .check = CheckMove,
  }));
  catalog.push_back(MapCommand({
      .name = "lib-sort",
      .summary = "sort the library: VXO discs low, MO discs high",
      .details =
          "\"Sort\": VXO discs to the lowest free slots, all other discs to the highest,\n"
          "then every disc out of the IE ports and the drives.",
      .chooseButton = Press("SortButton"),
  }));
  catalog.push_back(MapCommand({
      .name = "lib-door",
      .summary = "open or close the library's door",
      .details = "\"Open Door\" or \"Close/Cont.\"; closing re-reads the library.",
      .arguments = "open|close",
      .argumentCount = 1,
      .chooseButton = DoorButton,
      .check = CheckDoor,
  }));
  catalog.push_back(MapCommand({
      .name = "lib-release-mag",
      .summary = "release the library's magazine",
      .details = "\"Release  Mag\" of the library map.",
      .chooseButton = Press("RelMagButton"),
  }));
  // lib-init and lib-recal open no dialog; they run the menu commands registered in
  // RegisterLibraryDialogs.
  catalog.push_back({
      .name = "lib-init",
      .summary = "Initialize Element Status of the selected library",
      .details = "\"Initialize Library\": the library takes stock of its elements.",
      .menuItem = "InitializeLibrary1",
  });
  catalog.push_back({
      .name = "lib-recal",
      .summary = "recalibrate the selected H-series library",
      .details = "\"Recal H Library\": REZERO UNIT of the library.",
      .menuItem = "ReCalLibrary1",
  });
}

}  // namespace library

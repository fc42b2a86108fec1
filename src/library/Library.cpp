#include "library/Library.h"

#include <cctype>
#include <memory>

namespace library {
namespace {

using Kind = app::CommandOption::Kind;

std::unique_ptr<ui::Form> MakeMapForm(app::AppState& s) { return std::make_unique<TMapForm>(s); }

// While a command runs, the map dialog opens with its action to do; the
// plain dialog comes back when the command ends.
std::shared_ptr<void> OpenWith(app::AppState& state, const PendingAction& action) {
  state.RegisterDialog("TMapForm", [action](app::AppState& s) {
    auto form = std::make_unique<TMapForm>(s);
    form->SetPendingAction(action);
    return form;
  });
  return std::shared_ptr<void>(&state, [](app::AppState* s) { s->RegisterDialog("TMapForm", MakeMapForm); });
}

bool CheckMove(const app::CommandArguments& args, std::string& error) {
  if (args.positional.size() != 2) {
    error = "lib-move needs SRC DST (see vxo lib-move --help)";
    return false;
  }
  ElementKind kind;
  std::string number;
  return ParseElement(args.positional[0], kind, number, error) &&
         ParseElement(args.positional[1], kind, number, error);
}

bool PrepareMove(app::AppState& state, const app::CommandArguments& args,
                 std::shared_ptr<void>& keep, std::string& error) {
  PendingAction a;
  a.kind = PendingAction::Kind::Move;
  if (!CheckMove(args, error) ||
      !ParseElement(args.positional[0], a.source, a.sourceText, error) ||
      !ParseElement(args.positional[1], a.destination, a.destinationText, error))
    return false;
  a.flip = args.Has("--flip");
  a.noWait = args.Has("--no-wait");
  keep = OpenWith(state, a);
  return true;
}

bool PrepareMap(app::AppState& state, const app::CommandArguments& args,
                std::shared_ptr<void>& keep, std::string&) {
  if (args.Has("--barcodes")) {
    PendingAction a;
    a.volumeTags = true;
    keep = OpenWith(state, a);
  }
  return true;
}

bool CheckDoor(const app::CommandArguments& args, std::string& error) {
  if (args.positional.size() == 1 &&
      (args.positional[0] == "open" || args.positional[0] == "close"))
    return true;
  error = "lib-door takes open or close";
  return false;
}

bool PrepareDoor(app::AppState& state, const app::CommandArguments& args,
                 std::shared_ptr<void>& keep, std::string& error) {
  if (!CheckDoor(args, error)) return false;
  PendingAction a;
  a.kind = args.positional[0] == "open" ? PendingAction::Kind::OpenDoor
                                        : PendingAction::Kind::CloseDoor;
  keep = OpenWith(state, a);
  return true;
}

// A command whose whole work is one button of the map: it runs as the dialog
// opens, so what the command prints is the map after it.
decltype(app::DialogCommand::prepare) Pending(PendingAction::Kind kind) {
  return [kind](app::AppState& state, const app::CommandArguments&, std::shared_ptr<void>& keep,
                std::string&) {
    PendingAction a;
    a.kind = kind;
    keep = OpenWith(state, a);
    return true;
  };
}

app::DialogCommand MapCommand(const char* name, const char* summary, const char* details) {
  app::DialogCommand c;
  c.name = name;
  c.summary = summary;
  c.details = details;
  c.menuItem = "MapLibrary1";
  c.dialog = "TMapForm";
  c.closeButton = "ExitButton";
  return c;
}

constexpr char kOpening[] =
    "The dialog first asks whether to run Initialize Element Status (--no to\n"
    "skip it, --yes for a slow initialisation that detects the media types).";

}  // namespace

bool ParseElement(const std::string& text, ElementKind& kind, std::string& number,
                  std::string& error) {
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
    digits = false;
  }
  if (!digits) {
    error = "\"" + text + "\" is not an element (slot N, drive N or mbox N)";
    return false;
  }
  return true;
}

void RegisterLibraryDialogs(app::AppState& state) {
  state.RegisterDialog("TMapForm", MakeMapForm);
  state.RegisterMenuCommand("InitializeLibrary1", InitializeLibrary1Click);
  state.RegisterMenuCommand("ReCalLibrary1", ReCalLibrary1Click);
}

void AddLibraryCommands(app::CommandCatalog& catalog) {
  app::DialogCommand map = MapCommand(
      "lib-map", "what the selected library holds, element by element",
      "\"Move Media\": reads the slots, pickers, drives and IE ports of the library\n"
      "and lists them with their element addresses and media (a disc left in a\n"
      "picker is put into the lowest empty slot first). With --json the results\n"
      "list `elements`.");
  map.details += std::string("\n") + kOpening;
  map.options = {{"--barcodes", "", "read the volume tags too (\"barcode\" of each element)",
                  Kind::None, ""}};
  map.prepare = PrepareMap;
  catalog.push_back(map);

  app::DialogCommand move = MapCommand(
      "lib-move", "move one disc between two elements of the library",
      "Moves the disc of SRC to DST, each \"slot N\", \"drive N\" or \"mbox N\" (IE\n"
      "port) numbered from 1 in the library's order. A move into a drive waits\n"
      "until the drive is ready, unless --no-wait.");
  move.details += std::string("\n") + kOpening;
  move.arguments = "SRC DST";
  move.argumentCount = 2;
  move.options = {
      {"--flip", "", "turn the disc over on the move", Kind::None, ""},
      {"--no-wait", "", "do not wait for the destination drive to load", Kind::None, ""},
  };
  move.check = CheckMove;
  move.prepare = PrepareMove;
  catalog.push_back(move);

  app::DialogCommand sort = MapCommand(
      "lib-sort", "sort the library: VXO discs low, MO discs high",
      "\"Sort\": VXO discs to the lowest free slots, all other discs to the highest,\n"
      "then every disc out of the IE ports and the drives.");
  sort.details += std::string("\n") + kOpening;
  sort.prepare = Pending(PendingAction::Kind::Sort);
  catalog.push_back(sort);

  app::DialogCommand door = MapCommand(
      "lib-door", "open or close the library's door",
      "\"Open Door\" or \"Close/Cont.\"; closing re-reads the library.");
  door.details += std::string("\n") + kOpening;
  door.arguments = "open|close";
  door.argumentCount = 1;
  door.check = CheckDoor;
  door.prepare = PrepareDoor;
  catalog.push_back(door);

  app::DialogCommand mag = MapCommand("lib-release-mag", "release the library's magazine",
                                      "\"Release  Mag\" of the library map.");
  mag.details += std::string("\n") + kOpening;
  mag.prepare = Pending(PendingAction::Kind::ReleaseMagazine);
  catalog.push_back(mag);

  app::DialogCommand init;
  init.name = "lib-init";
  init.summary = "Initialize Element Status of the selected library";
  init.details = "\"Initialize Library\": the library takes stock of its elements.";
  init.menuItem = "InitializeLibrary1";
  catalog.push_back(init);

  app::DialogCommand recal;
  recal.name = "lib-recal";
  recal.summary = "recalibrate the selected H-series library";
  recal.details = "\"Recal H Library\": REZERO UNIT of the library.";
  recal.menuItem = "ReCalLibrary1";
  catalog.push_back(recal);
}

}  // namespace library

#include "sim/OperatorHands.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "sim/Disc.h"
#include "sim/Library.h"

namespace sim {

namespace {

// The questions of the drive dialogs that ask for a disc to be put in or
// taken out, by their prompt kind.
const std::vector<HandsPrompt> kPrompts = {
    {"insert-cleaning-disc", HandsAction::InsertCleaningDisc},
    {"insert-bp-disc", HandsAction::InsertTestDisc},
    {"insert-test-disc", HandsAction::InsertWritableDisc},
    {"remove-test-disc", HandsAction::RemoveDisc},
    {"remove-cleaning-disc", HandsAction::RemoveDisc},
    {"load-ie-port", HandsAction::LoadIePort},
    {"load-ie-port-vxo", HandsAction::LoadIePortVxo},
    {"load-ie-port-mo", HandsAction::LoadIePortMo},
    {"load-ie-port-cleaning", HandsAction::LoadIePortCleaning},
    {"empty-ie-port", HandsAction::EmptyIePort},
};

struct ActionName {
  HandsAction action;
  const char* name;
};

constexpr ActionName kActionNames[] = {
    {HandsAction::None, "none"},
    {HandsAction::InsertTestDisc, "insert a test disc"},
    {HandsAction::InsertWritableDisc, "insert a disc to be written"},
    {HandsAction::InsertCleaningDisc, "insert the cleaning disc"},
    {HandsAction::RemoveDisc, "remove the disc"},
    {HandsAction::LoadIePort, "put a test disc into the IE port"},
    {HandsAction::LoadIePortVxo, "put a VXO test disc into the IE port"},
    {HandsAction::LoadIePortMo, "put an MO test disc into the IE port"},
    {HandsAction::LoadIePortCleaning, "put the cleaning disc into the IE port"},
    {HandsAction::EmptyIePort, "empty the IE ports"},
};

// The disc kinds the IE port actions put in, preferred first.
struct IeKinds {
  HandsAction action;
  std::vector<std::string> kinds;
  bool sideAUp;
};

const std::vector<IeKinds> kIeKinds = {
    {HandsAction::LoadIePort, {"WO", "RW", "MO"}, true},
    {HandsAction::LoadIePortVxo, {"WO", "RW"}, true},
    {HandsAction::LoadIePortMo, {"MO"}, true},
    {HandsAction::LoadIePortCleaning, {"CLEAN"}, false},
};

bool AtIePort(HandsAction action) {
  return action == HandsAction::EmptyIePort ||
         std::any_of(kIeKinds.begin(), kIeKinds.end(),
                     [action](const IeKinds& k) { return k.action == action; });
}

bool Contains(const std::vector<std::string>& kinds, const std::string& kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The disc kinds that answer an insert action, preferred first.
std::vector<std::string> KindsFor(HandsAction action, const DiscAccess& access) {
  switch (action) {
    case HandsAction::InsertCleaningDisc:
      return access.cleaningKinds;
    case HandsAction::InsertWritableDisc: {
      std::vector<std::string> kinds = access.writableKinds;
      for (const std::string& k : access.testKinds)
        if (!Contains(kinds, k)) kinds.push_back(k);
      return kinds;
    }
    default:
      return access.testKinds;
  }
}

// The bench disc to insert: one that came out of this drive first (the
// operator puts the same test disc back), else the first of the most
// preferred kind. -1 when none fits.
// `usable` (when given) narrows the choice.
int PickFromBench(const std::vector<BenchDisc>& bench, const std::vector<std::string>& kinds,
                  uint8_t port, uint8_t target,
                  const std::function<bool(const BenchDisc&)>& usable = {}) {
  const auto fits = [&](const BenchDisc& d) { return !usable || usable(d); };
  for (size_t i = bench.size(); i-- > 0;) {
    const BenchDisc& d = bench[i];
    if (d.fromPort == port && d.fromTarget == target && Contains(kinds, d.info.kind) && fits(d))
      return static_cast<int>(i);
  }
  for (const std::string& kind : kinds)
    for (size_t i = 0; i < bench.size(); ++i)
      if (bench[i].info.kind == kind && fits(bench[i])) return static_cast<int>(i);
  return -1;
}

// A disc known by its kind, its label and its serial numbers.
std::string Identity(const Disc& disc) {
  return std::string(DiscKindName(disc.Kind())) + "|" + disc.Barcode() + "|" +
         std::to_string(disc.SerialOf(0)) + "|" + std::to_string(disc.SerialOf(1));
}

std::string Identity(const nlohmann::json& description) {
  std::string error;
  const std::shared_ptr<Disc> disc = Disc::FromJson(description, "disc", error);
  return disc ? Identity(*disc) : std::string();
}

std::string Text(const char* format, const std::string& a, const std::string& b = {},
                 const std::string& c = {}) {
  char text[1024];
  std::snprintf(text, sizeof text, format, a.c_str(), b.c_str(), c.c_str());
  return text;
}

// A disc as the hands' messages name it.
DiscInfo InfoOf(const Disc& disc) {
  DiscInfo info;
  info.kind = DiscKindName(disc.Kind());
  if (!disc.IsCleaning()) info.serial = disc.SerialText();
  return info;
}

}  // namespace

bool OperatorHands::OperatorsOwn(const std::string& identity) const {
  if (identity.empty()) return false;
  for (const BenchDisc& d : lab_.spec_.bench)
    if (Identity(d.description) == identity) return true;
  return false;
}

const std::vector<HandsPrompt>& HandsPrompts() { return kPrompts; }

HandsAction HandsActionFor(const std::string& kind) {
  for (const HandsPrompt& p : kPrompts)
    if (kind == p.kind) return p.action;
  return HandsAction::None;
}

const char* HandsActionName(HandsAction action) {
  for (const ActionName& a : kActionNames)
    if (a.action == action) return a.name;
  return "none";
}

HandsOutcome OperatorHands::OnQuestionAnswered(const std::string& kind, bool answeredYes,
                                               uint8_t hostAdapter, uint8_t target) {
  if (!answeredYes) return {};
  HandsAction action = HandsActionFor(kind);
  if (action == HandsAction::None) return {};
  return Perform(action, hostAdapter, target);
}

HandsOutcome OperatorHands::Perform(HandsAction action, uint8_t port, uint8_t target) {
  HandsOutcome out;
  out.action = action;
  if (action == HandsAction::None) {
    out.done = true;
    return out;
  }
  if (sim::AtIePort(action)) return AtIePort(action, port, target);
  // One action at a time: what is looked at stays so until the disc moves.
  std::lock_guard lock(lab_.mutex_);
  const std::string where = AddressText(port, target);
  const DiscAccess* access = lab_.DiscAccessAt(port, target);
  if (!access) {
    out.message = Text("Simulated operator: cannot %s: there is no drive at %s.",
                       HandsActionName(action), where);
    return out;
  }
  if (action == HandsAction::RemoveDisc) {
    std::string message;
    out.done = lab_.RemoveToBench(port, target, message);
    out.message = Text("Simulated operator: %s", message);
    return out;
  }

  const std::vector<std::string> kinds = KindsFor(action, *access);
  DiscInfo held;
  const bool holds = lab_.DiscIn(port, target, held);
  const bool heldFits = holds && Contains(kinds, held.kind);
  if (heldFits && held.loaded) {
    out.done = true;
    out.message = Text("Simulated operator: the drive at %s already holds %s.", where,
                       DiscLabel(held));
    return out;
  }
  if (kinds.empty()) {
    out.message = Text("Simulated operator: cannot %s at %s: the drive takes no such disc.",
                       HandsActionName(action), where);
    return out;
  }
  if (!heldFits && PickFromBench(lab_.Bench(), kinds, port, target) < 0) {
    std::string wanted;
    for (const std::string& k : kinds) wanted += (wanted.empty() ? "" : " or ") + k;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Simulated operator: cannot %s at %s: there is no %s disc on the bench.",
                  HandsActionName(action), where.c_str(), wanted.c_str());
    out.message = text;
    return out;
  }
  std::string said;
  if (holds) {
    // The disc in the drive comes out first; an ejected disc that fits is
    // pushed back in.
    std::string message;
    if (!lab_.RemoveToBench(port, target, message)) {
      out.message = Text("Simulated operator: %s", message);
      return out;
    }
    said = message;
  }
  const int index = PickFromBench(lab_.Bench(), kinds, port, target);
  std::string message;
  // "A side UP": a test disc goes in with side A facing the head.
  const int side = action == HandsAction::InsertTestDisc ? 0 : -1;
  out.done = index >= 0 &&
             lab_.InsertFromBench(static_cast<size_t>(index), port, target, message, side);
  out.message = said.empty() ? Text("Simulated operator: %s", message)
                             : Text("Simulated operator: %s %s", said, message);
  return out;
}

HandsOutcome OperatorHands::AtIePort(HandsAction action, uint8_t port, uint8_t target) {
  HandsOutcome out;
  out.action = action;
  std::lock_guard lock(lab_.mutex_);
  // The library the dialog works on: the one at the address, or the one
  // whose drive the dialog has selected for the moment.
  std::shared_ptr<Library> library;
  std::pair<uint8_t, uint8_t> at;
  for (const auto& [address, device] : lab_.devices_) {
    auto lib = std::dynamic_pointer_cast<Library>(device);
    if (!lib) continue;
    bool match = address == std::make_pair(port, target);
    for (const Library::DriveLink& link : lib->DriveLinks())
      match = match || (link.port == port && link.target == target);
    if (match) {
      library = lib;
      at = address;
      break;
    }
  }
  if (!library) {
    out.message = Text("Simulated operator: cannot %s: there is no library at %s.",
                       HandsActionName(action), AddressText(port, target));
    return out;
  }
  const std::string where = AddressText(at.first, at.second);
  // Takes the disc out of IE port i onto the bench; the text says what was taken.
  auto takeOut = [&](size_t i, std::string& said) {
    std::string barcodeB, error;
    const auto address = static_cast<uint16_t>(kFirstIePortAddress + i);
    std::shared_ptr<Disc> disc = library->TakeDisc(address, barcodeB, error);
    if (!disc) return false;
    BenchDisc b;
    b.description = disc->ToJson();
    b.info = InfoOf(*disc);
    b.fromPort = at.first;
    b.fromTarget = at.second;
    said += Text("%sTook %s out of IE port %s", said.empty() ? "" : " ", DiscLabel(b.info),
                 std::to_string(i + 1));
    said += Text(" of the library at %s onto the bench.", where);
    lab_.bench_.push_back(std::move(b));
    return true;
  };

  if (action == HandsAction::EmptyIePort) {
    std::string said;
    for (size_t i = 0; i < library->Settings().iePorts; ++i) takeOut(i, said);
    out.done = true;
    out.message = said.empty() ? Text("Simulated operator: the IE ports of the library at %s "
                                      "are empty.",
                                      where)
                               : "Simulated operator: " + said;
    return out;
  }

  // The tests read the first IE port: the operator uses that one, and only
  // with the labelled discs of the bench. A disc the library put out there
  // (a user disc) is taken out, never taken for a test disc.
  const IeKinds& wanted =
      *std::find_if(kIeKinds.begin(), kIeKinds.end(),
                    [action](const IeKinds& k) { return k.action == action; });
  const auto own = [this](const BenchDisc& d) { return OperatorsOwn(Identity(d.description)); };
  std::shared_ptr<Disc> held = library->DiscAt(kFirstIePortAddress);
  if (held && Contains(wanted.kinds, DiscKindName(held->Kind())) &&
      OperatorsOwn(Identity(*held))) {
    out.done = true;
    out.message = Text("Simulated operator: IE port 1 of the library at %s already holds %s.",
                       where, DiscLabel(InfoOf(*held)));
    return out;
  }
  if (PickFromBench(lab_.bench_, wanted.kinds, at.first, at.second, own) < 0) {
    std::string kinds;
    for (const std::string& k : wanted.kinds) kinds += (kinds.empty() ? "" : " or ") + k;
    out.message = Text("Simulated operator: cannot %s of the library at %s: there is no %s disc "
                       "on the bench.",
                       HandsActionName(action), where, kinds);
    return out;
  }
  std::string said;
  if (held && !takeOut(0, said)) {
    out.message = Text("Simulated operator: cannot take the disc out of IE port 1 of the "
                       "library at %s.",
                       where);
    return out;
  }
  const int index = PickFromBench(lab_.bench_, wanted.kinds, at.first, at.second, own);
  BenchDisc& chosen = lab_.bench_[static_cast<size_t>(index)];
  nlohmann::json description = chosen.description;
  // "LABEL SIDE UP": a test disc goes in with side A up.
  if (wanted.sideAUp && description.is_object() && description.contains("side"))
    description["side"] = 0;
  std::string error;
  std::shared_ptr<Disc> disc = Disc::FromJson(description, "disc", error);
  if (!disc || !library->PlaceDisc(kFirstIePortAddress, disc, "", error)) {
    out.message = Text("Simulated operator: IE port 1 of the library at %s did not take %s: %s",
                       where, DiscLabel(chosen.info), error);
    return out;
  }
  said += Text("%sPut %s into IE port 1", said.empty() ? "" : " ", DiscLabel(InfoOf(*disc)));
  said += Text(" of the library at %s.", where);
  lab_.bench_.erase(lab_.bench_.begin() + index);
  out.done = true;
  out.message = "Simulated operator: " + said;
  return out;
}

}  // namespace sim

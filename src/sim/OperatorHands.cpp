#include "sim/OperatorHands.h"

#include <algorithm>
#include <cstdio>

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
};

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
int PickFromBench(const std::vector<BenchDisc>& bench, const std::vector<std::string>& kinds,
                  uint8_t port, uint8_t target) {
  for (size_t i = bench.size(); i-- > 0;) {
    const BenchDisc& d = bench[i];
    if (d.fromPort == port && d.fromTarget == target && Contains(kinds, d.info.kind))
      return static_cast<int>(i);
  }
  for (const std::string& kind : kinds)
    for (size_t i = 0; i < bench.size(); ++i)
      if (bench[i].info.kind == kind) return static_cast<int>(i);
  return -1;
}

std::string Text(const char* format, const std::string& a, const std::string& b = {}) {
  char text[1024];
  std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
  return text;
}

}  // namespace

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

}  // namespace sim

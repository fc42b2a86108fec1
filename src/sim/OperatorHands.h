#pragma once
// The operator's hands in a simulated lab. The dialogs ask the operator for
// physical actions (load a disc, insert the cleaning disc, remove the disc,
// put a disc into a library's IE port or empty it); when such a question is
// answered Yes, the hands carry the action out on the drive (or library) at
// the given address with the discs of the lab's bench. A person can also move
// discs by hand through the same object.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Lab.h"

namespace sim {

enum class HandsAction {
  None,                // the question asks for nothing physical
  InsertTestDisc,      // a test disc of the drive's kind
  InsertWritableDisc,  // a test disc to be written (rewritable preferred)
  InsertCleaningDisc,  // the cleaning disc
  RemoveDisc,          // the disc out of the drive, onto the bench
  // At a library's first IE port (the library at the address, or the
  // library whose drive is at the address):
  LoadIePort,          // a test disc, VXO preferred
  LoadIePortVxo,       // a VXO test disc, side A up
  LoadIePortMo,        // an MO test disc, side A up
  LoadIePortCleaning,  // the cleaning disc
  EmptyIePort,         // every IE port's disc out onto the bench
};

// A question of the dialogs that asks for a physical action, recognised by
// its prompt kind ("insert-cleaning-disc"), never by its wording.
struct HandsPrompt {
  const char* kind;
  HandsAction action;
};

// The prompts the hands recognise, in the order they are tried.
const std::vector<HandsPrompt>& HandsPrompts();
// The action a question of that prompt kind asks for.
HandsAction HandsActionFor(const std::string& kind);
const char* HandsActionName(HandsAction action);

struct HandsOutcome {
  HandsAction action = HandsAction::None;
  bool done = false;    // the action was carried out (or nothing was needed)
  std::string message;  // what the hands did or why they could not; empty for no action
};

class OperatorHands {
 public:
  explicit OperatorHands(Lab& lab) : lab_(lab) {}

  // The hook of the application's question service: called when a question
  // has been answered, before the answer goes back to the thread that asked,
  // with the address of the device the dialog works on. A message box with
  // only an OK button counts as answered Yes. Answered No, or a question that
  // asks for nothing physical: nothing happens and the outcome's action is
  // None. An action that cannot be carried out (no fitting disc on the bench)
  // changes nothing and says why in the message.
  HandsOutcome OnQuestionAnswered(const std::string& kind, bool answeredYes, uint8_t hostAdapter,
                                  uint8_t target);

  // Carries out one action on the drive at an address.
  HandsOutcome Perform(HandsAction action, uint8_t hostAdapter, uint8_t target);

  // By hand: the loose discs, and moving one into or out of a drive.
  std::vector<BenchDisc> BenchDiscs() const { return lab_.Bench(); }
  bool Insert(size_t benchIndex, uint8_t hostAdapter, uint8_t target, std::string& message) {
    return lab_.InsertFromBench(benchIndex, hostAdapter, target, message);
  }
  bool Remove(uint8_t hostAdapter, uint8_t target, std::string& message) {
    return lab_.RemoveToBench(hostAdapter, target, message);
  }

 private:
  HandsOutcome AtIePort(HandsAction action, uint8_t port, uint8_t target);
  // Whether the disc of that identity is one of the operator's own (listed
  // on the lab's bench as the lab file gives it).
  bool OperatorsOwn(const std::string& identity) const;

  Lab& lab_;
};

}  // namespace sim

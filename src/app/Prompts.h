#pragma once
// The named questions a dialog asks the operator. Answer scripts (vxo
// --answer KIND=yes) and the simulated operator's hands act on the kind,
// never on the wording of the text.

#include <string_view>

namespace app {

enum class Prompt {
  None,                // a plain message
  InsertTestDisc,      // load a test disc of the drive's kind
  InsertBpDisc,        // load the disc the basic performance test writes
  InsertCleaningDisc,  // load the cleaning disc
  RemoveTestDisc,      // take the test disc out
  RemoveCleaningDisc,  // take the cleaning disc out
  ContinueAfterError,  // go on after a failed step
  CompareError,        // read data miscompare: go on?
  ContinueAfterBpFailed,
  LoadIePort,          // put a disc into the library's IE port
  EmptyIePort,         // take the disc out of the IE port
  Confirm,             // any other yes/no question
};

struct PromptName {
  Prompt prompt;
  const char* name;
};

// {kind, name} in one table: "insert-test-disc" ...
inline constexpr PromptName kPromptNames[] = {
    {Prompt::None, ""},
    {Prompt::InsertTestDisc, "insert-test-disc"},
    {Prompt::InsertBpDisc, "insert-bp-disc"},
    {Prompt::InsertCleaningDisc, "insert-cleaning-disc"},
    {Prompt::RemoveTestDisc, "remove-test-disc"},
    {Prompt::RemoveCleaningDisc, "remove-cleaning-disc"},
    {Prompt::ContinueAfterError, "continue-after-error"},
    {Prompt::CompareError, "compare-error"},
    {Prompt::ContinueAfterBpFailed, "continue-after-bp-failed"},
    {Prompt::LoadIePort, "load-ie-port"},
    {Prompt::EmptyIePort, "empty-ie-port"},
    {Prompt::Confirm, "confirm"},
};

constexpr const char* PromptKindName(Prompt prompt) {
  for (const PromptName& p : kPromptNames)
    if (p.prompt == prompt) return p.name;
  return "";
}

}  // namespace app

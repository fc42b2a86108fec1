#pragma once
// The named questions a dialog asks the operator. Answer scripts (vxo
// --answer KIND=yes) and the simulated operator's hands act on the kind,
// never on the wording of the text.

#include <string>
#include <string_view>

#include "ui/Application.h"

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
  LoadIePortVxo,       // put a VXO test disc into the IE port
  LoadIePortMo,        // put an MO test disc into the IE port
  LoadIePortCleaning,  // put the cleaning disc into the IE port
  EmptyIePort,         // take the disc out of the IE port
  RunDriveTests,       // run the basic performance test of a library's drives?
  RunLibraryTest,      // run a library's move exercise?
  DiscInPicker,        // put a disc found in a picker back into its slot?
  DiscInDrive,         // put a disc found in a drive back into its slot?
  CheckBarcode,        // is the barcode read the disc's?
  Confirm,             // any other yes/no question
  ProgramError,        // an error box of the program itself (not a question)
  DeviceError,         // an error box of the device layer (transport failures)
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
    {Prompt::LoadIePortVxo, "load-ie-port-vxo"},
    {Prompt::LoadIePortMo, "load-ie-port-mo"},
    {Prompt::LoadIePortCleaning, "load-ie-port-cleaning"},
    {Prompt::EmptyIePort, "empty-ie-port"},
    {Prompt::RunDriveTests, "run-drive-tests"},
    {Prompt::RunLibraryTest, "run-library-test"},
    {Prompt::DiscInPicker, "disc-in-picker"},
    {Prompt::DiscInDrive, "disc-in-drive"},
    {Prompt::CheckBarcode, "check-barcode"},
    {Prompt::Confirm, "confirm"},
    {Prompt::ProgramError, "program-error"},
    {Prompt::DeviceError, "device-error"},
};

constexpr const char* PromptKindName(Prompt prompt) {
  for (const PromptName& p : kPromptNames)
    if (p.prompt == prompt) return p.name;
  return "";
}

// An error box of the program: the program's title as caption, kind
// "program-error" (what tells a script that the command failed).
inline void ShowErrorBox(ui::Application& app, const std::string& text, const char* caption,
                         bool topmost = false) {
  app.MessageBox(ui::MessageRequest{text, caption, ui::MessageButtons::Ok, topmost,
                                    PromptKindName(Prompt::ProgramError)});
}

}  // namespace app

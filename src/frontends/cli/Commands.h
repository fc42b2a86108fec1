#pragma once
// The subcommands of vxo: the dialog commands the program's dialogs describe
// (their options bound to the dialogs' controls), the usage texts made from
// them, and the few presenters that print a command's result their own way.

#include <map>
#include <string>
#include <vector>

#include "app/DialogCommand.h"
#include "frontends/cli/Runner.h"

namespace cli {

const app::CommandCatalog& Commands();
const app::DialogCommand* FindCommand(const std::string& name);
// The presenter of a command, or null.
const Presenter* FindPresenter(const std::string& name);

// Checks a command's arguments before any device is opened: the number of
// positional arguments, the values of radio and up-down options, the
// command's own check. False with `error` (a usage error).
bool CheckArguments(const app::DialogCommand& command, const app::CommandArguments& arguments,
                    std::string& error);

std::string ProgramHelp();
std::string CommandHelp(const app::DialogCommand& command);

}  // namespace cli

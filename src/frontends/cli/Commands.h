#pragma once
// The subcommands of vxo, one per menu command: their arguments, options,
// help texts and what each does on the runner.

#include <map>
#include <string>
#include <vector>

#include "frontends/cli/Runner.h"

namespace cli {

struct Invocation {
  std::string name;
  std::vector<std::string> arguments;          // positional
  std::map<std::string, std::string> options;  // the command's own options ("" for a flag)
  bool Has(const std::string& option) const { return options.count(option) != 0; }
  std::string Value(const std::string& option) const {
    auto it = options.find(option);
    return it == options.end() ? std::string() : it->second;
  }
};

struct CommandOption {
  const char* name;       // "--long"
  const char* valueName;  // nullptr: a flag
  const char* help;
};

struct CommandSpec {
  const char* name;
  const char* arguments;  // as shown in the usage ("H:T:L"), "" for none
  size_t argumentCount;
  const char* summary;
  const char* details;
  std::vector<CommandOption> options;
  // Checks the arguments before any device is opened; false = usage error.
  bool (*check)(const Invocation& invocation, std::string& error);
  // Runs the command on the started program; returns the exit code.
  int (*run)(Runner& runner, const Invocation& invocation);
};

const std::vector<CommandSpec>& Commands();
const CommandSpec* FindCommand(const std::string& name);
const CommandOption* FindCommandOption(const CommandSpec& plan, const std::string& name);

std::string ProgramHelp();
std::string CommandHelp(const CommandSpec& plan);

}  // namespace cli

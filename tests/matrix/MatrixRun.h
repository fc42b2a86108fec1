#pragma once
// One command of the program run in-process as vxo runs it (session, headless
// application, generic driver), on a lab file in a working directory, with
// every command it sends recorded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/DialogCommand.h"

namespace matrix {

struct SentCommand {
  uint8_t port = 0, target = 0;
  uint8_t opcode = 0;
  uint16_t status = 0;
};

struct RunResult {
  int exitCode = -1;
  std::optional<uint16_t> status;
  std::string out, err;
  std::vector<SentCommand> trace;
  bool idle = true;         // no dialog left with a run going
  std::string openError;    // the session could not open
};

struct Invocation {
  std::string command;  // "bp", "lib-map" ...
  std::string device;   // "H:T:L"
  app::CommandArguments arguments;
};

// Runs `call` in `workdir` on the lab file `labFile`; every question is
// answered Yes.
RunResult RunInProcess(const Invocation& call, const std::string& workdir,
                       const std::string& labFile);

}  // namespace matrix

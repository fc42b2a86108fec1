#pragma once
// vxo's report output and the decoders run without a device:
//
//   * after report-defects, report-hlib and report-hv: each file's path, and
//     with --stdout the report's text;
//   * decode-hv-trace events|tasks FILE and decode-hlib-events FILE: FILE is
//     a raw log page (34h, 33h or the H-series 33h) as the library returned
//     it; standard output gets exactly the text the report would append.

#include <string>
#include <vector>

#include "frontends/cli/Runner.h"

namespace cli {

void TellReportFiles(Runner& runner, const app::CommandArguments& arguments, const Outcome& outcome);

// Whether `word` names a decode command.
bool IsDecodeCommand(const std::string& word);
// Runs a decode command (arguments after its name); returns the exit code.
int RunDecodeCommand(const std::string& name, const std::vector<std::string>& arguments);
// The lines of the decode commands in vxo --help.
std::string DecodeCommandsHelp();

}  // namespace cli

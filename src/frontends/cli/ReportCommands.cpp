/*
 * Prints the files a report run wrote and runs the decoders that need no device. TellReportFiles
 * reads the texts the runner kept from the last worker dialog's results. RunDecodeCommand picks an
 * entry of kDecodeCommands by name and, for decode-hv-trace, by its first argument. It then reads
 * the page file and writes the decoder's text to stdout.
 */
#include "frontends/cli/ReportCommands.h"

#include <cerrno>
#include <cstdio>

#include "decoders/HlibLog.h"
#include "decoders/HvTrace.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"

namespace cli {
namespace {

// A log page is at most 4 + 65,535 bytes; a file larger than this is no page.
constexpr size_t kPageFileMax = 4 + 65535;

// The files a report run wrote, by the keys it noted them under.
constexpr const char* kFileKeys[] = {"reportFile", "dumpFile35", "dumpFile36", "rawPage33",
                                     "rawPage34"};

// Drops a CR only when an LF follows it, so "a\r\nb" becomes "a\nb" while other CRs stay.
std::string WithLineFeeds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

struct DecodeCommand {
  const char* name;
  const char* kind;  // the first argument it takes ("" none)
  const char* usage;
  // Takes the page's bytes and length and returns the report text.
  std::string (*decode)(const uint8_t*, size_t);
};

constexpr DecodeCommand kDecodeCommands[] = {
    {"decode-hv-trace", "events", "decode-hv-trace events FILE", decoders::DecodeHvEventHistory},
    {"decode-hv-trace", "tasks", "decode-hv-trace tasks FILE", decoders::DecodeHvTaskHistory},
    {"decode-hlib-events", "", "decode-hlib-events FILE", decoders::DecodeHlibEvents},
};

int Usage(const std::string& name, const std::string& why) {
  // Prints the usage of every entry with this name on one line, which gives two usages for
  // decode-hv-trace.
  std::fprintf(stderr, "vxo: %s\nUsage:", why.c_str());
  for (const DecodeCommand& c : kDecodeCommands)
    if (name == c.name) std::fprintf(stderr, " vxo %s", c.usage);
  std::fprintf(stderr, "\n");
  return kExitUsage;
}

// The whole file, at most kPageFileMax bytes, not through a link; false
// with the file's name and the reason.
bool ReadPageFile(const std::string& path, std::string& bytes, std::string& error) {
  const int err = platform::ReadWorkdirFile(path, bytes, kPageFileMax);
  // EFBIG is taken as the file being over kPageFileMax bytes; any other nonzero code gets the
  // general file failure text.
  if (err == EFBIG) error = path + ": larger than a log page (65,539 bytes)";
  else if (err != 0) error = platform::FileFailureText(path, err);
  return err == 0;
}

}  // namespace

void TellReportFiles(Runner& runner, const app::CommandArguments& arguments, const Outcome&) {
  const std::map<std::string, std::string> texts = runner.LastResultTexts();
  for (const char* key : kFileKeys) {
    auto it = texts.find(key);
    if (it == texts.end()) continue;
    runner.Out().Line(platform::PrintableText(it->second));
    runner.Out().Set(key, it->second);
  }
  auto report = texts.find("reportFile");
  // Without --stdout, or when no reportFile was noted, listing the paths is all.
  if (!arguments.Has("--stdout") || report == texts.end()) return;
  std::string text;
  // Reads at most 64 MiB. A failure only warns, because the outcome has already been decided.
  const int err = platform::ReadWorkdirFile(report->second, text, uint64_t{64} << 20);
  if (err != 0) {
    runner.Out().Warning(platform::FileFailureText(report->second, err));
    return;
  }
  runner.Out().Set("report", text);
  runner.Out().Line(WithLineFeeds(text));
}

bool IsDecodeCommand(const std::string& word) {
  for (const DecodeCommand& c : kDecodeCommands)
    if (word == c.name) return true;
  return false;
}

int RunDecodeCommand(const std::string& name, const std::vector<std::string>& arguments) {
  const DecodeCommand* command = nullptr;
  std::vector<std::string> rest = arguments;
  for (const DecodeCommand& c : kDecodeCommands) {
    if (name != c.name) continue;
    // An empty kind accepts any arguments; otherwise the first argument must equal it. For
    // "decode-hv-trace tasks f.bin" the events entry is skipped and the tasks entry matches.
    if (*c.kind == '\0' || (!rest.empty() && rest.front() == c.kind)) {
      command = &c;
      break;
    }
  }
  // Help is checked after the lookup, so it works without a kind; it exits 0 even though Usage
  // writes to stderr.
  if (!arguments.empty() && (arguments.front() == "--help" || arguments.front() == "-h")) {
    Usage(name, "decodes a raw log page file to its report text on standard output");
    return kExitOk;
  }
  if (command == nullptr) return Usage(name, name + " needs events or tasks");
  // Removes the kind word, leaving ["f.bin"] in the example.
  if (*command->kind != '\0') rest.erase(rest.begin());
  if (rest.size() != 1) return Usage(name, std::string(command->usage) + ": one FILE");
  std::string bytes;
  std::string error;
  if (!ReadPageFile(rest.front(), bytes, error)) {
    std::fprintf(stderr, "vxo: %s\n", platform::PrintableText(error).c_str());
    return kExitFailed;
  }
  const std::string text =
      command->decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Succeeds only if every byte was written and the flush worked.
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written ? kExitOk : kExitFailed;
}

std::string DecodeCommandsHelp() {
  // Each description follows 22 padded blanks after the two-space indent, so it starts in column
  // 25 below its command line.
  return platform::Format("  %s\n  %-22s%s\n  %s\n  %-22s%s\n", "decode-hv-trace events|tasks FILE",
                          "", "decode a saved Hv-series trace page, 34h or 33h (no device)",
                          "decode-hlib-events FILE", "",
                          "decode a saved H-series event page, 33h (no device)");
}

}  // namespace cli

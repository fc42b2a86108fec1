/*
 * Reports a run either as text while it goes or as one JSON document printed by Finish. The
 * reporting methods take mutex_, record the item in doc_ (Append does so only with --json) and
 * print it through Print, which does nothing with --json. Errors, warnings, traces and the
 * simulation notice go to stderr in both modes.
 */
#include "frontends/cli/Output.h"

#include "platform/WorkdirFile.h"

namespace cli {
namespace {

// Message texts may hold CR LF line ends; a terminal wants LF.
std::string WithoutCr(const std::string& text) {
  // "Done\r\n" becomes "Done": the CR before the LF is dropped and trailing line ends are trimmed,
  // leaving Print to add the one line feed.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// What reaches the terminal: line breaks stay (LF, and CR just before
// one), every other control byte shows as "\xNN", so device text inside a
// line cannot drive the terminal.
std::string ForTerminal(const std::string& text) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t eol = text.find('\n', at);
    size_t end = eol == std::string::npos ? text.size() : eol;
    // A CR is kept only right before the LF; a lone CR elsewhere goes through PrintableText with
    // the rest of the line.
    if (eol != std::string::npos && end > at && text[end - 1] == '\r') --end;
    out += platform::PrintableText(std::string_view(text).substr(at, end - at));
    if (eol == std::string::npos) return out;
    // Appends the line end as found, "\n" or "\r\n".
    out.append(text, end, eol + 1 - end);
    at = eol + 1;
  }
}

}  // namespace

// Only a --json run prints the document: a text run that kept every status
// line would grow without end over a long exercise.
void Output::Append(const char* key, nlohmann::json value) {
  if (!json_) return;
  // The first value under a key creates its list.
  if (!doc_.contains(key)) doc_[key] = nlohmann::json::array();
  doc_[key].push_back(std::move(value));
}

void Output::SetCommand(const std::string& command) {
  std::lock_guard lock(mutex_);
  doc_["command"] = command;
}

void Output::Print(const std::string& text) {
  if (json_) return;
  std::fputs(ForTerminal(text).c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void Output::Status(const std::string& text) {
  std::lock_guard lock(mutex_);
  Append("statusLines", text);
  Print(WithoutCr(text));
}

void Output::Box(const ui::MessageRecord& r) {
  std::lock_guard lock(mutex_);
  nlohmann::json m;
  m["caption"] = r.caption;
  m["text"] = r.text;
  // The JSON keeps every box's answer; the text line shows it only for Yes/No questions.
  m["buttons"] = r.buttons == ui::MessageButtons::YesNo ? "YesNo" : "OK";
  m["answer"] = ui::ModalResultName(r.answer);
  if (!r.kind.empty()) m["kind"] = r.kind;
  Append("messages", std::move(m));
  std::string line = r.caption.empty() ? std::string() : "[" + r.caption + "] ";
  line += WithoutCr(r.text);
  if (r.buttons == ui::MessageButtons::YesNo) {
    line += " -> ";
    line += ui::ModalResultName(r.answer);
  }
  Print(line);
}

void Output::Trace(const std::string& text) {
  std::lock_guard lock(mutex_);
  std::fputs(ForTerminal(text).c_str(), err_);
  std::fputc('\n', err_);
  std::fflush(err_);
}

void Output::Note(const std::string& text) {
  std::lock_guard lock(mutex_);
  Append("notes", text);
  Print("* " + text);
}

void Output::Dialog(const FormSnapshot& snapshot, bool print) {
  std::lock_guard lock(mutex_);
  Append("dialogs", SnapshotJson(snapshot));
  if (!print) return;
  for (const std::string& line : SnapshotLines(snapshot)) Print(line);
}

void Output::Line(const std::string& text) {
  std::lock_guard lock(mutex_);
  Print(text);
}

void Output::Error(const std::string& text) {
  std::lock_guard lock(mutex_);
  // A later error replaces an earlier one in the document.
  doc_["error"] = text;
  std::fprintf(err_, "vxo: %s\n", ForTerminal(WithoutCr(text)).c_str());
  std::fflush(err_);
}

void Output::Warning(const std::string& text) {
  std::lock_guard lock(mutex_);
  Append("warnings", text);
  std::fprintf(err_, "vxo: %s\n", ForTerminal(WithoutCr(text)).c_str());
  std::fflush(err_);
}

void Output::Set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  doc_[key] = std::move(value);
}

void Output::SetDevice(uint8_t hostAdapter, uint8_t target, uint8_t lun, bool useSpti) {
  std::lock_guard lock(mutex_);
  doc_["device"] = {{"hostAdapter", hostAdapter},
                    {"target", target},
                    {"lun", lun},
                    {"interface", useSpti ? "SPTI" : "ASPI"}};
}

void Output::SetSimulated(bool simulated, const std::string& notice) {
  std::lock_guard lock(mutex_);
  doc_["simulated"] = simulated;
  if (!simulated) return;
  // The notice goes to stderr even with --json, which keeps stdout for the document.
  std::fprintf(err_, "vxo: %s\n", WithoutCr(notice).c_str());
  std::fflush(err_);
}

int Output::Finish(int exitCode, std::optional<uint16_t> status) {
  std::lock_guard lock(mutex_);
  // Without --json the lines have already gone out, so nothing is printed here.
  if (!json_) return exitCode;
  doc_["exitCode"] = exitCode;
  doc_["status"] = status ? nlohmann::json(*status) : nlohmann::json(nullptr);
  // These lists are present even when nothing was added, so a reader always finds arrays;
  // "warnings" appears only once a warning was given.
  for (const char* key : {"messages", "statusLines", "dialogs", "notes"})
    if (!doc_.contains(key)) doc_[key] = nlohmann::json::array();
  // Texts from devices need not be UTF-8; the document always is.
  const std::string text = doc_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fputs(text.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
  return exitCode;
}

}  // namespace cli

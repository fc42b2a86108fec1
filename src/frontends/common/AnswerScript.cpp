/*
 * Parses the --answers list and --answer KEY=yes|no options, and answers the program's questions
 * from them. AnswerQuestion tries, in order, the keyed answers (the key matched without case
 * against the prompt kind or the caption), then the next scripted answer, and only when the script
 * is used up the caller's own keyed answers and then the fallback. A scripted "ok" is dropped by
 * AcknowledgeOk when an OK-only box is shown. One mutex guards the queue, since questions and
 * boxes may come from any thread.
 */
#include "frontends/common/AnswerScript.h"

#include <cctype>
#include <iterator>

namespace frontend {
namespace {

// One table serves both parsing words into answers and naming answers back.
struct AnswerName {
  ScriptedAnswer answer;
  const char* name;
};
constexpr AnswerName kAnswerNames[] = {
    {ScriptedAnswer::Yes, "yes"},
    {ScriptedAnswer::No, "no"},
    {ScriptedAnswer::Ok, "ok"},
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The unsigned char casts keep tolower defined for bytes above 127.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The first keyed answer whose key is the question's prompt kind or caption.
std::optional<ui::ModalResult> KeyedAnswerTo(const std::vector<KeyedAnswer>& keyed,
                                             std::string_view kind, std::string_view caption) {
  // An empty kind or caption matches no key.
  for (const KeyedAnswer& k : keyed) {
    if ((!kind.empty() && SameIgnoringCase(k.key, kind)) ||
        (!caption.empty() && SameIgnoringCase(k.key, caption)))
      return k.answer;
  }
  return std::nullopt;
}

}  // namespace

bool ParseAnswerList(std::string_view list, std::vector<ScriptedAnswer>& answers,
                     std::string& error) {
  std::vector<ScriptedAnswer> parsed;
  size_t start = 0;
  // The `<=` lets an empty list, or an empty entry as in "yes,,no" or a trailing comma, reach the
  // check and fail. "Yes, no" gives Yes then No.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view entry = Trim(list.substr(start, comma - start));
    const AnswerName* found = nullptr;
    for (const AnswerName& n : kAnswerNames)
      if (SameIgnoringCase(entry, n.name)) found = &n;
    if (!found) {
      error = "--answers: \"" + std::string(entry) + "\" is not yes, no or ok";
      return false;
    }
    parsed.push_back(found->answer);
    start = comma + 1;
  }
  // Appended only once every entry has parsed, so a failing list leaves `answers` as it was.
  answers.insert(answers.end(), parsed.begin(), parsed.end());
  return true;
}

const char* ScriptedAnswerName(ScriptedAnswer answer) {
  for (const AnswerName& n : kAnswerNames)
    if (n.answer == answer) return n.name;
  // Empty for a value missing from the table.
  return "";
}

bool ParseKeyedAnswer(std::string_view text, KeyedAnswer& answer, std::string& error) {
  // Splitting at the last '=' keeps an '=' inside a caption in the key: "a=b = no" gives key "a=b"
  // and No.
  const size_t eq = text.rfind('=');
  const std::string_view key = eq == std::string_view::npos ? std::string_view{} : Trim(text.substr(0, eq));
  const std::string_view value = eq == std::string_view::npos ? std::string_view{} : Trim(text.substr(eq + 1));
  if (key.empty() || (!SameIgnoringCase(value, "yes") && !SameIgnoringCase(value, "no"))) {
    error = "--answer takes KEY=yes or KEY=no (KEY: a prompt kind or a caption), not \"" +
            std::string(text) + "\"";
    return false;
  }
  answer.key = std::string(key);
  answer.answer = SameIgnoringCase(value, "yes") ? ui::ModalResult::Yes : ui::ModalResult::No;
  return true;
}

AnswerScript::AnswerScript(std::vector<ScriptedAnswer> answers,
                           std::optional<ui::ModalResult> fallback, std::vector<KeyedAnswer> keyed)
    : answers_(answers.begin(), answers.end()), fallback_(fallback), keyed_(std::move(keyed)) {
  // Any fallback other than Yes becomes No.
  if (fallback_ && *fallback_ != ui::ModalResult::Yes) fallback_ = ui::ModalResult::No;
}

std::optional<ui::ModalResult> AnswerScript::AnswerQuestion(std::string_view kind,
                                                            std::string_view caption,
                                                            const std::vector<KeyedAnswer>& own) {
  std::lock_guard lock(mutex_);
  if (auto keyed = KeyedAnswerTo(keyed_, kind, caption)) return keyed;
  if (answers_.empty()) {
    if (auto given = KeyedAnswerTo(own, kind, caption)) return given;
    return fallback_;
  }
  const ScriptedAnswer next = answers_.front();
  answers_.pop_front();
  // An "ok" still at the front counts as Yes here.
  return next == ScriptedAnswer::No ? ui::ModalResult::No : ui::ModalResult::Yes;
}

void AnswerScript::AcknowledgeOk() {
  std::lock_guard lock(mutex_);
  // Only an "ok" at the front is dropped; a yes or no waits for the next question.
  if (!answers_.empty() && answers_.front() == ScriptedAnswer::Ok) answers_.pop_front();
}

size_t AnswerScript::Left() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

}  // namespace frontend

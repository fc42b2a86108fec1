#pragma once
// The answers a program without a person gives to the dialogs' questions:
//
//   --answer KEY=yes|no   (repeatable) a question whose prompt kind
//                         ("insert-cleaning-disc") or caption ("CONTINUE
//                         AFTER BP FAILED") is KEY, case-insensitive;
//   --answers yes,no,ok   then the other questions in order;
//   the command's own     then the answers the command gives its dialogs'
//   answers               questions unless told otherwise (by prompt kind
//                         or caption, as --answer);
//   --yes or --no         the rest.
//
// A Yes/No question takes the first of these that applies ("ok" counts as
// yes). A question none of them answers is unanswered: it gets No and the
// run fails with its text. A box with only an OK button needs no answer; it
// consumes an "ok" entry standing first in the list, so a script that
// acknowledges each OK box in turn stays in step.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Types.h"

namespace frontend {

enum class ScriptedAnswer { Yes, No, Ok };

// "yes,no,ok" (case-insensitive, blanks around entries allowed). False with
// `error` naming the bad entry.
bool ParseAnswerList(std::string_view list, std::vector<ScriptedAnswer>& answers,
                     std::string& error);

const char* ScriptedAnswerName(ScriptedAnswer answer);  // "yes", "no", "ok"

// "KEY=yes" or "KEY=no" (KEY: a prompt kind or a caption). False with `error`.
struct KeyedAnswer {
  std::string key;
  ui::ModalResult answer = ui::ModalResult::No;
};
bool ParseKeyedAnswer(std::string_view text, KeyedAnswer& answer, std::string& error);

// Thread-safe.
class AnswerScript {
 public:
  AnswerScript(std::vector<ScriptedAnswer> answers, std::optional<ui::ModalResult> fallback,
               std::vector<KeyedAnswer> keyed = {});

  // The answer to a Yes/No question of that prompt kind and caption: Yes or
  // No; nullopt when nothing answers it. `own`: the command's own answers.
  std::optional<ui::ModalResult> AnswerQuestion(std::string_view kind = {},
                                                std::string_view caption = {},
                                                const std::vector<KeyedAnswer>& own = {});
  // An OK box was shown.
  void AcknowledgeOk();
  size_t Left() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> answers_;
  std::optional<ui::ModalResult> fallback_;
  std::vector<KeyedAnswer> keyed_;
};

}  // namespace frontend

#pragma once
// The answers a program without a person gives to the dialogs' questions:
// a list given in advance, consumed in order, then one policy for the rest.
//
//   --answers yes,no,ok   then --yes or --no (default no)
//
// A Yes/No question takes the next entry ("ok" counts as yes); when the list
// is used up the policy answers. A box with only an OK button needs no answer;
// it consumes an "ok" entry standing first in the list, so a script that
// acknowledges each OK box in turn stays in step.

#include <cstddef>
#include <deque>
#include <mutex>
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

// Thread-safe.
class AnswerScript {
 public:
  AnswerScript(std::vector<ScriptedAnswer> answers, ui::ModalResult fallback);

  // The answer to a Yes/No question: Yes or No.
  ui::ModalResult AnswerQuestion();
  // An OK box was shown.
  void AcknowledgeOk();
  size_t Left() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> answers_;
  ui::ModalResult fallback_;
};

}  // namespace frontend

#pragma once
// The application without windows, used by the command-line program and the
// tests. Forms are "shown" as state only; questions are answered by a policy
// or a script; file choices come from a queue; every control change can be
// observed (AddObserver, StatusStream).
//
// Event loop (UI thread = the constructing thread): runs posted calls, then
// due timers. When nothing is ready it blocks on the clock until a post, a
// due timer or the condition it runs for. On a platform::VirtualClock the
// loop is an actor of the clock's discrete-event schedule: time jumps to the
// next timer or sleeping worker once every thread is blocked, and when
// nothing at all is pending the loop is idle. On a real clock the loop is
// idle when no worker runs and no timer is set.
//
// A modal loop that goes idle calls the modal hook (a script may click
// buttons or close the form there); when the form is still open and the loop
// still idle, the form is asked to close as by its close box; a form that
// refuses as well is abandoned (hidden, result None) and counted, so a
// headless run never hangs.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/Application.h"

namespace ui {

class HeadlessApplication final : public Application {
 public:
  explicit HeadlessApplication(platform::Clock& clock);
  ~HeadlessApplication() override;

  // ---- answers to Yes/No questions ---------------------------------------
  // Order: the answerer (when set and it returns a value), then the scripted
  // answers in order, then the fallback (default Yes). OK boxes answer Ok.
  using Answerer = std::function<std::optional<ModalResult>(const MessageRequest&)>;
  void SetAnswerer(Answerer answerer);
  void ScriptAnswers(const std::vector<ModalResult>& answers);  // appended
  size_t ScriptedAnswersLeft() const;
  void SetFallbackAnswer(ModalResult yesOrNo);

  // ---- file choices ----------------------------------------------------------
  // Queued results are consumed in order by open and save choices; when the
  // queue is empty the fallback applies: cancel (default) or the request's
  // default name in its initial directory.
  void QueueFileChoice(std::optional<std::string> path);
  enum class FileFallback : uint8_t { Cancel, DefaultName };
  void SetFileFallback(FileFallback fallback);

  // ---- scripting hooks (UI thread) -------------------------------------------
  // Called once a form's opening (FormShow) has run, before the form joins
  // the shown forms and is activated: what it does still belongs to the
  // opening (a modal dialog it opens activates, when it closes, what was
  // active before the form).
  void SetOpenedHook(std::function<void(Form&)> hook);
  // Called after a form was shown (FormShow and FormActivate done).
  void SetShownHook(std::function<void(Form&)> hook);
  // Called when the modal loop of `form` has nothing left to do.
  void SetModalIdleHook(std::function<void(Form&)> hook);

  // ---- loop helpers (UI thread) ----------------------------------------------
  // Runs posted calls and due timers until none is ready; never waits or
  // moves time. Returns whether anything ran.
  bool ProcessEvents();
  // Runs the loop until pred() holds. Stops early (returning false) when the
  // application terminated, or when the loop is idle: nothing can make pred
  // true any more (StallReport() tells who waited on what), or, when given,
  // the clock passed limitMs from now or realLimitMs of real time passed.
  static constexpr uint64_t kNoLimit = UINT64_MAX;
  bool RunUntil(const std::function<bool()>& pred, uint64_t limitMs = kNoLimit,
                uint64_t realLimitMs = kNoLimit);
  // One step: run something ready, else wait or jump time as described
  // above. Returns false when idle.
  bool Step();

  int Run(Form& mainForm) override;

  // ---- inspection ---------------------------------------------------------
  // Forms shown now, in the order they were shown (modal ones last).
  std::vector<Form*> ShownForms() const;
  int RepaintCount(const Form& form) const;
  std::vector<std::string> HelpRequests() const;  // "file|topic"
  int AbandonedModalLoops() const;

 protected:
  ModalResult DoShowModal(Form& form) override;
  void DoShowModeless(Form& form) override;
  void DoHide(Form& form) override;
  void DoRepaint(Form& form) override;
  ModalResult DoMessageBox(const MessageRequest& request) override;
  std::optional<std::string> DoChooseFile(FileDialogKind kind, const FileRequest& request) override;
  void DoShowHelp(const std::string& helpFile, const std::string& topic) override;
  bool DoRunUntil(const std::function<bool()>& pred) override;
  void Wake() override;
  void FormClosed(Form& form) override;
  void FormDestroyed(Form& form) override;

 private:
  enum class StepResult { Ran, Waited, Idle };
  StepResult StepOnce(std::optional<uint64_t> deadlineMs, const std::function<bool()>* until);
  void RemoveShown(Form& form);

  const bool virtual_;
  mutable std::mutex mutex_;
  Answerer answerer_;
  std::deque<ModalResult> script_;
  ModalResult fallback_ = ModalResult::Yes;
  std::deque<std::optional<std::string>> fileQueue_;
  FileFallback fileFallback_ = FileFallback::Cancel;
  std::vector<Form*> shown_;
  std::map<const Form*, int> repaints_;
  std::vector<std::string> helpRequests_;
  int abandoned_ = 0;
  std::function<void(Form&)> openedHook_;
  std::function<void(Form&)> shownHook_;
  std::function<void(Form&)> modalIdleHook_;
};

}  // namespace ui

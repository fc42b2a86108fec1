/*
 * Implements the windowless application: an event loop that runs posted calls and due timers and,
 * when none is ready, waits on the platform clock, either as an actor of a virtual clock's
 * schedule or in short real-time slices. StepOnce is the one step that Step, RunUntil, Run and the
 * modal loop all drive, and its Idle result is what ends a loop that can make no more progress.
 * Shown forms, repaint counts, help requests and the answer and file queues are guarded by mutex_;
 * the hooks are set and read on the UI thread without it.
 */
#include "ui/HeadlessApplication.h"

#include <algorithm>
#include <chrono>

#include "ui/Form.h"

namespace ui {

namespace {
// Caps each real-time wait, so the worker count, timers and deadline are looked at again at least
// this often even when nothing notifies the clock.
constexpr uint64_t kSliceMs = 20;        // real-time slice while a worker is busy
}  // namespace

HeadlessApplication::HeadlessApplication(platform::Clock& clock)
    : Application(clock), virtual_(dynamic_cast<platform::VirtualClock*>(&clock) != nullptr) {
  // The constructing thread becomes the UI thread and is counted by the clock when it decides
  // whether every thread is blocked.
  clock.enterActor("user-interface thread");
  // Timers are wake-ups of the clock; the idle loop's wait notices them.
  clock.setTimerSource([this] { return NextTimerDue(); }, nullptr);
}

HeadlessApplication::~HeadlessApplication() {
  // The timer source captures this, so it is removed before the object goes away and the clock can
  // no longer call NextTimerDue on it.
  clock().setTimerSource(nullptr, nullptr);
  clock().leaveActor();
}

// ---- configuration ---------------------------------------------------------------

void HeadlessApplication::SetAnswerer(Answerer answerer) {
  std::lock_guard lock(mutex_);
  answerer_ = std::move(answerer);
}

void HeadlessApplication::ScriptAnswers(const std::vector<ModalResult>& answers) {
  std::lock_guard lock(mutex_);
  // Appends to what is left of earlier scripts rather than replacing it.
  script_.insert(script_.end(), answers.begin(), answers.end());
}

size_t HeadlessApplication::ScriptedAnswersLeft() const {
  std::lock_guard lock(mutex_);
  return script_.size();
}

void HeadlessApplication::SetFallbackAnswer(ModalResult yesOrNo) {
  std::lock_guard lock(mutex_);
  fallback_ = yesOrNo;
}

void HeadlessApplication::QueueFileChoice(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  // A queued nullopt is handed out as a cancelled choice.
  fileQueue_.push_back(std::move(path));
}

void HeadlessApplication::SetFileFallback(FileFallback fallback) {
  std::lock_guard lock(mutex_);
  fileFallback_ = fallback;
}

void HeadlessApplication::SetOpenedHook(std::function<void(Form&)> hook) {
  openedHook_ = std::move(hook);
}

void HeadlessApplication::SetShownHook(std::function<void(Form&)> hook) {
  shownHook_ = std::move(hook);
}

void HeadlessApplication::SetModalIdleHook(std::function<void(Form&)> hook) {
  modalIdleHook_ = std::move(hook);
}

// ---- loop ---------------------------------------------------------------------------

void HeadlessApplication::Wake() { clock().notifyAll(); }

// Ran means one posted call or timer ran; Waited means it blocked and something may now be ready;
// Idle means nothing can happen or the deadline passed.
HeadlessApplication::StepResult HeadlessApplication::StepOnce(
    std::optional<uint64_t> deadlineMs, const std::function<bool()>* until) {
  // Posted calls come before timers, and at most one item runs per step.
  if (RunOnePosted() || RunOneDueTimer()) return StepResult::Ran;
  if (Terminated()) return StepResult::Idle;
  platform::Clock& clk = clock();
  // The wake condition; until lets RunUntil's predicate end the wait as soon as it holds.
  const std::function<bool()> ready = [this, until] {
    return LoopHasWork() || Terminated() || (until != nullptr && (*until)());
  };
  if (virtual_) {
    // Blocks until a post, a due timer or the condition; virtual time moves
    // meanwhile when every other thread is blocked too.
    switch (clk.waitFor(ready, deadlineMs, {"event loop idle", platform::WaitKind::IdleLoop})) {
      // Every thread is blocked and nothing is pending; the stall is recorded for StallReport.
      case platform::WaitResult::Stalled:
        RecordStall();
        return StepResult::Idle;
      case platform::WaitResult::Deadline:
        return StepResult::Idle;
      case platform::WaitResult::Ready:
        return StepResult::Waited;
    }
    return StepResult::Waited;
  }
  // Real time: nothing can happen without a running worker or a timer.
  std::optional<uint64_t> next = NextTimerDue();
  // Without a running worker or a timer nothing can ever post in real time, so waiting would never
  // end.
  if (RunningWorkers() <= 0 && !next) return StepResult::Idle;
  // Example: now 1000, timer due at 1005, so wake is 1005; timer at 1100, so wake is 1020; no
  // timer and deadline 1010, so wake is 1010.
  if (deadlineMs && (!next || *next > *deadlineMs)) next = deadlineMs;
  const uint64_t now = clk.monotonicMs();
  uint64_t wake = now + kSliceMs;
  if (next && *next < wake) wake = *next;
  clk.waitFor(ready, wake);
  // A deadline that passed with nothing ready ends the caller's loop; otherwise it steps again.
  if (deadlineMs && clk.monotonicMs() >= *deadlineMs && !ready()) return StepResult::Idle;
  return StepResult::Waited;
}

// Both Ran and Waited count as progress.
bool HeadlessApplication::Step() { return StepOnce(std::nullopt, nullptr) != StepResult::Idle; }

bool HeadlessApplication::ProcessEvents() {
  bool any = false;
  while (RunOnePosted() || RunOneDueTimer()) any = true;
  return any;
}

bool HeadlessApplication::RunUntil(const std::function<bool()>& pred, uint64_t limitMs,
                                   uint64_t realLimitMs) {
  platform::Clock& clk = clock();
  const uint64_t start = clk.monotonicMs();
  // Saturates instead of overflowing: with start 500 and limitMs kNoLimit the deadline is
  // kNoLimit, meaning no limit.
  const uint64_t deadline = limitMs > kNoLimit - start ? kNoLimit : start + limitMs;
  const auto realStart = std::chrono::steady_clock::now();
  const std::optional<uint64_t> limit =
      deadline == kNoLimit ? std::nullopt : std::optional<uint64_t>(deadline);
  while (!pred()) {
    // Each early exit asks pred once more, so a condition met by the last step still reports true.
    if (Terminated() || clk.monotonicMs() >= deadline) return pred();
    if (realLimitMs != kNoLimit &&
        std::chrono::steady_clock::now() - realStart >= std::chrono::milliseconds(realLimitMs)) {
      return pred();
    }
    // The deadline stops a virtual clock's jump there, and pred ends the wait as soon as it holds.
    if (StepOnce(limit, &pred) == StepResult::Idle) return pred();
  }
  return true;
}

bool HeadlessApplication::DoRunUntil(const std::function<bool()>& pred) {
  return RunUntil(pred, kNoLimit, kNoLimit);
}

int HeadlessApplication::Run(Form& mainForm) {
  ShowModeless(mainForm);
  // Ends when the main form hides, the application terminates or the loop goes idle; the result is
  // always 0.
  while (mainForm.Showing() && !Terminated()) {
    if (StepOnce(std::nullopt, nullptr) == StepResult::Idle) break;
  }
  return 0;
}

// ---- forms -----------------------------------------------------------------------------

ModalResult HeadlessApplication::DoShowModal(Form& form) {
  if (openedHook_) openedHook_(form);
  // The opened hook may already have closed the form; then its result comes back without a loop.
  if (!form.Showing()) return form.GetModalResult();
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(&form);
  }
  Activate(form);
  // Skipped when activation closed the form.
  if (shownHook_ && form.Showing()) shownHook_(form);
  // Escalation when the loop has nothing to do: the script's hook, then the
  // close box, then giving up. Any progress starts over.
  int idleRounds = 0;
  bool abandoned = false;
  while (form.Showing() && !Terminated()) {
    if (StepOnce(std::nullopt, nullptr) != StepResult::Idle) {
      idleRounds = 0;
      continue;
    }
    // Example with a hook: idle round 1 calls the hook, round 2 closes, round 3 abandons; without
    // one, rounds 1 and 2 both close. Any non-idle step resets the count.
    ++idleRounds;
    if (idleRounds == 1 && modalIdleHook_) {
      modalIdleHook_(form);
    } else if (idleRounds <= 2) {
      form.Close();
    } else {
      // A form that refused every close is hidden so the loop ends; its result is then reported as
      // None.
      MarkHidden(form);
      abandoned = true;
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (abandoned) ++abandoned_;
  }
  RemoveShown(form);
  // On abandonment or termination no form is reactivated.
  if (abandoned || Terminated()) return abandoned ? ModalResult::None : form.GetModalResult();
  Form* top = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!shown_.empty()) top = shown_.back();
  }
  // The form now last in shown_ is the one below the closed modal form and gets FormActivate
  // again.
  if (top != nullptr) Activate(*top);
  return form.GetModalResult();
}

void HeadlessApplication::DoShowModeless(Form& form) {
  if (openedHook_) openedHook_(form);
  if (!form.Showing()) return;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(&form);
  }
  Activate(form);
  if (shownHook_ && form.Showing()) shownHook_(form);
}

void HeadlessApplication::DoHide(Form& form) {
  // A modal form stays listed until its loop in DoShowModal removes it.
  if (!form.IsModal()) RemoveShown(form);
}

void HeadlessApplication::FormClosed(Form& form) {
  if (!form.IsModal()) RemoveShown(form);
}

void HeadlessApplication::FormDestroyed(Form& form) {
  // Both the shown list and the repaint counts drop the pointer, so a destroyed form leaves no key
  // behind.
  RemoveShown(form);
  std::lock_guard lock(mutex_);
  repaints_.erase(&form);
}

void HeadlessApplication::RemoveShown(Form& form) {
  std::lock_guard lock(mutex_);
  std::erase(shown_, &form);
}

void HeadlessApplication::DoRepaint(Form& form) {
  std::lock_guard lock(mutex_);
  ++repaints_[&form];
}

// ---- questions ---------------------------------------------------------------------------

ModalResult HeadlessApplication::DoMessageBox(const MessageRequest& request) {
  // OK-only boxes never consume the answerer or a scripted answer.
  if (request.buttons == MessageButtons::Ok) return ModalResult::Ok;
  Answerer answerer;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called without it, so the answerer may call ScriptAnswers or other
    // locking setters without deadlocking.
    answerer = answerer_;
  }
  if (answerer) {
    // An answerer returning nullopt falls through to the script.
    if (std::optional<ModalResult> a = answerer(request)) return *a;
  }
  std::lock_guard lock(mutex_);
  if (!script_.empty()) {
    ModalResult a = script_.front();
    script_.pop_front();
    return a;
  }
  return fallback_;
}

// Open and save choices share the one queue.
std::optional<std::string> HeadlessApplication::DoChooseFile(FileDialogKind /*kind*/,
                                                            const FileRequest& request) {
  std::lock_guard lock(mutex_);
  if (!fileQueue_.empty()) {
    std::optional<std::string> path = std::move(fileQueue_.front());
    fileQueue_.pop_front();
    return path;
  }
  // Example: initialDir "/tmp" and defaultName "a.txt" give "/tmp/a.txt"; so does "/tmp/".
  if (fileFallback_ == FileFallback::Cancel || request.defaultName.empty()) return std::nullopt;
  if (request.initialDir.empty()) return request.defaultName;
  std::string path = request.initialDir;
  // back() is only reached with a non-empty initialDir.
  if (path.back() != '/') path += '/';
  return path + request.defaultName;
}

void HeadlessApplication::DoShowHelp(const std::string& helpFile, const std::string& topic) {
  std::lock_guard lock(mutex_);
  helpRequests_.push_back(helpFile + "|" + topic);
}

// ---- inspection -----------------------------------------------------------------------------

std::vector<Form*> HeadlessApplication::ShownForms() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

int HeadlessApplication::RepaintCount(const Form& form) const {
  // A form never repainted counts 0.
  std::lock_guard lock(mutex_);
  auto it = repaints_.find(&form);
  return it == repaints_.end() ? 0 : it->second;
}

std::vector<std::string> HeadlessApplication::HelpRequests() const {
  std::lock_guard lock(mutex_);
  return helpRequests_;
}

int HeadlessApplication::AbandonedModalLoops() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

}  // namespace ui

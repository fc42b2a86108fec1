/*
 * Implements the toolkit-independent half of the UI application: a queue of posted calls, a timer
 * table, the hand-over of calls from worker threads to the UI thread, form showing, message boxes
 * and file dialogs with their logs, answer hooks and change observers. Other threads use Post or
 * Invoke to reach the UI thread, and Wake asks the front end's loop to drain the queue with
 * RunOnePosted and RunOneDueTimer. Every blocking wait goes through the platform clock, so
 * Terminate, WorkerEnded and finished calls notify the clock to re-check the waiters. Each shared
 * table has its own mutex, and user callbacks are run outside those locks.
 */
#include "ui/Application.h"

#include <algorithm>
#include <exception>

#include "ui/Form.h"
#include "ui/Timer.h"
#include "ui/Worker.h"

namespace ui {

// Splits at '|' into alternating descriptions and pattern lists. "Data (*.dat)|*.DAT;*.BIN" gives
// one filter with two patterns. A trailing description without a pattern list is dropped, and ""
// gives no filters.
std::vector<FileFilter> ParseFileFilter(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The "<=" also takes the piece after the last '|', even if it is empty. Start then becomes size
  // + 1, which ends the loop.
  while (start <= filter.size()) {
    size_t bar = filter.find('|', start);
    if (bar == std::string::npos) bar = filter.size();
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<FileFilter> out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    FileFilter f;
    f.description = parts[i];
    const std::string& pats = parts[i + 1];
    size_t p = 0;
    while (p <= pats.size()) {
      size_t semi = pats.find(';', p);
      if (semi == std::string::npos) semi = pats.size();
      // Empty patterns, as from ";;" or a trailing ';', are skipped.
      if (semi > p) f.patterns.push_back(pats.substr(p, semi - p));
      p = semi + 1;
    }
    out.push_back(std::move(f));
  }
  return out;
}

Application::Application(platform::Clock& clock)
    : clock_(clock), uiThread_(std::this_thread::get_id()) {}

Application::~Application() = default;

std::string Application::Title() const {
  std::lock_guard lock(infoMutex_);
  return title_;
}

void Application::SetTitle(std::string title) {
  std::lock_guard lock(infoMutex_);
  title_ = std::move(title);
}

std::string Application::HelpFile() const {
  std::lock_guard lock(infoMutex_);
  return helpFile_;
}

void Application::SetHelpFile(std::string file) {
  std::lock_guard lock(infoMutex_);
  helpFile_ = std::move(file);
}

// ---- posted calls and hand-over -----------------------------------------------

void Application::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(postMutex_);
    posted_.push_back(std::move(fn));
    // Counted under the lock, so HasPosted can read the count without taking postMutex_.
    postedCount_.fetch_add(1);
  }
  Wake();
}

bool Application::RunOnePosted() {
  std::function<void()> fn;
  {
    std::lock_guard lock(postMutex_);
    if (posted_.empty()) return false;
    // The call is moved out and run after the lock is released, so it can itself Post without
    // deadlocking.
    fn = std::move(posted_.front());
    posted_.pop_front();
    postedCount_.fetch_sub(1);
  }
  if (fn) fn();
  return true;
}

namespace {
// A call moves from kQueued to kRunning to kDone, or from kQueued to kCancelled. Whichever side
// wins the compare-exchange on kQueued decides whether fn ever runs.
enum InvokePhase : int { kQueued, kRunning, kDone, kCancelled };
struct InvokeState {
  std::atomic<int> phase{kQueued};
  std::exception_ptr error;  // written before phase becomes kDone
};
}  // namespace

bool Application::Invoke(const std::function<void()>& fn) {
  if (IsUiThread()) {
    fn();
    return true;
  }
  // The state is shared so the posted lambda can still touch it after Invoke has returned. fn is
  // captured by reference, which is only sound because fn runs only after the lambda wins the
  // kQueued-to-kRunning exchange, and Invoke then waits for kDone.
  auto state = std::make_shared<InvokeState>();
  // A run that no longer waits for the call: the loop drops it unrun.
  std::function<bool()> cancelled = Worker::CurrentCancelCheck();
  Post([this, state, &fn, cancelled] {
    int queued = kQueued;
    // The cancel check is evaluated here on the UI thread, using the worker's run flags.
    if (cancelled && cancelled()) {
      if (state->phase.compare_exchange_strong(queued, kCancelled)) clock_.notifyAll();
      return;
    }
    if (!state->phase.compare_exchange_strong(queued, kRunning)) return;  // given up
    try {
      fn();
    } catch (...) {
      state->error = std::current_exception();
    }
    state->phase.store(kDone);
    clock_.notifyAll();
  });
  // This wait can also end early, through termination, cancellation of the worker's run or a
  // stall, with the call still queued.
  WaitUntil([&state] { return state->phase.load() >= kDone; },
            "waiting for the user-interface thread");
  int queued = kQueued;
  // If the call is still queued it is withdrawn, so its later exchange fails and fn never runs. If
  // the loop already cancelled it, the result is also false.
  if (state->phase.compare_exchange_strong(queued, kCancelled) || queued == kCancelled)
    return false;
  // The call has started: it uses this thread's objects, so wait for its end
  // (on the clock, so a run it starts can still move virtual time).
  while (state->phase.load() != kDone) {
    // Stalls are recorded but do not end this loop: a call that has started must finish before
    // fn's referents go away.
    if (clock_.waitFor([&state] { return state->phase.load() == kDone; }, std::nullopt,
                       {"waiting for the user-interface thread to finish a call"}) ==
        platform::WaitResult::Stalled) {
      RecordStall();
    }
  }
  // Taken out so the exception is released on this thread, not by the UI
  // thread when it drops the posted call.
  std::exception_ptr error = std::move(state->error);
  if (error) std::rethrow_exception(error);
  return true;
}

bool Application::WaitUntil(const std::function<bool()>& pred, const char* what) {
  if (pred()) return true;
  // On the UI thread, the loop itself must keep running for pred to become true.
  if (IsUiThread()) return DoRunUntil(pred);
  // Evaluated by other threads too: the run's flags are taken, not the thread's.
  const std::function<bool()> cancelled = Worker::CurrentCancelCheck();
  // Captured by reference, which is only valid because waitFor returns before these locals go
  // away.
  const std::function<bool()> done = [&] {
    return pred() || Terminated() || (cancelled && cancelled());
  };
  const platform::WaitResult r = clock_.waitFor(done, std::nullopt, {what});
  if (r == platform::WaitResult::Stalled) RecordStall();
  // Returns pred() rather than the wait result, so termination, cancellation and stalls all give
  // false unless pred happened to hold.
  return pred();
}

std::string Application::StallReport() const {
  std::lock_guard lock(stallMutex_);
  return stallReport_;
}

void Application::RecordStall() {
  std::string report;
  // Only a VirtualClock supplies a report; any other clock gets the fixed text.
  if (auto* virt = dynamic_cast<platform::VirtualClock*>(&clock_)) report = virt->LastStallReport();
  if (report.empty()) report = "nothing left could make the wait end";
  std::lock_guard lock(stallMutex_);
  stallReport_ = std::move(report);
}

bool Application::LoopHasWork() const {
  if (HasPosted()) return true;
  std::optional<uint64_t> next = NextTimerDue();
  // A timer counts only once its due time is at or before the clock's current time.
  return next && *next <= clock_.monotonicMs();
}

// ---- timers -------------------------------------------------------------------------

void Application::RegisterTimer(Timer& timer) {
  std::lock_guard lock(timerMutex_);
  // Ids only grow, so iterating the map visits timers in registration order.
  timer.id_ = nextTimerId_++;
  timers_[timer.id_] = &timer;
}

void Application::UnregisterTimer(Timer& timer) {
  std::lock_guard lock(timerMutex_);
  timers_.erase(timer.id_);
}

void Application::SetTimerInterval(Timer& timer, uint32_t ms) {
  {
    std::lock_guard lock(timerMutex_);
    timer.interval_ = ms;
    // Interval 0 stops the timer. Due 0 is never picked, because NextTimerDue and RunOneDueTimer
    // skip timers with interval 0.
    timer.due_ = ms == 0 ? 0 : clock_.monotonicMs() + ms;
  }
  Wake();
}

uint32_t Application::TimerInterval(const Timer& timer) const {
  std::lock_guard lock(timerMutex_);
  return timer.interval_;
}

uint64_t Application::TimerDue(const Timer& timer) const {
  std::lock_guard lock(timerMutex_);
  return timer.due_;
}

std::optional<uint64_t> Application::NextTimerDue() const {
  std::lock_guard lock(timerMutex_);
  std::optional<uint64_t> next;
  for (const auto& [id, t] : timers_) {
    if (t->interval_ != 0 && (!next || t->due_ < *next)) next = t->due_;
  }
  return next;
}

bool Application::RunOneDueTimer() {
  std::function<void()> handler;
  {
    std::lock_guard lock(timerMutex_);
    const uint64_t now = clock_.monotonicMs();
    Timer* due = nullptr;
    for (const auto& [id, t] : timers_) {  // ordered by id: ties go to the older timer
      if (t->interval_ != 0 && t->due_ <= now && (due == nullptr || t->due_ < due->due_)) due = t;
    }
    if (due == nullptr) return false;
    // Rescheduled from now, not from the old due time, so a late timer fires once rather than
    // catching up. For example, with interval 100 and due 1000, running at 1250 sets the next due
    // time to 1350.
    due->due_ = now + due->interval_;
    // The handler is copied and called after unlocking, so it may change or unregister timers.
    handler = due->OnTimer;
  }
  if (handler) handler();
  return true;
}

// ---- forms ----------------------------------------------------------------------------

void Application::BeginShow(Form& form, bool modal) {
  // The flags are set before FormCreate and FormShow, so those handlers already see the form as
  // shown and may close it.
  form.modal_.store(modal);
  form.showing_.store(true);
  if (!form.created_) {
    form.created_ = true;
    form.FormCreate();
  }
  form.FormShow();
}

void Application::Activate(Form& form) {
  if (form.Showing()) form.FormActivate();
}

void Application::MarkHidden(Form& form) { form.showing_.store(false); }

ModalResult Application::ShowModal(Form& form) {
  if (!IsUiThread()) {
    ModalResult r = ModalResult::None;
    // If Invoke fails, the result stays None.
    Invoke([&] { r = ShowModal(form); });
    return r;
  }
  if (form.Showing()) return ModalResult::None;
  form.modalResult_.store(ModalResult::None);
  BeginShow(form, true);
  // If FormCreate or FormShow already closed the form, its result is returned without entering the
  // modal loop.
  ModalResult r = form.Showing() ? DoShowModal(form) : form.GetModalResult();
  form.modal_.store(false);
  return r;
}

void Application::ShowModeless(Form& form) {
  if (!IsUiThread()) {
    Invoke([&] { ShowModeless(form); });
    return;
  }
  // A form that is already shown is only activated again, not re-created or re-shown.
  if (form.Showing()) {
    Activate(form);
    return;
  }
  BeginShow(form, false);
  if (form.Showing()) DoShowModeless(form);
}

void Application::HideForm(Form& form) {
  if (!IsUiThread()) {
    Invoke([&] { HideForm(form); });
    return;
  }
  if (!form.Showing()) return;
  MarkHidden(form);
  DoHide(form);
}

void Application::Repaint(Form& form) { DoRepaint(form); }

// ---- questions ---------------------------------------------------------------------------

ModalResult Application::MessageBoxOnUi(const MessageRequest& request, bool fromWorker) {
  ModalResult answer = DoMessageBox(request);
  MessageRecord record{request.text,    request.caption, request.buttons,
                       request.topmost, answer,          fromWorker,
                       request.kind,    clock_.monotonicMs()};
  // Hooks are copied under the lock and called outside it, so a hook may add or remove hooks or
  // read the logs.
  std::vector<AnswerHook> hooks;
  {
    std::lock_guard lock(infoMutex_);
    messageLog_.push_back(record);
    for (const auto& entry : answerHooks_) hooks.push_back(entry.second);
  }
  for (const auto& hook : hooks) hook(record);
  return answer;
}

ModalResult Application::MessageBox(const std::string& text, const std::string& caption,
                                    MessageButtons buttons, bool topmost) {
  return MessageBox(MessageRequest{text, caption, buttons, topmost, {}});
}

ModalResult Application::MessageBox(const MessageRequest& request) {
  if (IsUiThread()) return MessageBoxOnUi(request, false);
  // A question its run no longer waits for is answered No.
  ModalResult answer = request.buttons == MessageButtons::Ok ? ModalResult::Ok : ModalResult::No;
  Invoke([&] { answer = MessageBoxOnUi(request, true); });
  return answer;
}

std::optional<std::string> Application::ChooseFileOnUi(FileDialogKind kind,
                                                       const FileRequest& request) {
  std::optional<std::string> result = DoChooseFile(kind, request);
  std::lock_guard lock(infoMutex_);
  fileLog_.push_back(FileRecord{kind, request, result});
  return result;
}

std::optional<std::string> Application::ChooseOpenFile(const FileRequest& request) {
  std::optional<std::string> result;
  if (IsUiThread()) return ChooseFileOnUi(FileDialogKind::Open, request);
  // If Invoke fails, result stays nullopt, which is the same as a cancelled dialog.
  Invoke([&] { result = ChooseFileOnUi(FileDialogKind::Open, request); });
  return result;
}

std::optional<std::string> Application::ChooseSaveFile(const FileRequest& request) {
  std::optional<std::string> result;
  if (IsUiThread()) return ChooseFileOnUi(FileDialogKind::Save, request);
  Invoke([&] { result = ChooseFileOnUi(FileDialogKind::Save, request); });
  return result;
}

void Application::ShowHelp(const std::string& topic) {
  if (IsUiThread()) {
    DoShowHelp(HelpFile(), topic);
  } else {
    // The topic is copied into the posted call, and the help file is read when the call runs, not
    // when it is posted.
    Post([this, topic] { DoShowHelp(HelpFile(), topic); });
  }
}

int Application::AddAnswerHook(AnswerHook hook) {
  std::lock_guard lock(infoMutex_);
  answerHooks_.emplace_back(nextHookId_, std::move(hook));
  // Ids start at 1; the id returned is the one just stored, before the increment.
  return nextHookId_++;
}

void Application::RemoveAnswerHook(int id) {
  std::lock_guard lock(infoMutex_);
  std::erase_if(answerHooks_, [id](const auto& entry) { return entry.first == id; });
}

std::vector<MessageRecord> Application::MessageLog() const {
  std::lock_guard lock(infoMutex_);
  return messageLog_;
}

std::vector<FileRecord> Application::FileLog() const {
  std::lock_guard lock(infoMutex_);
  return fileLog_;
}

void Application::ClearLogs() {
  std::lock_guard lock(infoMutex_);
  messageLog_.clear();
  fileLog_.clear();
}

// ---- observers ------------------------------------------------------------------------------

void Application::AddObserver(ChangeObserver& observer) {
  std::lock_guard lock(observerMutex_);
  observers_.push_back(&observer);
}

void Application::RemoveObserver(ChangeObserver& observer) {
  std::lock_guard lock(observerMutex_);
  std::erase(observers_, &observer);
}

void Application::NotifyObservers(const Change& change) {
  // Held while the observers run, so adding or removing observers from other threads waits until
  // notification ends.
  std::lock_guard lock(observerMutex_);
  for (ChangeObserver* o : observers_) o->OnChange(change);
}

// ---- loop and workers ---------------------------------------------------------------------------

void Application::Terminate() {
  terminated_.store(true);
  // Wake ends the UI loop's idle wait, and notifyAll makes threads blocked on the clock re-check
  // their predicates, which include Terminated().
  Wake();
  clock_.notifyAll();
}

void Application::WorkerEnded() {
  workers_.fetch_sub(1);
  // The same two wake-ups let waits that depend on RunningWorkers() see the new count.
  Wake();
  clock_.notifyAll();
}

}  // namespace ui

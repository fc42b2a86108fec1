#include "ui/HeadlessApplication.h"

#include <algorithm>
#include <chrono>

#include "ui/Form.h"

namespace ui {

namespace {
constexpr uint64_t kSliceMs = 20;        // real-time slice while a worker is busy
constexpr uint64_t kNoLimit = UINT64_MAX;
}  // namespace

HeadlessApplication::HeadlessApplication(platform::Clock& clock) : Application(clock) {}

HeadlessApplication::~HeadlessApplication() = default;

// ---- configuration ---------------------------------------------------------------

void HeadlessApplication::SetAnswerer(Answerer answerer) {
  std::lock_guard lock(mutex_);
  answerer_ = std::move(answerer);
}

void HeadlessApplication::ScriptAnswers(const std::vector<ModalResult>& answers) {
  std::lock_guard lock(mutex_);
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
  fileQueue_.push_back(std::move(path));
}

void HeadlessApplication::SetFileFallback(FileFallback fallback) {
  std::lock_guard lock(mutex_);
  fileFallback_ = fallback;
}

void HeadlessApplication::SetShownHook(std::function<void(Form&)> hook) {
  shownHook_ = std::move(hook);
}

void HeadlessApplication::SetModalIdleHook(std::function<void(Form&)> hook) {
  modalIdleHook_ = std::move(hook);
}

// ---- loop ---------------------------------------------------------------------------

void HeadlessApplication::Wake() { clock().notifyAll(); }

HeadlessApplication::StepResult HeadlessApplication::StepOnce(std::optional<uint64_t> deadlineMs) {
  if (RunOnePosted() || RunOneDueTimer()) return StepResult::Ran;
  if (Terminated()) return StepResult::Idle;
  platform::Clock& clk = clock();
  auto timerDue = [this, &clk] {
    std::optional<uint64_t> next = NextTimerDue();
    return next && *next <= clk.monotonicMs();
  };
  if (BusyWorkers() > 0) {
    clk.waitUntil([&] { return HasPosted() || timerDue() || Terminated() || BusyWorkers() <= 0; },
                  kSliceMs);
    return StepResult::Waited;
  }
  if (AnyWaiterReady()) {
    // A thread is about to continue; let it become busy before deciding.
    clk.waitUntil([&] { return HasPosted() || Terminated() || BusyWorkers() > 0 || !AnyWaiterReady(); },
                  kSliceMs);
    return StepResult::Waited;
  }
  std::optional<uint64_t> next = NextTimerDue();
  if (!next) return StepResult::Idle;
  if (deadlineMs && *next > *deadlineMs) return StepResult::Idle;
  if (auto* virt = dynamic_cast<platform::VirtualClock*>(&clk)) {
    virt->advanceTo(*next);
    return StepResult::Waited;
  }
  const uint64_t now = clk.monotonicMs();
  const uint64_t wait = *next > now ? std::min<uint64_t>(*next - now, kSliceMs) : 0;
  clk.waitUntil([&] { return HasPosted() || timerDue() || Terminated() || BusyWorkers() > 0; },
                wait);
  return StepResult::Waited;
}

bool HeadlessApplication::Step() { return StepOnce(std::nullopt) != StepResult::Idle; }

bool HeadlessApplication::ProcessEvents() {
  bool any = false;
  while (RunOnePosted() || RunOneDueTimer()) any = true;
  return any;
}

bool HeadlessApplication::RunUntil(const std::function<bool()>& pred, uint64_t limitMs,
                                   uint64_t realLimitMs) {
  platform::Clock& clk = clock();
  const uint64_t start = clk.monotonicMs();
  const uint64_t deadline = limitMs > kNoLimit - start ? kNoLimit : start + limitMs;
  const auto realStart = std::chrono::steady_clock::now();
  while (!pred()) {
    if (Terminated() || clk.monotonicMs() >= deadline) return pred();
    if (realLimitMs != kNoLimit &&
        std::chrono::steady_clock::now() - realStart >= std::chrono::milliseconds(realLimitMs)) {
      return pred();
    }
    if (StepOnce(deadline) == StepResult::Idle) return pred();
  }
  return true;
}

bool HeadlessApplication::DoRunUntil(const std::function<bool()>& pred) {
  return RunUntil(pred, kNoLimit, kNoLimit);
}

int HeadlessApplication::Run(Form& mainForm) {
  ShowModeless(mainForm);
  while (mainForm.Showing() && !Terminated()) {
    if (StepOnce(std::nullopt) == StepResult::Idle) break;
  }
  return 0;
}

// ---- forms -----------------------------------------------------------------------------

ModalResult HeadlessApplication::DoShowModal(Form& form) {
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(&form);
  }
  Activate(form);
  if (shownHook_ && form.Showing()) shownHook_(form);
  // Escalation when the loop has nothing to do: the script's hook, then the
  // close box, then giving up. Any progress starts over.
  int idleRounds = 0;
  bool abandoned = false;
  while (form.Showing() && !Terminated()) {
    if (StepOnce(std::nullopt) != StepResult::Idle) {
      idleRounds = 0;
      continue;
    }
    ++idleRounds;
    if (idleRounds == 1 && modalIdleHook_) {
      modalIdleHook_(form);
    } else if (idleRounds <= 2) {
      form.Close();
    } else {
      MarkHidden(form);
      abandoned = true;
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (abandoned) ++abandoned_;
  }
  RemoveShown(form);
  if (abandoned || Terminated()) return abandoned ? ModalResult::None : form.GetModalResult();
  Form* top = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!shown_.empty()) top = shown_.back();
  }
  if (top != nullptr) Activate(*top);
  return form.GetModalResult();
}

void HeadlessApplication::DoShowModeless(Form& form) {
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(&form);
  }
  Activate(form);
  if (shownHook_ && form.Showing()) shownHook_(form);
}

void HeadlessApplication::DoHide(Form& form) {
  if (!form.IsModal()) RemoveShown(form);
}

void HeadlessApplication::FormClosed(Form& form) {
  if (!form.IsModal()) RemoveShown(form);
}

void HeadlessApplication::FormDestroyed(Form& form) {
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
  if (request.buttons == MessageButtons::Ok) return ModalResult::Ok;
  Answerer answerer;
  {
    std::lock_guard lock(mutex_);
    answerer = answerer_;
  }
  if (answerer) {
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

std::optional<std::string> HeadlessApplication::DoChooseFile(FileDialogKind /*kind*/,
                                                            const FileRequest& request) {
  std::lock_guard lock(mutex_);
  if (!fileQueue_.empty()) {
    std::optional<std::string> path = std::move(fileQueue_.front());
    fileQueue_.pop_front();
    return path;
  }
  if (fileFallback_ == FileFallback::Cancel || request.defaultName.empty()) return std::nullopt;
  if (request.initialDir.empty()) return request.defaultName;
  std::string path = request.initialDir;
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

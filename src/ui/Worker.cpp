/*
 * Runs one body at a time on a jthread that is an actor of the application's clock, and records
 * any exception that escapes it. Cancellation combines the shared abort and stop flags with the
 * application's termination. Thread-local state lets code inside a run find its worker and any
 * active AbortShield. Every wait goes through the clock, so notifyAll wakes it to re-check.
 */
#include "ui/Worker.h"

#include <exception>

#include "ui/Application.h"
#include "ui/Form.h"

namespace ui {

namespace {
// Set only on the run's own thread while body runs; it is null on every other thread, which is how
// the static queries tell runs from non-runs.
thread_local Worker* tlWorker = nullptr;
thread_local bool tlShielded = false;
}  // namespace

Worker::Worker(Form& owner, std::string name)
    : owner_(owner), app_(owner.app()), name_(name.empty() ? owner.className() + " run" : name) {
  owner_.AttachWorker(*this);
}

Worker::~Worker() {
  EndRun();
  owner_.DetachWorker(*this);
}

bool Worker::Start(std::function<void()> body) {
  if (running_.load()) return false;
  // running_ is already false here, so the old body has returned and this join reclaims its thread
  // before thread_ is reassigned.
  if (thread_.joinable()) thread_.join();  // the previous run has ended
  stop_.store(false);
  running_.store(true);
  app_.WorkerStarting();
  platform::Clock& clock = app_.clock();
  // The ticket is taken on the starting thread, so the clock counts the actor before the new
  // thread exists. If creation throws, the ticket is cancelled below.
  const uint64_t ticket = clock.preRegisterActor();
  try {
    thread_ = std::jthread([this, &clock, ticket, body = std::move(body)] {
      {
        // The scope closes before WorkerEnded, so the clock stops counting this actor before the
        // application hears that the run ended.
        platform::Clock::ActorScope actor(clock, name_, ticket);
        tlWorker = this;
        try {
          body();
        } catch (const std::exception& e) {
          std::lock_guard lock(errorMutex_);
          lastError_ = e.what();
          failedRuns_.fetch_add(1);
        } catch (...) {
          std::lock_guard lock(errorMutex_);
          lastError_ = "unknown exception";
          failedRuns_.fetch_add(1);
        }
        tlWorker = nullptr;
        running_.store(false);
      }
      app_.WorkerEnded();
    });
  } catch (...) {
    clock.cancelPreRegistered(ticket);
    running_.store(false);
    app_.WorkerEnded();
    return false;
  }
  return true;
}

void Worker::RequestAbort() {
  abort_.store(true);
  app_.clock().notifyAll();
}

bool Worker::Cancelled() const {
  return abort_.load() || stop_.load() || app_.Terminated();
}

bool Worker::CurrentRunCancelled() {
  const Worker* w = tlWorker;
  if (w == nullptr) return false;
  // Under a shield the abort flag is ignored, so clean-up after an abort keeps working until stop
  // or termination.
  if (tlShielded) return w->stop_.load() || w->app_.Terminated();
  return w->Cancelled();
}

Worker* Worker::Current() { return tlWorker; }

std::function<bool()> Worker::CurrentCancelCheck() {
  const Worker* w = tlWorker;
  if (w == nullptr) return nullptr;
  // Copies the shared_ptr instead of capturing the Worker, so the flags stay alive for handed-over
  // calls after the Worker is gone. The shield state is frozen as of this call.
  std::shared_ptr<Flags> flags = w->flags_;
  const bool shielded = tlShielded;
  Application* app = &w->app_;
  return [flags, shielded, app] {
    return flags->stop.load() || (!shielded && flags->abort.load()) || app->Terminated();
  };
}

Worker::AbortShield::AbortShield() : saved_(tlShielded) { tlShielded = true; }

Worker::AbortShield::~AbortShield() { tlShielded = saved_; }

bool Worker::Sleep(uint64_t ms) {
  platform::Clock& clock = app_.clock();
  const uint64_t until = clock.monotonicMs() + ms;
  // Evaluated by other threads too: the flags are taken, not the thread's.
  std::function<bool()> cancelled = CurrentCancelCheck();
  if (!cancelled) cancelled = [this] { return Cancelled(); };
  // Stalled means the clock found nothing that could wake this wait. After a full wait, the result
  // is true only if the run was not cancelled meanwhile.
  if (clock.waitFor(cancelled, until, {"sleeping"}) == platform::WaitResult::Stalled) return false;
  return !cancelled();
}

bool Worker::PollUntil(const std::function<bool()>& condition, uint64_t periodMs,
                       const char* what) {
  platform::Clock& clock = app_.clock();
  std::function<bool()> cancelled = CurrentCancelCheck();
  if (!cancelled) cancelled = [this] { return Cancelled(); };
  for (;;) {
    if (condition()) return true;
    if (cancelled()) return false;
    const uint64_t until = clock.monotonicMs() + periodMs;
    if (clock.waitFor(cancelled, until, {what}) == platform::WaitResult::Stalled) return false;
  }
}

bool Worker::Wait() {
  const bool ended = app_.WaitUntil([this] { return !running_.load(); }, "waiting for a run to end");
  if (!ended) {
    // After Terminate every wait gives up, so the run ends on its own.
    EndRun();
    return app_.Terminated();
  }
  // A run waiting on itself skips the join, since joining one's own thread throws.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return true;
}

void Worker::EndRun() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) return;  // a run ending its own form
  // Setting stop as well as abort means even a shielded run sees itself cancelled, and notifyAll
  // wakes its clock waits to re-check.
  abort_.store(true);
  stop_.store(true);
  thread_.request_stop();
  app_.clock().notifyAll();
  // On the UI thread keep the loop going: the run may be waiting for a
  // hand-over that only the loop can give (it returns at once, cancelled).
  while (running_.load()) {
    if (app_.IsUiThread()) {
      if (!app_.WaitUntil([this] { return !running_.load(); }, "ending a run")) {
        // Nothing the loop can do; the run's waits have all been cancelled.
        app_.clock().waitFor([this] { return !running_.load(); }, std::nullopt,
                             {"ending a run"});
      }
    } else {
      app_.clock().waitFor([this] { return !running_.load(); }, std::nullopt, {"ending a run"});
    }
  }
  thread_.join();
}

std::string Worker::LastError() const {
  std::lock_guard lock(errorMutex_);
  return lastError_;
}

}  // namespace ui

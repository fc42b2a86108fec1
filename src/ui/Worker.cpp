#include "ui/Worker.h"

#include <exception>

#include "ui/Application.h"

namespace ui {

Worker::Worker(Application& app) : app_(app) {}

Worker::~Worker() {
  abort_.store(true);
  if (thread_.joinable()) {
    thread_.request_stop();
    // On the UI thread keep the loop going while waiting: the run may be
    // waiting for an answer or a hand-over that only the loop can give.
    if (running_.load() && app_.IsUiThread()) app_.WaitUntil([this] { return !running_.load(); });
    thread_.join();
  }
}

bool Worker::Start(std::function<void()> body) {
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();  // the previous run has ended
  running_.store(true);
  app_.WorkerStarting();
  try {
    thread_ = std::jthread([this, body = std::move(body)] {
      Application::WorkerScope scope(app_, /*alreadyCounted=*/true);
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
      running_.store(false);
    });
  } catch (...) {
    running_.store(false);
    app_.WorkerEnded();
    return false;
  }
  return true;
}

std::stop_token Worker::StopToken() const { return thread_.get_stop_token(); }

bool Worker::Wait() {
  const bool ended = app_.WaitUntil([this] { return !running_.load(); });
  // After Terminate every wait gives up, so the run ends on its own: join it.
  if (!ended && !app_.Terminated()) return false;
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return true;
}

std::string Worker::LastError() const {
  std::lock_guard lock(errorMutex_);
  return lastError_;
}

}  // namespace ui

#pragma once
// The worker thread of a dialog: one run of a long operation on its own
// std::jthread, with the dialog's abort flag and a running state that the
// event loop sees (no virtual-time jump while a worker is busy).
//
//   ui::Worker worker_{app};
//   void StartButtonClick() {
//     worker_.Start([this] { RunTest(); });   // RunTest polls worker_.AbortRequested()
//   }
//   void AbortButtonClick() { worker_.RequestAbort(); }
//   bool FormCloseQuery() override { return exitAllowed_; }  // Exit is disabled during a run
//
// The dialog owns the Worker (as its last member, so it is destroyed first);
// the destructor asks the run to abort and joins it, running the event loop
// meanwhile when called on the UI thread, so a run that waits for an answer or
// closes its own dialog (auto-run) still ends.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ui {

class Application;

class Worker {
 public:
  explicit Worker(Application& app);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts body on a new thread unless a run is still going (returns false).
  // Running() is true from here until body has returned. The abort flag is
  // left as it is (dialogs clear it where their run says so).
  bool Start(std::function<void()> body);
  bool Running() const { return running_.load(); }

  // The dialog's abort flag: set by Abort, polled by the run between steps.
  void RequestAbort() { abort_.store(true); }
  bool AbortRequested() const { return abort_.load(); }
  void ClearAbort() { abort_.store(false); }
  std::atomic<bool>& AbortFlag() { return abort_; }

  // Stop request of the underlying jthread (set by the destructor).
  std::stop_token StopToken() const;

  // Waits until the run has ended (UI thread: the loop runs meanwhile) and
  // joins the thread (after Terminate: joins at once, the run's waits having
  // given up). Returns false when the loop went idle with the run still going.
  bool Wait();
  // Number of runs that ended with an exception escaping body, and the last
  // exception's text (runs should not throw; this keeps the program alive).
  int FailedRuns() const { return failedRuns_.load(); }
  std::string LastError() const;

 private:
  Application& app_;
  std::jthread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> abort_{false};
  std::atomic<int> failedRuns_{0};
  mutable std::mutex errorMutex_;
  std::string lastError_;
};

}  // namespace ui

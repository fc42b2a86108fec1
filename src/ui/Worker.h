#pragma once
// The worker thread of a dialog: one run of a long operation on its own
// std::jthread, with the dialog's abort flag.
//
//   ui::Worker worker_{form};
//   void StartButtonClick() { worker_.Start([this] { RunTest(); }); }
//   void AbortButtonClick() { worker_.RequestAbort(); }
//
// Lifetime: a Worker belongs to a form, which ends its runs (abort, stop,
// then join) before it is destroyed (Form::EndRuns, done by FormPtr's
// deleter). Every wait of a run through the application (questions,
// hand-overs, WaitUntil) and every Sleep/PollUntil returns at once when the
// run is cancelled: aborted, being ended, or the application terminated.
// So no join can hang.
//
// Time: the run's thread is an actor of the platform clock from Start on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ui {

class Application;
class Form;

class Worker {
 public:
  // name: how the thread is named in a stall report ("TBPTestForm run").
  explicit Worker(Form& owner, std::string name = {});
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts body on a new thread unless a run is still going (returns false).
  // Running() is true from here until body has returned. The abort flag is
  // left as it is (dialogs clear it where their run says so).
  bool Start(std::function<void()> body);
  bool Running() const { return running_.load(); }

  // The dialog's abort flag: set by Abort, polled by the run between steps.
  void RequestAbort();
  bool AbortRequested() const { return abort_.load(); }
  void ClearAbort() { abort_.store(false); }

  // The run should stop now: aborted, being ended, or the program is ending.
  bool Cancelled() const;
  // True while the run is being ended (its form is going away).
  bool Stopping() const { return stop_.load(); }

  // From the run: waits ms of clock time; false when cancelled first.
  bool Sleep(uint64_t ms);
  // From the run: checks condition, then every periodMs, until it holds
  // (true) or the run is cancelled or nothing can change it (false).
  bool PollUntil(const std::function<bool()>& condition, uint64_t periodMs,
                 const char* what = "polling");

  // Waits until the run has ended (UI thread: the loop runs meanwhile) and
  // joins the thread. False when the loop found nothing left that could end
  // the run (then the run is ended with EndRun).
  bool Wait();
  // Cancels the run (abort and stop), waits for it and joins. Never hangs.
  void EndRun();

  // Number of runs that ended with an exception escaping body, and the last
  // exception's text (the dialog base reports them as failures).
  int FailedRuns() const { return failedRuns_.load(); }
  std::string LastError() const;

  // The run of the calling thread has been cancelled (false outside runs).
  // While an AbortShield is alive on the run's thread, only stop and
  // termination count (the run's own clean-up after an abort).
  static bool CurrentRunCancelled();
  static Worker* Current();
  // A check of the calling run's cancellation that stays valid after the
  // run has ended (for calls handed to the UI thread); null outside runs.
  static std::function<bool()> CurrentCancelCheck();
  class AbortShield {
   public:
    AbortShield();
    ~AbortShield();
    AbortShield(const AbortShield&) = delete;
    AbortShield& operator=(const AbortShield&) = delete;

   private:
    bool saved_;
  };

 private:
  Form& owner_;
  Application& app_;
  std::string name_;
  std::jthread thread_;
  struct Flags {
    std::atomic<bool> abort{false};
    std::atomic<bool> stop{false};
  };
  std::atomic<bool> running_{false};
  std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
  std::atomic<bool>& abort_ = flags_->abort;
  std::atomic<bool>& stop_ = flags_->stop;
  std::atomic<int> failedRuns_{0};
  mutable std::mutex errorMutex_;
  std::string lastError_;
};

}  // namespace ui

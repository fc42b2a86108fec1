#pragma once
// SIGINT and SIGTERM as a request to end the run in order: the program aborts
// what runs, lets it end and saves what it keeps, instead of dying wherever
// it was (in the middle of a device command, with the lab's state unsaved).
//
//   int main() {
//     platform::InterruptWatch interrupts;   // first, before any thread starts
//     ...
//     interrupts.OnInterrupt([&](int signal) { application.Post(...abort...); });
//     ...
//     return interrupts.Received() ? 130 : code;
//   }
//
// The signals are blocked in the constructing thread, and so in every thread
// started after it: no device command or wait of another thread is ever
// interrupted by them. One thread of the watch's own takes them from the
// pending signals (no signal handler is installed). The first one is handed
// to the handler; a second one ends the program at once, as the signal's
// default action does. At most one watch exists at a time.

#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class InterruptWatch {
 public:
  using Handler = std::function<void(int signal)>;

  InterruptWatch();
  // Stops watching; the signals get back their former actions and mask.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The handler of the first signal, called on the watch's thread; when the
  // signal came already, it is called at once on the calling thread. An
  // empty handler ends the calls (a call under way finishes first).
  void OnInterrupt(Handler handler);
  // The first signal received (SIGINT or SIGTERM); 0 while none came.
  int Received() const { return received_.load(); }

 private:
  void Watch();

  sigset_t formerMask_{};
  std::atomic<bool> stopping_{false};
  std::atomic<int> received_{0};
  std::mutex handlerMutex_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace platform

#include "platform/Interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

sigset_t Watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// A second signal: the default action, as if nothing had watched.
[[noreturn]] void EndAtOnce(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace

InterruptWatch::InterruptWatch() {
  // No handler runs: the signals stay blocked everywhere and the watch's
  // thread takes them from the pending set, so nothing is ever interrupted
  // and no handler has to be safe against the code it lands in.
  const sigset_t set = Watched();
  pthread_sigmask(SIG_BLOCK, &set, &formerMask_);
  thread_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
  stopping_.store(true);
  pthread_kill(thread_.native_handle(), SIGTERM);  // wakes the wait; not taken as a signal
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &formerMask_, nullptr);
}

void InterruptWatch::OnInterrupt(Handler handler) {
  std::lock_guard lock(handlerMutex_);
  handler_ = std::move(handler);
  if (const int signal = received_.load(); signal != 0 && handler_) handler_(signal);
}

void InterruptWatch::Watch() {
  const sigset_t set = Watched();
  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&set, &info);
    if (signal < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_.load()) return;
    std::lock_guard lock(handlerMutex_);
    int none = 0;
    if (!received_.compare_exchange_strong(none, signal)) EndAtOnce(signal);
    if (handler_) handler_(signal);
  }
}

}  // namespace platform

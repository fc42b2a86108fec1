#include "platform/Interrupts.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The write end of the watch's pipe; the handler may only write to it.
std::atomic<int> gWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction gFormer[std::size(kSignals)];
sigset_t gFormerMask;

extern "C" void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  const int fd = gWriteEnd.load();
  if (fd >= 0 && write(fd, &byte, 1) < 0) {
    // Nothing to do in a signal handler: the pipe is full of signals already.
  }
  errno = saved;
}

sigset_t Watched() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  const sigset_t set = Watched();
  pthread_sigmask(SIG_BLOCK, &set, &gFormerMask);
  if (pipe2(pipe_, O_CLOEXEC) != 0) {
    // Without a pipe the signals keep their default action.
    pipe_[0] = pipe_[1] = -1;
    pthread_sigmask(SIG_SETMASK, &gFormerMask, nullptr);
    return;
  }
  gWriteEnd.store(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // The second signal finds the default action: it ends the program.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &gFormer[i]);
  thread_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
  if (pipe_[1] < 0) return;
  const unsigned char stop = 0;
  while (write(pipe_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  gWriteEnd.store(-1);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gFormer[i], nullptr);
  close(pipe_[0]);
  close(pipe_[1]);
  pthread_sigmask(SIG_SETMASK, &gFormerMask, nullptr);
}

void InterruptWatch::OnInterrupt(Handler handler) {
  std::lock_guard lock(handlerMutex_);
  handler_ = std::move(handler);
  if (const int signal = received_.load(); signal != 0 && handler_) handler_(signal);
}

void InterruptWatch::Watch() {
  // The one thread the signals reach.
  const sigset_t set = Watched();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(pipe_[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) break;
    std::lock_guard lock(handlerMutex_);
    int none = 0;
    if (received_.compare_exchange_strong(none, byte) && handler_) handler_(byte);
  }
  // A signal from now on waits for the actions the program had before.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace platform

// SIGINT and SIGTERM taken by the watch's own thread: the first one reaches
// the handler, set before it came or after; the former actions come back.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <future>

#include "platform/Interrupts.h"

namespace platform {
namespace {

TEST(InterruptWatch, TheFirstSignalReachesTheHandlerSetBeforeOrAfterIt) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  {
    InterruptWatch watch;
    EXPECT_EQ(watch.Received(), 0);
    std::promise<int> first;
    watch.OnInterrupt([&first](int signal) { first.set_value(signal); });
    kill(getpid(), SIGTERM);
    EXPECT_EQ(first.get_future().get(), SIGTERM);
    EXPECT_EQ(watch.Received(), SIGTERM);
    // A handler set later hears of it at once.
    int late = 0;
    watch.OnInterrupt([&late](int signal) { late = signal; });
    EXPECT_EQ(late, SIGTERM);
    watch.OnInterrupt({});
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_FALSE(sigismember(&blocked, SIGTERM));
}

}  // namespace
}  // namespace platform

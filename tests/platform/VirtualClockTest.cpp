// The discrete-event virtual clock: time moves only when every actor is
// blocked, concurrent sleeps overlap, timers of the loop come before
// sleepers due at the same time, and a wait nothing can end is reported.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace platform {
namespace {

// Holds the clock while a test starts its threads, so none runs ahead.
struct Starting {
  explicit Starting(VirtualClock& clock) : scope(clock, "test") {}
  Clock::ActorScope scope;
};

// Starts fn on a thread that is an actor of the clock from the start.
std::thread Actor(VirtualClock& clock, std::string name, std::function<void()> fn) {
  const uint64_t ticket = clock.preRegisterActor();
  return std::thread([&clock, ticket, name = std::move(name), fn = std::move(fn)] {
    Clock::ActorScope actor(clock, name, ticket);
    fn();
  });
}

TEST(VirtualClock, ConcurrentSleepsOverlapAsInRealTime) {
  struct Case {
    std::vector<uint64_t> sleeps;
    uint64_t end;
  };
  for (const Case& c : {Case{{500, 500}, 500}, Case{{300, 500, 200}, 500},
                        Case{{100, 100, 100, 100}, 100}}) {
    VirtualClock clock;
    std::vector<uint64_t> wokeAt(c.sleeps.size());
    std::vector<std::thread> threads;
    {
      Starting starting(clock);
      for (size_t i = 0; i < c.sleeps.size(); ++i) {
        threads.push_back(Actor(clock, "sleeper", [&, i] {
          clock.sleepMs(c.sleeps[i]);
          wokeAt[i] = clock.monotonicMs();
        }));
      }
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(clock.monotonicMs(), c.end);
    for (size_t i = 0; i < c.sleeps.size(); ++i) EXPECT_EQ(wokeAt[i], c.sleeps[i]);
  }
}

TEST(VirtualClock, TimeStandsStillWhileAnActorRuns) {
  VirtualClock clock;
  std::latch release(1);
  std::thread busy = Actor(clock, "busy", [&] { release.wait(); });
  uint64_t wokeAt = 0;
  std::thread sleeper = Actor(clock, "sleeper", [&] {
    clock.sleepMs(100);
    wokeAt = clock.monotonicMs();
  });
  // The sleeper blocks; the busy actor still runs, so no wake-up is served.
  while (clock.RunningActors() != 1) std::this_thread::yield();
  EXPECT_EQ(clock.monotonicMs(), 0u);
  release.count_down();
  busy.join();
  sleeper.join();
  EXPECT_EQ(wokeAt, 100u);
}

TEST(VirtualClock, PollingWorkerAndLongRunAddUpToTheLongerOne) {
  // A worker polls a flag every 500 ms while another thread's 6,000 ms run
  // goes on: the run ends at 6,000 and the poller sees it at the next poll.
  VirtualClock clock;
  std::atomic<bool> done{false};
  uint64_t seenAt = 0;
  int polls = 0;
  std::optional<Starting> starting(std::in_place, clock);
  std::thread run = Actor(clock, "run", [&] {
    for (int i = 0; i < 12; ++i) clock.sleepMs(500);
    done = true;
  });
  std::thread poller = Actor(clock, "poller", [&] {
    while (!done.load()) {
      ++polls;
      clock.sleepMs(500);
    }
    seenAt = clock.monotonicMs();
  });
  starting.reset();
  run.join();
  poller.join();
  EXPECT_EQ(seenAt, 6000u);
  EXPECT_EQ(polls, 12);
}

TEST(VirtualClock, ConditionWaitEndsWhenNotifiedWithoutMovingTime) {
  VirtualClock clock;
  std::atomic<int> flag{0};
  std::optional<Starting> starting(std::in_place, clock);
  std::thread waiter = Actor(clock, "waiter", [&] {
    EXPECT_EQ(clock.waitFor([&] { return flag.load() == 1; }, std::nullopt, {"the flag"}),
              WaitResult::Ready);
  });
  std::thread setter = Actor(clock, "setter", [&] {
    clock.sleepMs(250);
    flag = 1;
    clock.notifyAll();
  });
  starting.reset();
  setter.join();
  waiter.join();
  EXPECT_EQ(clock.monotonicMs(), 250u);
}

TEST(VirtualClock, LoopTimerComesBeforeASleeperDueAtTheSameTime) {
  VirtualClock clock;
  std::mutex m;
  std::vector<std::string> order;
  std::atomic<uint64_t> timerDue{100};
  clock.setTimerSource(
      [&]() -> std::optional<uint64_t> {
        const uint64_t due = timerDue.load();
        return due == 0 ? std::nullopt : std::optional<uint64_t>(due);
      },
      nullptr);
  std::optional<Starting> starting(std::in_place, clock);
  std::thread loop = Actor(clock, "loop", [&] {
    const std::function<bool()> timerReady = [&] {
      return timerDue.load() != 0 && timerDue.load() <= clock.monotonicMs();
    };
    clock.waitFor(timerReady, std::nullopt, {"event loop idle", WaitKind::IdleLoop});
    {
      std::lock_guard lock(m);
      order.push_back("timer at " + std::to_string(clock.monotonicMs()));
    }
    timerDue = 0;
  });
  std::thread sleeper = Actor(clock, "sleeper", [&] {
    clock.sleepMs(100);
    std::lock_guard lock(m);
    order.push_back("sleeper at " + std::to_string(clock.monotonicMs()));
  });
  starting.reset();
  loop.join();
  sleeper.join();
  EXPECT_EQ(order, (std::vector<std::string>{"timer at 100", "sleeper at 100"}));
}

TEST(VirtualClock, AWaitNothingCanEndIsAStallNamingWhoWaitsOnWhat) {
  VirtualClock clock;
  std::atomic<bool> never{false};
  WaitResult result = WaitResult::Ready;
  std::thread worker = Actor(clock, "TBPTestForm run", [&] {
    result = clock.waitFor([&] { return never.load(); }, std::nullopt, {"waiting for the run flag"});
  });
  worker.join();
  EXPECT_EQ(result, WaitResult::Stalled);
  EXPECT_EQ(clock.Stalls(), 1u);
  EXPECT_EQ(clock.LastStallReport(), "TBPTestForm run: waiting for the run flag");
}

TEST(VirtualClock, AnIdleLoopIsReleasedFirstOnAStall) {
  VirtualClock clock;
  std::atomic<bool> never{false};
  WaitResult loopResult = WaitResult::Ready;
  std::atomic<bool> workerBlocked{false};
  std::thread worker = Actor(clock, "worker", [&] {
    workerBlocked = true;
    clock.waitFor([&] { return never.load(); }, std::nullopt, {"an answer"});
  });
  std::thread loop = Actor(clock, "loop", [&] {
    while (!workerBlocked.load()) std::this_thread::yield();
    loopResult = clock.waitFor(nullptr, std::nullopt, {"idle", WaitKind::IdleLoop});
    never = true;  // the loop decides: here it answers
    clock.notifyAll();
  });
  loop.join();
  worker.join();
  EXPECT_EQ(loopResult, WaitResult::Stalled);
  EXPECT_NE(clock.LastStallReport().find("worker: an answer"), std::string::npos);
}

// A window loop whose wait a timer has just released (it has not waited
// again yet) is still there for a person to act on: a worker waiting for the
// loop to run a call is not given up as stalled meanwhile.
TEST(VirtualClock, AWindowLoopReleasedByItsTimerStillKeepsWaitsFromStalling) {
  VirtualClock clock;
  std::atomic<uint64_t> timerDue{100};
  clock.setTimerSource(
      [&]() -> std::optional<uint64_t> {
        const uint64_t due = timerDue.load();
        return due == 0 ? std::nullopt : std::optional<uint64_t>(due);
      },
      [&] { timerDue = 0; });  // the loop wakes up and takes its timer
  const uint64_t loopWait = clock.beginExternalWait(nullptr, {"window system loop", WaitKind::PassiveLoop});
  std::atomic<bool> answered{false};
  std::atomic<bool> waiting{false};
  std::atomic<bool> done{false};
  WaitResult result = WaitResult::Stalled;
  std::thread worker = Actor(clock, "worker", [&] {
    clock.sleepMs(200);  // the loop's timer at 100 releases its wait on the way
    waiting = true;
    result = clock.waitFor([&] { return answered.load(); }, std::nullopt, {"the loop's call"});
    done = true;
  });
  while (!done.load() && !(waiting.load() && clock.RunningActors() == 0)) std::this_thread::yield();
  answered = true;
  clock.notifyAll();
  worker.join();
  clock.endExternalWait(loopWait);
  clock.setTimerSource(nullptr, nullptr);
  EXPECT_EQ(result, WaitResult::Ready);
}

TEST(VirtualClock, ThreadsThatAreNotActorsSleepAtOnceWhenAlone) {
  VirtualClock clock;
  clock.sleepMs(1500);
  EXPECT_EQ(clock.monotonicMs(), 1500u);
  EXPECT_EQ(clock.waitFor(nullptr, 2000u), WaitResult::Deadline);
  EXPECT_EQ(clock.monotonicMs(), 2000u);
  EXPECT_EQ(clock.wallNow(), 1767603600 + 2);
}

}  // namespace
}  // namespace platform

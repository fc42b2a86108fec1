#pragma once
// The only source of time and the only way to wait.
//
// RealClock follows the machine's clocks. VirtualClock is a discrete-event
// clock for the simulator and the tests: virtual time moves only when every
// thread that can act is blocked (sleeping, waiting for a condition, or an
// event loop with nothing to do), and then jumps to the earliest pending
// wake-up. So concurrent sleeps overlap as they would in real time, a run
// measures exactly its modelled durations without waiting, and the same
// inputs give the same virtual timestamps on every run.
//
// Threads that can act are "actors": the user-interface thread, every worker
// and the ASPI manager's thread register themselves (ActorScope). Actors take
// turns: one runs at a time until it blocks; then the next one whose wait has
// ended goes on, in the order they started waiting, and only when none can
// go on does time jump. So a run's steps, logs and timestamps do not depend
// on how the machine schedules threads. A thread that is not registered (a
// test's helper thread, say) runs freely and only counts while it waits.
//
// Waiting for another thread: waitFor(pred, deadline, info). pred is also
// evaluated by other threads (under the clock's lock) and must be
// thread-safe; whoever changes what a pred reads calls notifyAll().

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

// How a wait behaves when nothing at all can happen any more.
enum class WaitKind : uint8_t {
  // An ordinary wait: when every thread is blocked and no wake-up is pending,
  // the wait is given up (WaitResult::Stalled) and the stall is recorded.
  Normal,
  // An event loop with nothing to do: released first on a stall, so the loop
  // can decide (close an idle dialog, give up a run); also released when a
  // timer of the loop comes due (see setTimerSource).
  IdleLoop,
  // A service waiting for work (a manager thread): never the cause of a
  // stall and never released by one.
  Passive,
  // A window system's event loop that a person acts on: released when a
  // timer of the loop comes due, never by a stall. From its begin to its end
  // (released or not) no ordinary wait is given up as stalled either.
  PassiveLoop,
};

struct WaitInfo {
  const char* what = "waiting";  // named in a stall report
  WaitKind kind = WaitKind::Normal;
};

enum class WaitResult : uint8_t { Ready, Deadline, Stalled };

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall time as seconds since the epoch, for log lines and file stamps.
  virtual std::time_t wallNow() = 0;
  // Monotonic milliseconds for measurements.
  virtual uint64_t monotonicMs() = 0;
  // Every modelled device duration and every plain wait.
  virtual void sleepMs(uint64_t ms) = 0;

  // Blocks until pred() holds (Ready), or monotonicMs() reaches deadlineMs
  // (Deadline), or the virtual clock finds that nothing can make progress
  // (Stalled). pred may be null: a sleep until the deadline.
  virtual WaitResult waitFor(const std::function<bool()>& pred, std::optional<uint64_t> deadlineMs,
                             const WaitInfo& info = {}) = 0;
  // What a pred reads has changed: waiting threads re-check.
  virtual void notifyAll() = 0;

  // A thread that can act. `ticket`: from preRegisterActor() of the thread
  // that started this one, so the new thread takes its turn in the order it
  // was started and time cannot move before its first step.
  virtual void enterActor(const std::string& /*name*/, uint64_t /*ticket*/ = 0) {}
  virtual void leaveActor() {}
  // Reserves a turn for a thread about to be started; its ActorScope claims
  // it. Undo with cancelPreRegistered() when the thread could not start.
  virtual uint64_t preRegisterActor() { return 0; }
  virtual void cancelPreRegistered(uint64_t /*ticket*/) {}

  // The event loop's timers: nextDue gives the earliest due time of a
  // running timer (nullopt: none, or none that virtual time may jump to);
  // wake makes the loop look at its timers. Set by the user-interface loop;
  // null functions remove it. The virtual clock treats the due time as a
  // wake-up that comes before any sleeper due at the same or a later time.
  virtual void setTimerSource(std::function<std::optional<uint64_t>()> /*nextDue*/,
                              std::function<void()> /*wake*/) {}

  // An event loop that blocks outside the clock (a window system's) tells
  // when it is idle: between beginExternalWait and endExternalWait the
  // calling actor counts as blocked on pred (may be null). When the clock
  // releases it (pred holds, a timer comes due) it calls the timer source's
  // wake. Returns a token for endExternalWait (0: nothing to end).
  virtual uint64_t beginExternalWait(const std::function<bool()>* /*pred*/,
                                     const WaitInfo& /*info*/) {
    return 0;
  }
  virtual void endExternalWait(uint64_t /*token*/) {}

  // Registers the calling thread as an actor for the scope's life.
  class ActorScope {
   public:
    ActorScope(Clock& clock, const std::string& name, uint64_t ticket = 0) : clock_(clock) {
      clock_.enterActor(name, ticket);
    }
    ~ActorScope() { clock_.leaveActor(); }
    ActorScope(const ActorScope&) = delete;
    ActorScope& operator=(const ActorScope&) = delete;

   private:
    Clock& clock_;
  };
};

class RealClock final : public Clock {
 public:
  std::time_t wallNow() override;
  uint64_t monotonicMs() override;
  void sleepMs(uint64_t ms) override;
  WaitResult waitFor(const std::function<bool()>& pred, std::optional<uint64_t> deadlineMs,
                     const WaitInfo& info = {}) override;
  void notifyAll() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

class VirtualClock final : public Clock {
 public:
  // Starts at the given wall time (default: 2026-01-05 09:00:00 UTC) with
  // monotonic time 0.
  explicit VirtualClock(std::time_t startWall = 1767603600);
  ~VirtualClock() override;

  std::time_t wallNow() override;
  uint64_t monotonicMs() override;
  void sleepMs(uint64_t ms) override;
  WaitResult waitFor(const std::function<bool()>& pred, std::optional<uint64_t> deadlineMs,
                     const WaitInfo& info = {}) override;
  void notifyAll() override;

  void enterActor(const std::string& name, uint64_t ticket = 0) override;
  void leaveActor() override;
  uint64_t preRegisterActor() override;
  void cancelPreRegistered(uint64_t ticket) override;
  void setTimerSource(std::function<std::optional<uint64_t>()> nextDue,
                      std::function<void()> wake) override;
  uint64_t beginExternalWait(const std::function<bool()>* pred, const WaitInfo& info) override;
  void endExternalWait(uint64_t token) override;

  // Moves virtual time forward to at least `ms` at once (a window system that
  // paces idle timers in real time; tests).
  void advanceTo(uint64_t ms);

  // ---- inspection ----------------------------------------------------------
  // Actors that hold the turn (at most one of the registered ones, plus
  // threads of a window system while they run).
  int RunningActors() const;
  int RegisteredActors() const;
  // Number of stalls found, and the report of the last one: every blocked
  // thread and what it waits for.
  uint64_t Stalls() const;
  std::string LastStallReport() const;
  // Number of times virtual time jumped forward (wake-ups it served).
  uint64_t Jumps() const { return jumps_.load(); }

 private:
  struct Waiter;
  struct Actor {
    std::string name;
    int depth = 0;
  };

  WaitResult Block(std::unique_lock<std::mutex>& lock, Waiter& w);
  // Calls the loop's wake when the schedule asked for it (lock released meanwhile).
  void DispatchWake(std::unique_lock<std::mutex>& lock);
  // Wakes whoever may go on; moves time when every actor is blocked. Lock held.
  void Schedule();
  void Release(Waiter& w, WaitResult result);
  bool IsActor() const;
  std::string DescribeBlocked() const;

  std::time_t startWall_;
  std::atomic<uint64_t> nowMs_{0};
  std::atomic<uint64_t> jumps_{0};
  std::atomic<uint64_t> stalls_{0};

  mutable std::mutex mutex_;
  std::map<std::thread::id, Actor> actors_;
  int running_ = 0;  // actors that hold the turn
  std::map<uint64_t, std::unique_ptr<Waiter>> tickets_;  // started threads not yet arrived
  uint64_t nextSeq_ = 1;
  std::list<Waiter*> waiters_;  // in the order they started waiting
  std::function<std::optional<uint64_t>()> timerDue_;
  std::function<void()> timerWake_;
  bool wakeTimerPending_ = false;  // call timerWake_ once the lock is released
  std::string lastStall_;
  std::map<uint64_t, std::unique_ptr<Waiter>> external_;
};

}  // namespace platform

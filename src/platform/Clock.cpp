/*
 * Provides two clocks behind one interface: RealClock reads the system clocks and polls
 * conditions, while VirtualClock keeps a simulated millisecond time that moves only when no
 * registered actor thread is running. In the virtual clock, each blocked thread is a Waiter in
 * waiters_. After every change, Schedule runs under mutex_: it releases waiters whose condition
 * holds, hands the single turn to the first ready actor, or else jumps time to the next deadline
 * or loop timer. Threads that block outside the clock, such as window loops, are woken through the
 * timer source's wake callback, which DispatchWake calls with the mutex released. Threads must
 * pair enterActor and leaveActor, because running_ counts the actors that are not blocked.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace platform {

// ---- RealClock ---------------------------------------------------------------

namespace {
// Conditions may change without a notify: real waits look again this often.
constexpr auto kRealPollSlice = std::chrono::milliseconds(20);
}  // namespace

std::time_t RealClock::wallNow() { return std::time(nullptr); }

uint64_t RealClock::monotonicMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void RealClock::sleepMs(uint64_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

WaitResult RealClock::waitFor(const std::function<bool()>& pred,
                              std::optional<uint64_t> deadlineMs, const WaitInfo& /*info*/) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The condition is checked under mutex_, which is what lets notifyAll avoid a lost wake-up.
    if (pred && pred()) return WaitResult::Ready;
    const uint64_t now = monotonicMs();
    if (deadlineMs && now >= *deadlineMs) return WaitResult::Deadline;
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kRealPollSlice);
    // The slice is cut to the time left, so a deadline 7 ms away waits 7 ms, not 20. Here now is
    // below the deadline, so the subtraction cannot wrap.
    if (deadlineMs) slice = std::min(slice, std::chrono::milliseconds(*deadlineMs - now));
    cv_.wait_for(lock, slice);
  }
}

void RealClock::notifyAll() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

// ---- VirtualClock ------------------------------------------------------------

struct VirtualClock::Waiter {
  // Tickets and tokens take this value. waiters_ keeps push order, which breaks ties.
  uint64_t seq = 0;
  std::string who;
  const char* what = "";
  WaitKind kind = WaitKind::Normal;
  // Points at the caller's function, which outlives the wait because Block returns only after
  // Release.
  const std::function<bool()>* pred = nullptr;
  std::optional<uint64_t> deadline;
  bool actor = false;     // counted in running_ while not blocked
  bool external = false;  // blocks outside the clock (beginExternalWait)
  bool ready = false;     // may go on: waits for its turn
  bool blocked = true;
  WaitResult result = WaitResult::Ready;
  std::condition_variable cv;
};

VirtualClock::VirtualClock(std::time_t startWall) : startWall_(startWall) {}

VirtualClock::~VirtualClock() = default;

std::time_t VirtualClock::wallNow() {
  // Whole virtual seconds are added to the start time: 2500 ms after start reads startWall + 2.
  return startWall_ + static_cast<std::time_t>(nowMs_.load() / 1000);
}

uint64_t VirtualClock::monotonicMs() { return nowMs_.load(); }

void VirtualClock::sleepMs(uint64_t ms) {
  // A sleeper has no condition, so only Schedule moving time to its deadline releases it. Zero
  // returns at once without giving up the turn.
  if (ms == 0) return;
  std::unique_lock lock(mutex_);
  Waiter w;
  w.what = "sleeping";
  w.deadline = nowMs_.load() + ms;
  Block(lock, w);
}

WaitResult VirtualClock::waitFor(const std::function<bool()>& pred,
                                 std::optional<uint64_t> deadlineMs, const WaitInfo& info) {
  std::unique_lock lock(mutex_);
  // Fast paths: a condition that already holds, or a deadline already passed, never blocks and
  // never yields the turn.
  if (pred && pred()) return WaitResult::Ready;
  if (deadlineMs && *deadlineMs <= nowMs_.load()) return WaitResult::Deadline;
  Waiter w;
  w.what = info.what;
  w.kind = info.kind;
  w.pred = pred ? &pred : nullptr;
  w.deadline = deadlineMs;
  return Block(lock, w);
}

bool VirtualClock::IsActor() const { return actors_.count(std::this_thread::get_id()) != 0; }

// The Waiter may live on the caller's stack. Release unlinks it from waiters_ before the loop
// below ends, so nothing keeps it after return. An actor stops counting as running here, so
// Schedule may hand the turn on.
WaitResult VirtualClock::Block(std::unique_lock<std::mutex>& lock, Waiter& w) {
  w.seq = nextSeq_++;
  auto it = actors_.find(std::this_thread::get_id());
  w.actor = it != actors_.end();
  w.who = w.actor ? it->second.name : std::string("thread");
  waiters_.push_back(&w);
  if (w.actor) --running_;
  Schedule();
  DispatchWake(lock);
  while (w.blocked) w.cv.wait(lock);
  return w.result;
}

void VirtualClock::DispatchWake(std::unique_lock<std::mutex>& lock) {
  // The flag is cleared before the call, so one pending wake is dispatched once. The callback runs
  // unlocked, so it may call back into the clock without deadlock.
  if (!wakeTimerPending_) return;
  wakeTimerPending_ = false;
  std::function<void()> wake = timerWake_;
  if (!wake) return;
  lock.unlock();
  wake();
  lock.lock();
}

// An actor counts as running again from here, before its thread resumes, so Schedule will not give
// out a second turn. External waiters have no thread on w.cv and are woken through the timer wake
// instead.
void VirtualClock::Release(Waiter& w, WaitResult result) {
  w.blocked = false;
  w.result = result;
  waiters_.remove(&w);
  if (w.actor) ++running_;
  if (w.external) {
    wakeTimerPending_ = true;
  } else {
    w.cv.notify_one();
  }
}

void VirtualClock::Schedule() {
  for (;;) {
    // Conditions that hold now: actors wait for their turn, others go on.
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      // The iterator moves on before Release, which removes the waiter from waiters_.
      Waiter* w = *it++;
      if (w->ready || !w->pred || !(*w->pred)()) continue;
      // Ready actors stay listed until they get the turn. Non-actors and external waiters go on at
      // once.
      if (w->actor && !w->external) {
        w->ready = true;
      } else {
        Release(*w, WaitResult::Ready);
      }
    }
    // While any actor runs, time stands still and no turn is handed out.
    if (running_ > 0) return;
    // The turn goes to the first actor that may go on.
    Waiter* next = nullptr;
    for (Waiter* w : waiters_) {
      if (w->ready) {
        next = w;
        break;
      }
    }
    if (next != nullptr) {
      Release(*next, WaitResult::Ready);
      continue;
    }

    // Every actor is blocked: serve the earliest wake-up, one at a time.
    const uint64_t now = nowMs_.load();
    Waiter* first = nullptr;
    bool loopWaiting = false;
    bool stallCause = false;
    for (Waiter* w : waiters_) {
      // The strict comparison keeps the earliest-pushed waiter among equal deadlines: with two
      // sleepers due at 300 ms, the older goes first.
      if (w->deadline && (first == nullptr || *w->deadline < *first->deadline)) first = w;
      if (w->kind == WaitKind::IdleLoop || w->kind == WaitKind::PassiveLoop) loopWaiting = true;
      if (w->kind == WaitKind::Normal && !w->deadline) stallCause = true;
    }
    const std::optional<uint64_t> timer = timerDue_ ? timerDue_() : std::nullopt;
    // Ties go to the loop timer. With the timer at 500 and a sleeper due at 500, loop waiters are
    // released first. The sleeper follows on a later pass, with time already at 500 and no second
    // jump.
    if (timer && loopWaiting && (first == nullptr || *timer <= *first->deadline)) {
      // A timer of the loop comes first (or at the same time as a sleeper).
      if (*timer > now) {
        nowMs_.store(*timer);
        jumps_.fetch_add(1);
      }
      for (auto it = waiters_.begin(); it != waiters_.end();) {
        Waiter* w = *it++;
        if (w->kind == WaitKind::IdleLoop || w->kind == WaitKind::PassiveLoop)
          Release(*w, WaitResult::Ready);
      }
      wakeTimerPending_ = true;
      continue;
    }
    if (first != nullptr) {
      // Time never moves backwards, and jumps_ counts only real moves.
      if (*first->deadline > now) {
        nowMs_.store(*first->deadline);
        jumps_.fetch_add(1);
      }
      Release(*first, WaitResult::Deadline);
      continue;
    }

    // Nothing is pending. An idle loop decides what happens next; without
    // one, every ordinary wait is given up and the stall is reported.
    if (stallCause) {
      // It is a stall only when a Normal wait without a deadline is stuck. Loops or passive waits
      // alone just leave the clock idle.
      stalls_.fetch_add(1);
      lastStall_ = DescribeBlocked();
    }
    bool released = false;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      Waiter* w = *it++;
      if (w->kind == WaitKind::IdleLoop) {
        Release(*w, WaitResult::Stalled);
        released = true;
      }
    }
    if (released) return;
    // A person may still act on a window system's loop, also while a timer
    // has just released the loop's wait and it has not waited again yet.
    for (const auto& [token, w] : external_) {
      if (w->kind == WaitKind::PassiveLoop) return;
    }
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      Waiter* w = *it++;
      if (w->kind == WaitKind::Normal) {
        Release(*w, WaitResult::Stalled);
        released = true;
      }
    }
    if (!released) return;  // only services and window loops wait: nothing to do
  }
}

std::string VirtualClock::DescribeBlocked() const {
  std::string text;
  char line[256];
  for (const Waiter* w : waiters_) {
    if (w->kind == WaitKind::Passive) continue;
    if (w->deadline) {
      std::snprintf(line, sizeof line, "%s: %s until %" PRIu64 " ms", w->who.c_str(), w->what,
                    *w->deadline);
    } else {
      std::snprintf(line, sizeof line, "%s: %s", w->who.c_str(), w->what);
    }
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

void VirtualClock::notifyAll() {
  std::unique_lock lock(mutex_);
  Schedule();
  DispatchWake(lock);
}

void VirtualClock::enterActor(const std::string& name, uint64_t ticket) {
  std::unique_lock lock(mutex_);
  Actor& a = actors_[std::this_thread::get_id()];
  // Depth lets a thread enter more than once. Only the first entry sets the name and is counted in
  // running_.
  const bool first = a.depth++ == 0;
  if (first) a.name = name;
  auto t = tickets_.find(ticket);
  if (t == tickets_.end()) {
    if (first) ++running_;
    return;
  }
  // Wait for the turn reserved when this thread was started.
  Waiter& w = *t->second;
  w.who = name;
  // On a nested entry, a reservation that was already released was counted in running_ by Release,
  // so that count is undone.
  if (!first) {
    // Already an actor: the reservation is not needed.
    if (w.blocked) {
      w.blocked = false;
      waiters_.remove(&w);
    } else {
      --running_;
    }
    tickets_.erase(t);
    Schedule();
    DispatchWake(lock);
    return;
  }
  while (w.blocked) w.cv.wait(lock);
  tickets_.erase(t);
}

void VirtualClock::leaveActor() {
  std::unique_lock lock(mutex_);
  auto it = actors_.find(std::this_thread::get_id());
  if (it == actors_.end()) return;
  if (--it->second.depth > 0) return;
  actors_.erase(it);
  --running_;
  Schedule();
  DispatchWake(lock);
}

uint64_t VirtualClock::preRegisterActor() {
  std::unique_lock lock(mutex_);
  auto w = std::make_unique<Waiter>();
  w->seq = nextSeq_++;
  w->who = "starting thread";
  w->what = "starting";
  w->actor = true;
  // Ready with no condition: once no actor runs, Schedule's turn-handing step releases this
  // reservation.
  w->ready = true;
  const uint64_t ticket = w->seq;
  waiters_.push_back(w.get());
  tickets_[ticket] = std::move(w);
  Schedule();  // a starter that is not an actor does not hold the turn
  DispatchWake(lock);
  return ticket;
}

void VirtualClock::cancelPreRegistered(uint64_t ticket) {
  std::unique_lock lock(mutex_);
  auto t = tickets_.find(ticket);
  if (t == tickets_.end()) return;
  // Same rule as a nested enterActor: a released reservation was counted in running_.
  if (t->second->blocked) {
    waiters_.remove(t->second.get());
  } else {
    --running_;
  }
  tickets_.erase(t);
  Schedule();
  DispatchWake(lock);
}

void VirtualClock::setTimerSource(std::function<std::optional<uint64_t>()> nextDue,
                                  std::function<void()> wake) {
  std::unique_lock lock(mutex_);
  timerDue_ = std::move(nextDue);
  timerWake_ = std::move(wake);
  Schedule();
  DispatchWake(lock);
}

uint64_t VirtualClock::beginExternalWait(const std::function<bool()>* pred, const WaitInfo& info) {
  std::unique_lock lock(mutex_);
  auto w = std::make_unique<Waiter>();
  w->seq = nextSeq_++;
  auto it = actors_.find(std::this_thread::get_id());
  w->actor = it != actors_.end();
  w->who = w->actor ? it->second.name : std::string("thread");
  w->what = info.what;
  w->kind = info.kind;
  w->pred = pred;
  w->external = true;
  const uint64_t token = w->seq;
  waiters_.push_back(w.get());
  // The thread blocks outside the clock, so it stops counting as running while it waits there.
  if (w->actor) --running_;
  external_[token] = std::move(w);
  Schedule();
  DispatchWake(lock);
  return token;
}

void VirtualClock::endExternalWait(uint64_t token) {
  std::unique_lock lock(mutex_);
  auto it = external_.find(token);
  if (it == external_.end()) return;
  Waiter& w = *it->second;
  // If the waiter was already released, Release already restored running_; otherwise the count is
  // restored here.
  if (w.blocked) {
    w.blocked = false;
    waiters_.remove(&w);
    if (w.actor) ++running_;
  }
  external_.erase(it);
}

void VirtualClock::advanceTo(uint64_t ms) {
  std::unique_lock lock(mutex_);
  // Only forward moves change the time, but Schedule runs either way.
  if (ms > nowMs_.load()) nowMs_.store(ms);
  Schedule();
  DispatchWake(lock);
}

int VirtualClock::RunningActors() const {
  std::lock_guard lock(mutex_);
  return running_;
}

int VirtualClock::RegisteredActors() const {
  std::lock_guard lock(mutex_);
  // Outstanding tickets count as actors that are still starting.
  return static_cast<int>(actors_.size() + tickets_.size());
}

uint64_t VirtualClock::Stalls() const { return stalls_.load(); }

std::string VirtualClock::LastStallReport() const {
  std::lock_guard lock(mutex_);
  return lastStall_;
}

}  // namespace platform

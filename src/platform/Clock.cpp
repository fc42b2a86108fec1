#include "platform/Clock.h"

#include <thread>

namespace platform {

bool Clock::waitUntil(const std::function<bool()>& pred, uint64_t realTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
  std::unique_lock lock(waitMutex_);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    // Poll as well as wait: the condition may change without a notify.
    waitCv_.wait_for(lock, std::chrono::milliseconds(2));
  }
  return true;
}

void Clock::notifyAll() {
  { std::lock_guard lock(waitMutex_); }
  waitCv_.notify_all();
}

std::time_t RealClock::wallNow() { return std::time(nullptr); }

uint64_t RealClock::monotonicMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void RealClock::sleepMs(uint64_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

VirtualClock::VirtualClock(std::time_t startWall) : startWall_(startWall) {}

std::time_t VirtualClock::wallNow() {
  return startWall_ + static_cast<std::time_t>(nowMs_.load() / 1000);
}

uint64_t VirtualClock::monotonicMs() { return nowMs_.load(); }

void VirtualClock::sleepMs(uint64_t ms) {
  nowMs_.fetch_add(ms);
  notifyAll();
}

void VirtualClock::advanceTo(uint64_t ms) {
  uint64_t cur = nowMs_.load();
  while (cur < ms && !nowMs_.compare_exchange_weak(cur, ms)) {
  }
  notifyAll();
}

}  // namespace platform

#pragma once
// The only source of time and the only way to wait.
//
// RealClock follows the machine's clocks. VirtualClock is used by the simulator
// and the tests: sleeps and simulated device operations advance virtual time at
// once, so a run measures exactly the modelled durations without waiting.
// A thread that waits for another thread uses waitUntil(), which never advances
// virtual time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall time as seconds since the epoch, for log lines and file stamps.
  virtual std::time_t wallNow() = 0;
  // Monotonic milliseconds for measurements.
  virtual uint64_t monotonicMs() = 0;
  // Every wait of the program and every modelled device duration.
  virtual void sleepMs(uint64_t ms) = 0;

  // Waits (in real time, at most realTimeoutMs) until pred() holds; wakes on
  // notifyAll() or by polling. Returns pred()'s last value. Never advances
  // virtual time.
  bool waitUntil(const std::function<bool()>& pred, uint64_t realTimeoutMs);
  // Wakes the threads in waitUntil() so they re-check their condition.
  void notifyAll();

 private:
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
};

class RealClock final : public Clock {
 public:
  std::time_t wallNow() override;
  uint64_t monotonicMs() override;
  void sleepMs(uint64_t ms) override;
};

class VirtualClock final : public Clock {
 public:
  // Starts at the given wall time (default: 2026-01-05 09:00:00 UTC) with
  // monotonic time 0.
  explicit VirtualClock(std::time_t startWall = 1767603600);

  std::time_t wallNow() override;
  uint64_t monotonicMs() override;
  void sleepMs(uint64_t ms) override;

  // Moves virtual time forward to at least `ms` (used by an idle event loop
  // that jumps to its next timer).
  void advanceTo(uint64_t ms);

 private:
  std::time_t startWall_;
  std::atomic<uint64_t> nowMs_{0};
};

}  // namespace platform

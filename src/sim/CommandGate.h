#pragma once
// One command at a time through a simulated device: a second caller waits on
// the clock (virtual time stands still for it) until the first has finished,
// modelled time included.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/Clock.h"

namespace sim {

class CommandGate {
 public:
  // Holds the gate for one command; leaving wakes the next caller.
  class Turn {
   public:
    Turn(CommandGate& gate, platform::Clock& clock, const char* waitingFor)
        : gate_(gate), clock_(clock) {
      const std::function<bool()> take = [this] {
        bool idle = false;
        return gate_.busy_.compare_exchange_strong(idle, true);
      };
      clock_.waitFor(take, std::nullopt, {waitingFor});
    }
    ~Turn() {
      gate_.busy_.store(false);
      clock_.notifyAll();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    CommandGate& gate_;
    platform::Clock& clock_;
  };

  // One command: holds the gate, runs `answer` with `stateMutex` locked (it
  // gives the milliseconds the command takes), then lets that time pass with
  // the state unlocked, so a reader of the state never waits for a command.
  template <typename Mutex, typename Answer>
  void Serve(platform::Clock& clock, Mutex& stateMutex, const char* waitingFor, Answer answer) {
    const Turn turn(*this, clock, waitingFor);
    uint64_t sleepMs = 0;
    {
      std::lock_guard lock(stateMutex);
      sleepMs = answer();
    }
    if (sleepMs) clock.sleepMs(sleepMs);
  }

 private:
  std::atomic<bool> busy_{false};
};

}  // namespace sim

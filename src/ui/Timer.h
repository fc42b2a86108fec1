#pragma once
// A timer owned by a form and driven by its application's event loop on the
// platform::Clock: it fires (OnTimer on the UI thread) when the clock's
// monotonic time reaches its due time, then again every interval until
// stopped. Late timers fire once, not once per missed interval.
//
// SetInterval/Stop may be called from any thread (a worker starts the error
// timer); a handler may stop or restart its own timer.

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

class Application;
class Form;

class Timer {
 public:
  Timer(Form& owner, std::string name);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  const std::string& name() const { return name_; }
  Form& form() const { return form_; }

  // interval 0 stops the timer; any other value (re)starts it: the next
  // firing is interval ms from now.
  void SetInterval(uint32_t ms);
  void Stop() { SetInterval(0); }
  uint32_t Interval() const;
  bool Running() const { return Interval() != 0; }
  // Clock time of the next firing (meaningful only while running).
  uint64_t DueMs() const;

  std::function<void()> OnTimer;

 private:
  friend class Application;
  Form& form_;
  Application& app_;
  const std::string name_;
  uint64_t id_ = 0;
  // Guarded by the application's timer mutex.
  uint32_t interval_ = 0;
  uint64_t due_ = 0;
};

}  // namespace ui

/*
 * Fronts the Application's timer table: construction registers the timer, destruction unregisters
 * it, and the interval and due time are read and set through the application.
 */
#include "ui/Timer.h"

#include "ui/Application.h"
#include "ui/Form.h"

namespace ui {

Timer::Timer(Form& owner, std::string name)
    : form_(owner), app_(owner.app()), name_(std::move(name)) {
  app_.RegisterTimer(*this);
}

Timer::~Timer() { app_.UnregisterTimer(*this); }

void Timer::SetInterval(uint32_t ms) { app_.SetTimerInterval(*this, ms); }

uint32_t Timer::Interval() const { return app_.TimerInterval(*this); }

uint64_t Timer::DueMs() const { return app_.TimerDue(*this); }

}  // namespace ui

/*
 * Collects every change an application reports as plain Seen values, so tests can compare them
 * with expected lists. The constructor registers the recorder with the application and the
 * destructor removes it, so a Recorder must not outlive the application. Changes may arrive from
 * worker threads, so both appending and Take hold the mutex. Take returns what has gathered and
 * empties the list in one step.
 */
#pragma once
// Test helper: records every change reported by an application.

#include <mutex>
#include <string>
#include <vector>

#include "ui/Application.h"
#include "ui/Control.h"

namespace ui::test {

// The control is stored by name rather than by pointer, so the value can be compared and printed
// after the control is gone.
struct Seen {
  std::string control;  // "" for form-level changes
  Property property;
  int col;
  int row;
  std::string text;
  bool operator==(const Seen&) const = default;
};

class Recorder final : public ChangeObserver {
 public:
  explicit Recorder(Application& app) : app_(app) { app_.AddObserver(*this); }
  ~Recorder() override { app_.RemoveObserver(*this); }

  void OnChange(const Change& c) override {
    std::lock_guard lock(mutex_);
    seen_.push_back(Seen{c.control ? c.control->name() : std::string(), c.property, c.col, c.row,
                         c.text});
  }
  std::vector<Seen> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  Application& app_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace ui::test

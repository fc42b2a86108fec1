#pragma once
// The built-in lab: the simulated lab both programs use when no optical
// hardware is attached, and the lab of the tests. It is a lab file embedded as
// text, so it goes through the same loader as any other and documents the
// format by example.

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "sim/Lab.h"

namespace sim {

inline constexpr const char* kBuiltinLabSource = "built-in lab";

// The built-in lab as lab file text.
const char* BuiltinLabText();

// The built-in lab without a working directory (no saved state, no lock), for
// tests: `auto lab = sim::OpenBuiltinLab(clock);`. nullptr only when the
// built-in lab itself is broken.
std::unique_ptr<Lab> OpenBuiltinLab(platform::Clock& clock);

// A virtual clock with the built-in lab on it: `sim::TestLab t; t.Host()`.
struct TestLab {
  TestLab() : lab(OpenBuiltinLab(clock)) {}
  platform::ScsiHost& Host() { return lab->Host(); }
  platform::VirtualClock clock;
  std::unique_ptr<Lab> lab;
};

}  // namespace sim

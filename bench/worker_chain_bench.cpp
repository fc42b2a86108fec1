// The chained unattended runs on the virtual clock: a worker asks the main
// window for a basic-performance run of 6,000 ms modelled time, twelve
// times, polling every 500 ms. Reported: wall time of the twelve cycles, the
// virtual time they took (must be the modelled 90,000 ms exactly), and the
// clock's own cost per virtual wake-up, measured alone with two threads
// taking turns.

#include <benchmark/benchmark.h>

#include <thread>

#include "app/AppFixture.h"
#include "app/Optreadwrite.h"
#include "app/WorkerScenario.h"
#include "platform/Clock.h"

namespace {

void BM_TwelveChainedUnattendedRuns(benchmark::State& st) {
  uint64_t virtualMs = 0;
  uint64_t jumps = 0;
  for (auto _ : st) {
    apptest::AppFixture f;
    f.AddScriptedPort();
    f.Start();
    f.state->RegisterDialog("TBPTestForm", [](app::AppState& s) {
      return std::make_unique<apptest::TAutoBpForm>(s, 0);
    });
    auto window = std::make_unique<app::TOptReadWriteForm1>(*f.state);
    f.application.ShowModeless(*window);
    auto chain =
        ui::MakeForm<apptest::TDemoRunForm>(*f.state, apptest::ChainBody(12, nullptr), "TOPCForm");
    f.application.ShowModeless(*chain);
    const uint64_t t0 = f.clock.monotonicMs();
    const uint64_t j0 = f.clock.Jumps();
    chain->StartButton.Click();
    f.application.RunUntil([&] { return !chain->Running(); });
    virtualMs = f.clock.monotonicMs() - t0;
    jumps = f.clock.Jumps() - j0;
    chain.reset();
    window.reset();
  }
  st.counters["virtual_ms"] = static_cast<double>(virtualMs);
  st.counters["wakeups"] = static_cast<double>(jumps);
}
BENCHMARK(BM_TwelveChainedUnattendedRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two actors sleeping 500 ms in turn: each iteration is one virtual wake-up
// handed from one thread to the other.
void BM_VirtualWakeUp(benchmark::State& st) {
  platform::VirtualClock clock;
  std::atomic<bool> stop{false};
  const uint64_t ticket = clock.preRegisterActor();
  std::thread other([&] {
    platform::Clock::ActorScope actor(clock, "other", ticket);
    while (!stop.load()) clock.sleepMs(500);
  });
  {
    platform::Clock::ActorScope actor(clock, "bench");
    for (auto _ : st) clock.sleepMs(500);
    stop = true;
  }
  other.join();
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_VirtualWakeUp)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

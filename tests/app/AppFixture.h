#pragma once
// A program state on a simulated host with the headless application and the
// virtual clock, in a temporary working directory.

#include <functional>
#include <memory>
#include <string>

#include "app/AppState.h"
#include "app/TempDir.h"
#include "sim/ScriptedDevice.h"
#include "sim/SimHost.h"
#include "ui/Form.h"
#include "ui/HeadlessApplication.h"
#include "ui/Worker.h"

namespace apptest {

// An ASPI manager name that never loads: the program works through SPTI.
inline constexpr char kNoAspi[] = "/nonexistent/libWNASPI32.so";

// A dialog that records its showings and closes when the modal loop idles.
class StubDialog : public ui::Form {
 public:
  StubDialog(ui::Application& app, std::string className, std::function<void()> onShow)
      : Form(app, std::move(className)), onShow_(std::move(onShow)) {}
  void FormShow() override {
    if (onShow_) onShow_();
  }

 private:
  std::function<void()> onShow_;
};

struct AppFixture {
  AppFixture() { UseUtc(); }

  // A port with a scripted device on target 1 (call before Start).
  std::shared_ptr<sim::ScriptedDevice> AddScriptedPort(const std::string& driver = "SIMPORT",
                                                      uint32_t maxTransfer = 0x100000) {
    sim::SimPort port;
    port.driver = driver;
    port.limits = {maxTransfer, 0};
    const uint8_t n = host.AddPort(port);
    platform::TargetInfo id;
    id.target = 1;
    id.vendor = "VXO";
    id.product = "SCRIPTED";
    id.revision = "0001";
    auto device = std::make_shared<sim::ScriptedDevice>(id);
    host.Attach(n, 1, device);
    return device;
  }

  app::AppState& Start(const std::string& aspi = kNoAspi, platform::ScsiHost* through = nullptr) {
    state = std::make_unique<app::AppState>(application, clock, through ? *through : host,
                                            dir.path(), aspi);
    return *state;
  }

  // Registers a stub dialog of that class; returns the count of its showings.
  std::shared_ptr<int> Stub(const std::string& className, std::function<void()> onShow = {}) {
    auto count = std::make_shared<int>(0);
    state->RegisterDialog(className, [this, className, count, onShow](app::AppState&) {
      return std::make_unique<StubDialog>(application, className, [count, onShow] {
        ++*count;
        if (onShow) onShow();
      });
    });
    return count;
  }

  std::vector<ui::MessageRecord> Boxes() const { return application.MessageLog(); }

  TempDir dir;
  platform::VirtualClock clock;
  sim::SimHost host{clock};
  ui::HeadlessApplication application{clock};
  std::unique_ptr<app::AppState> state;
  // A form that owns the workers of tests without a dialog of their own.
  ui::Form workerHost{application, "TWorkerHost"};
};

}  // namespace apptest

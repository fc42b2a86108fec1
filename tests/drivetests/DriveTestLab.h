#pragma once
// A program state on a simulated lab given as text, with the headless
// application and the virtual clock: the drive test dialogs registered,
// questions answered by prompt kind (and recorded), the operator's hands at
// work, and every command counted by opcode.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/StatusMessages.h"
#include "device/CommandTrace.h"
#include "drivetests/DriveTests.h"
#include "sim/Lab.h"
#include "sim/OperatorHands.h"
#include "ui/Form.h"

namespace drivetest {

// Counts commands by opcode (any thread).
class OpcodeCounter final : public device::CommandTrace {
 public:
  void OnCommand(const device::CommandRecord& r) override {
    std::lock_guard lock(mutex_);
    ++counts_[r.cdb[0]];
  }
  int Count(uint8_t opcode) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(opcode);
    return it == counts_.end() ? 0 : it->second;
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    counts_.clear();
  }
  // Every opcode sent, with its count.
  std::map<uint8_t, int> Counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<uint8_t, int> counts_;
};

struct Question {
  std::string kind;
  std::string text;
  std::string caption;
};

class DriveTestLab {
 public:
  // labText empty: the built-in lab.
  explicit DriveTestLab(const std::string& labText = {}) {
    sim::LabOptions options;
    options.labText = labText;
    sim::LabOpening opened = sim::Lab::Open(f.clock, options);
    error = opened.error;
    lab = std::move(opened.lab);
    if (!lab) return;
    hands = std::make_unique<sim::OperatorHands>(*lab);
    f.Start(apptest::kNoAspi, &lab->Host());
    drivetests::RegisterDriveTestDialogs(*f.state);
    f.state->Context().trace.Install(&commands);
    f.application.SetAnswerer([this](const ui::MessageRequest& r) -> std::optional<ui::ModalResult> {
      std::lock_guard lock(mutex_);
      if (r.buttons == ui::MessageButtons::Ok) return std::nullopt;
      questions.push_back({r.kind, r.text, r.caption});
      bool yes = true;
      if (auto it = answers.find(r.kind); it != answers.end() && !it->second.empty()) {
        yes = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
      }
      if (yes && hands) {
        const device::DeviceAddress a = f.state->SelectedDevice();
        hands->OnQuestionAnswered(r.kind, true, a.hostAdapter, a.target);
      }
      return yes ? ui::ModalResult::Yes : ui::ModalResult::No;
    });
  }
  ~DriveTestLab() {
    if (f.state) f.state->Context().trace.Install(nullptr);
  }

  app::AppState& State() { return *f.state; }

  // The answers to the questions of a kind, in order (the last one repeats);
  // a kind without answers gets Yes.
  void Answer(const std::string& kind, std::vector<bool> yes) {
    std::lock_guard lock(mutex_);
    answers[kind] = std::move(yes);
  }
  std::vector<Question> Questions() {
    std::lock_guard lock(mutex_);
    return questions;
  }

  // Opens a dialog on a device and shows it (FormShow runs).
  template <class Dialog>
  ui::FormPtrOf<Dialog> Open(device::DeviceAddress address) {
    f.state->SetSelectedDevice(address);
    ui::FormPtrOf<Dialog> form = ui::MakeForm<Dialog>(*f.state);
    f.application.ShowModeless(*form);
    return form;
  }

  // Clicks a button and runs the loop until the dialog's run has ended and
  // its reports are made.
  template <class Dialog>
  void RunToEnd(Dialog& form, ui::Control& button) {
    button.Click();
    f.application.RunUntil([&] {
      return !form.Running() && f.state->PendingReports() == 0 && !f.application.HasPosted();
    });
  }

  // The codes reported, in order.
  std::vector<uint16_t> Codes() const {
    std::vector<uint16_t> codes;
    for (const app::ReportRecord& r : f.state->Reports()) codes.push_back(r.code);
    return codes;
  }

  std::string DataFile(const std::string& name) const {
    return apptest::ReadFile(f.state->FolderPath(app::Folder::Data) + "/" + name);
  }

  apptest::AppFixture f;
  std::unique_ptr<sim::Lab> lab;
  std::unique_ptr<sim::OperatorHands> hands;
  std::string error;
  OpcodeCounter commands;

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<bool>> answers;
  std::vector<Question> questions;
};

}  // namespace drivetest

#include "frontends/cli/Runner.h"

#include <vector>

namespace cli {
namespace {

// Buttons that close a dialog, in the order they are tried.
constexpr const char* kCloseButtons[] = {"OkButton",   "OKButton",     "OKBtn",    "OkBtn",
                                         "ExitButton", "CancelButton", "CancelBtn"};

// How long settling may take in modelled time (the hand-over timers fire
// after 100 ms; a requested basic performance run takes longer).
constexpr uint64_t kSettleLimitMs = 24ull * 3600 * 1000;

}  // namespace

Runner::Runner(ui::HeadlessApplication& application, app::AppState& state,
               app::TOptReadWriteForm1& mainWindow, Output& out)
    : application_(application), state_(state), mainWindow_(mainWindow), out_(out) {
  application_.SetShownHook([this](ui::Form& form) { Shown(form); });
}

Runner::~Runner() {
  application_.SetShownHook({});
}

void Runner::SetScript(const std::string& className, Script script) {
  scripts_[className] = std::move(script);
}

void Runner::Capture(const ui::Form& form, bool print) {
  out_.Dialog(Snapshot(form), print);
}

void Runner::Shown(ui::Form& form) {
  if (&form == &mainWindow_) return;
  auto it = scripts_.find(form.className());
  if (it != scripts_.end() && it->second) {
    it->second(form);
  } else {
    DefaultScript(form);
  }
}

void Runner::DefaultScript(ui::Form& form) {
  // A modeless box (an information box) belongs to the dialog that showed
  // it; its texts stream as status lines.
  if (!form.IsModal()) return;
  Capture(form);
  CloseDialog(form);
}

bool Runner::CloseDialog(ui::Form& form) {
  for (const char* name : kCloseButtons) {
    if (!form.Showing()) return true;
    ui::Control* button = form.Find(name);
    if (button && button->kind() == ui::ControlKind::Button) button->Click();
  }
  if (form.Showing()) form.Close();
  return !form.Showing();
}

void Runner::Begin() {
  state_.SetLastMessage("");
  boxesAtBegin_ = application_.MessageLog().size();
}

bool Runner::Menu(const std::string& item) {
  ui::MenuItem* menuItem = mainWindow_.FindMenuItem(item);
  return menuItem != nullptr && menuItem->Click();
}

void Runner::Settle() {
  application_.ProcessEvents();
  application_.RunUntil(
      [this] {
        return !mainWindow_.ErrTimer.Running() && !mainWindow_.BasicPerfTimer.Running() &&
               !application_.HasPosted();
      },
      kSettleLimitMs);
}

Outcome Runner::End() {
  Outcome o;
  const std::string reported = state_.LastMessage();
  if (!reported.empty()) {
    o.status = state_.postedStatus.load();
    if (*o.status != 0) {
      o.failed = true;
      o.message = reported;
    }
  }
  // The dialogs' own error boxes carry the program's title as caption.
  const std::vector<ui::MessageRecord> boxes = application_.MessageLog();
  for (size_t i = boxesAtBegin_; i < boxes.size(); ++i) {
    if (boxes[i].caption != app::kAppTitle) continue;
    o.failed = true;
    if (o.message.empty()) o.message = boxes[i].text;
  }
  lastStatus_ = o.status;
  return o;
}

}  // namespace cli

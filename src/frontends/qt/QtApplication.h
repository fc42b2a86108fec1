#pragma once
// The application of the desktop program: Qt's event loop drives the shared
// queue of posted calls and the form timers, forms are rendered generically
// (FormWidget), questions are QMessageBoxes and file choices QFileDialogs.
//
// Threads: construct it on the GUI thread after the QApplication. Wake() from
// any thread posts one queued call to the GUI thread (further wakes before it
// ran post nothing). Control changes made by workers reach the screen through
// a coalescing refresher: a change only sets a flag; the GUI thread applies
// everything that changed at most once every RefreshIntervalMs().
//
// Time: the form timers run on the platform clock. With a RealClock a QTimer
// waits for the next due timer. With a VirtualClock, virtual time only moves
// by itself when no worker is busy: in IdleTime::Jump it jumps to the next
// timer at once (tests), in IdleTime::FollowRealTime it moves to the next
// timer after as much real time has passed (the desktop program on a
// simulated lab: device durations take no time, timers keep their pace).

#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontends/qt/ImageProvider.h"
#include "ui/Application.h"

class QEventLoop;
class QObject;
class QTimer;
class QWidget;

namespace qtfront {

class FormWidget;

class QtApplication final : public ui::Application {
 public:
  enum class IdleTime { Jump, FollowRealTime };

  explicit QtApplication(platform::Clock& clock, IdleTime idle = IdleTime::FollowRealTime);
  ~QtApplication() override;

  int Run(ui::Form& mainForm) override;

  // ---- rendering ---------------------------------------------------------
  // Pictures of Image controls by name; the default knows "MainImage".
  ImageProvider& Images() { return images_; }
  // The window of a form that has been shown (null otherwise).
  FormWidget* WidgetOf(const ui::Form& form) const;
  // The window of a form, created when it has none yet (not shown).
  FormWidget& EnsureWidget(ui::Form& form);
  // Applies every pending control change now (GUI thread).
  void RefreshNow();
  static constexpr int RefreshIntervalMs() { return 40; }
  // Refresh passes that found something to apply, and change notifications
  // received from the form model (any thread).
  uint64_t RefreshCount() const { return refreshes_.load(); }
  uint64_t ChangeNotifications() const { return notifications_.load(); }
  // Number of queued wake-up events posted to the GUI thread.
  uint64_t WakeEvents() const { return wakeEvents_.load(); }

  // ---- questions ---------------------------------------------------------
  // When set, message boxes are answered by this function without being
  // shown when it returns a value (the screenshot mode uses it).
  using AutoAnswer = std::function<std::optional<ui::ModalResult>(const ui::MessageRequest&)>;
  void SetAutoAnswer(AutoAnswer answer) { autoAnswer_ = std::move(answer); }
  // Called on the GUI thread after a form has been shown (FormShow and
  // FormActivate done), with whether it is modal.
  using ShownHook = std::function<void(ui::Form&, bool modal)>;
  void SetShownHook(ShownHook hook) { shownHook_ = std::move(hook); }

  // ---- notices -------------------------------------------------------------
  // Any thread: shows a line for a few seconds in the status bar of the main
  // window (what the simulated operator's hands did); without a main window
  // with a status bar the line goes to standard error.
  void ShowNotice(const std::string& text);
  static constexpr int NoticeMs() { return 8000; }

  // ---- loop helpers (GUI thread) -----------------------------------------
  // Processes Qt events until pred() holds or realTimeoutMs passed; returns
  // pred(). For tests and the screenshot mode.
  bool ProcessUntil(const std::function<bool()>& pred, int realTimeoutMs = 10000);

  // The help window last opened (null before the first help request).
  QWidget* HelpWindow() const;

 protected:
  ui::ModalResult DoShowModal(ui::Form& form) override;
  void DoShowModeless(ui::Form& form) override;
  void DoHide(ui::Form& form) override;
  void DoRepaint(ui::Form& form) override;
  ui::ModalResult DoMessageBox(const ui::MessageRequest& request) override;
  std::optional<std::string> DoChooseFile(ui::FileDialogKind kind,
                                          const ui::FileRequest& request) override;
  void DoShowHelp(const std::string& helpFile, const std::string& topic) override;
  bool DoRunUntil(const std::function<bool()>& pred) override;
  void Wake() override;
  void FormClosed(ui::Form& form) override;
  void FormDestroyed(ui::Form& form) override;

 private:
  class Observer;
  struct LoopEntry {
    const std::function<bool()>* pred;
    QEventLoop* loop;
  };

  void Drain();                // runs posted calls and due timers (GUI thread)
  void AwaitClock();           // (re)registers the loop's standing wait on the clock
  void ScheduleTimer();        // arms the QTimer for the next form timer
  void OnTimerFired();
  void CheckLoops();           // ends nested loops whose condition holds
  void ScheduleRefresh();      // any thread
  void RefreshTick();
  bool Idle() const;           // no worker busy, no waiter about to continue
  void ActivateTopForm();
  QWidget* ModalParent() const;

  const IdleTime idle_;
  uint64_t clockWait_ = 0;
  ImageProvider images_;
  std::unique_ptr<QObject> pump_;  // GUI-thread target of queued calls
  QTimer* formTimer_ = nullptr;      // next form timer (owned by pump_)
  QTimer* pollTimer_ = nullptr;      // re-checks waits and busy workers
  QTimer* refreshTimer_ = nullptr;   // delayed refresh (owned by pump_)
  std::optional<uint64_t> jumpTarget_;  // virtual time to reach when the QTimer fires
  std::unique_ptr<Observer> observer_;

  std::atomic<bool> wakePending_{false};
  std::atomic<bool> refreshPending_{false};
  std::atomic<uint64_t> wakeEvents_{0};
  std::atomic<uint64_t> refreshes_{0};
  std::atomic<uint64_t> notifications_{0};
  int64_t lastRefreshMs_ = -1000000;

  // GUI thread only.
  std::map<const ui::Form*, FormWidget*> widgets_;
  std::vector<ui::Form*> shown_;  // in showing order; modal ones last
  std::map<const ui::Form*, QEventLoop*> modalLoops_;
  std::vector<LoopEntry> waitLoops_;
  QEventLoop* runLoop_ = nullptr;
  ui::Form* mainForm_ = nullptr;
  QPointer<QWidget> help_;
  AutoAnswer autoAnswer_;
  ShownHook shownHook_;
};

// Converts a file filter "Desc (*.dat)|*.DAT|All (*.*)|*.*" into Qt's form
// "Desc (*.DAT *.dat);;All (*)": the description's own pattern list is
// replaced by the patterns, each also in lower case (Linux names are case
// sensitive, the filters were written for a system whose names are not).
QString ToQtFilter(const std::string& filter);

}  // namespace qtfront

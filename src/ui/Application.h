#pragma once
// The user-interface thread's application: posted calls, timers, showing
// forms, message boxes, file choices and help.
//
// This base class holds everything the toolkits share: the queue of posted
// calls, the timer table, the hand-over of work from other threads to the UI
// thread, the message log and the answered-question hooks, the observers of
// control changes and the bookkeeping of running workers. A front end
// implements the protected Do... functions (its windows and dialogs) and
// drives the shared queue and timers from its own loop:
//
//   * call RunOnePosted() / RunOneDueTimer() on the UI thread until both
//     return false, whenever Wake() was called or NextTimerDue() is reached;
//   * Wake() may be called from any thread: it must make the UI thread do the
//     above soon (the headless loop notifies the clock; Qt posts an event).
//
// Threads: functions marked "any thread" may be called from workers; when
// they need the UI thread they hand the work over and wait for it with
// WaitUntil. All others are UI thread only.
//
// Time: every wait goes through the platform clock, so on a VirtualClock the
// UI thread and the workers take part in its discrete-event schedule (the
// loop is an actor that blocks when it has nothing to do; its timers are
// wake-ups of the clock). A worker's waits also end when its run is
// cancelled (ui::Worker: aborted, or its dialog is being destroyed).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "ui/Types.h"

namespace ui {

class Form;
class Timer;

struct MessageRequest {
  std::string text{};
  std::string caption{};
  MessageButtons buttons = MessageButtons::Ok;
  bool topmost = false;
  // The named prompt a question is ("insert-cleaning-disc" ...), "" for a
  // plain message. Answer scripts and the simulated hands act on it.
  std::string kind{};
};

// One message box as shown and answered.
struct MessageRecord {
  std::string text{};
  std::string caption{};
  MessageButtons buttons = MessageButtons::Ok;
  bool topmost = false;
  ModalResult answer = ModalResult::None;  // Ok, Yes or No
  bool fromWorker = false;                 // asked from a thread other than the UI thread
  std::string kind{};                      // the request's prompt kind
  uint64_t atMs = 0;                       // clock time the box was answered
};

enum class FileDialogKind : uint8_t { Open, Save };

struct FileRequest {
  // Filter in the form "Binary Data Files (*.dat)|*.DAT" (pairs of
  // description and pattern list separated by '|', patterns by ';').
  std::string filter{};
  std::string defaultName{};  // suggested file name, may be ""
  std::string initialDir{};   // "" = current directory
  std::string title{};        // "" = the toolkit's default
};

struct FileRecord {
  FileDialogKind kind = FileDialogKind::Open;
  FileRequest request{};
  std::optional<std::string> result{};  // nullopt = cancelled
};

// One "description|pattern" pair of a filter, patterns split at ';'.
struct FileFilter {
  std::string description{};
  std::vector<std::string> patterns{};
};
std::vector<FileFilter> ParseFileFilter(const std::string& filter);

class Application {
 public:
  // The constructing thread becomes the UI thread.
  explicit Application(platform::Clock& clock);
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  platform::Clock& clock() const { return clock_; }

  // Application title (default title of message boxes shown with an empty
  // caption is left to callers) and help file.
  std::string Title() const;
  void SetTitle(std::string title);
  std::string HelpFile() const;
  void SetHelpFile(std::string file);

  // ---- threads -----------------------------------------------------------
  bool IsUiThread() const { return std::this_thread::get_id() == uiThread_.load(); }
  // Makes the calling thread the UI thread (a program whose loop runs on
  // another thread than the one that built the application).
  void SetUiThread() { uiThread_.store(std::this_thread::get_id()); }

  // Any thread: queues fn to run on the UI thread, in posting order.
  void Post(std::function<void()> fn);
  // Any thread: runs fn on the UI thread and waits for it (directly when
  // called on the UI thread). Exceptions thrown by fn are rethrown here.
  // Returns false when the application terminated before fn could run.
  bool Invoke(const std::function<void()>& fn);
  // Any thread: waits until pred() holds. On the UI thread the event loop
  // runs meanwhile; elsewhere the thread blocks on the clock (what: named in
  // a stall report). pred is also evaluated by other threads and must be
  // thread-safe (atomics). Returns pred(); false when the application
  // terminated, the calling worker's run was cancelled, or nothing left
  // could make pred true (a stall: see StallReport()).
  bool WaitUntil(const std::function<bool()>& pred, const char* what = "waiting");
  // Why the last wait that gave up could not go on (virtual clock): every
  // blocked thread and what it waited for. "" when none gave up.
  std::string StallReport() const;

  // ---- forms (any thread; handed over to the UI thread) -------------------
  // Shows the form modally: runs FormCreate (first time), FormShow and
  // FormActivate, then a nested loop until the form closes. Returns the
  // form's modal result.
  ModalResult ShowModal(Form& form);
  // Shows the form and returns at once.
  void ShowModeless(Form& form);
  // Hides a shown form without asking it (no FormCloseQuery/FormClose).
  void HideForm(Form& form);
  // Asks the front end to paint the form now. Does not wait.
  void Repaint(Form& form);

  // ---- questions (any thread; blocks until answered) -------------------
  // Shows a message box with OK or Yes/No buttons and returns Ok, Yes or No.
  // Every box is recorded in the message log and passed to the answered
  // hooks on the UI thread before the asking thread continues. When the
  // application terminates first the answer is Ok or No.
  ModalResult MessageBox(const std::string& text, const std::string& caption,
                         MessageButtons buttons = MessageButtons::Ok, bool topmost = false);
  ModalResult MessageBox(const MessageRequest& request);
  std::optional<std::string> ChooseOpenFile(const FileRequest& request);
  std::optional<std::string> ChooseSaveFile(const FileRequest& request);
  // Opens the help for a topic ("" = contents of HelpFile()). Does not wait.
  void ShowHelp(const std::string& topic = {});

  // Hooks called on the UI thread after each message box was answered (the
  // simulated operator's hands act here). Return an id for removal.
  using AnswerHook = std::function<void(const MessageRecord&)>;
  int AddAnswerHook(AnswerHook hook);
  void RemoveAnswerHook(int id);
  std::vector<MessageRecord> MessageLog() const;
  std::vector<FileRecord> FileLog() const;
  void ClearLogs();

  // ---- observers of control changes (any thread) ---------------------------
  void AddObserver(ChangeObserver& observer);
  void RemoveObserver(ChangeObserver& observer);

  // ---- loop ----------------------------------------------------------------
  // Shows mainForm and runs the event loop until it closes or Terminate().
  // Returns the exit code (0).
  virtual int Run(Form& mainForm) = 0;
  // Any thread: ends Run and every modal loop; waits stop waiting.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }

  // ---- workers -------------------------------------------------------------
  // Threads that do a dialog's long operation (ui::Worker) count here from
  // the moment they are started until their run has ended.
  void WorkerStarting() { workers_.fetch_add(1); }
  void WorkerEnded();
  int RunningWorkers() const { return workers_.load(); }

  // ---- for implementations and tests (UI thread) ---------------------------
  // Runs the oldest posted call; false when none was queued.
  bool RunOnePosted();
  // Runs the earliest timer whose due time has been reached; false when none.
  bool RunOneDueTimer();
  // Due time of the earliest running timer.
  std::optional<uint64_t> NextTimerDue() const;
  bool HasPosted() const { return postedCount_.load() != 0; }
  // A posted call or a due timer waits for the loop.
  bool LoopHasWork() const;

 protected:
  // UI-thread implementations of the public calls above.
  virtual ModalResult DoShowModal(Form& form) = 0;  // returns when the form closed
  virtual void DoShowModeless(Form& form) = 0;
  virtual void DoHide(Form& form) = 0;
  virtual void DoRepaint(Form& form) = 0;  // any thread: flag only
  virtual ModalResult DoMessageBox(const MessageRequest& request) = 0;
  virtual std::optional<std::string> DoChooseFile(FileDialogKind kind,
                                                  const FileRequest& request) = 0;
  virtual void DoShowHelp(const std::string& helpFile, const std::string& topic) = 0;
  // Runs the loop on the UI thread until pred() holds; false when it cannot
  // hold any more (terminated, or nothing left that could change it).
  virtual bool DoRunUntil(const std::function<bool()>& pred) = 0;
  // Any thread: make the UI thread look at the queue and timers soon.
  virtual void Wake() = 0;
  // The form was closed (FormClose done): end its modal loop, hide it.
  virtual void FormClosed(Form& form) = 0;
  // The form is being destroyed: drop every reference to it.
  virtual void FormDestroyed(Form& form) = 0;

  // Helpers for implementations.
  // Marks the form shown (modal or not), runs FormCreate once and FormShow.
  void BeginShow(Form& form, bool modal);
  static void Activate(Form& form);
  static void MarkHidden(Form& form);

 private:
  friend class Form;
  friend class Timer;

  void NotifyObservers(const Change& change);
  void RegisterTimer(Timer& timer);
  void UnregisterTimer(Timer& timer);
  void SetTimerInterval(Timer& timer, uint32_t ms);
  uint32_t TimerInterval(const Timer& timer) const;
  uint64_t TimerDue(const Timer& timer) const;
  ModalResult MessageBoxOnUi(const MessageRequest& request, bool fromWorker);
  std::optional<std::string> ChooseFileOnUi(FileDialogKind kind, const FileRequest& request);
  void FormClosing(Form& form) { FormClosed(form); }
  void FormGone(Form& form) { FormDestroyed(form); }

  platform::Clock& clock_;
  std::atomic<std::thread::id> uiThread_;
  std::atomic<bool> terminated_{false};

  mutable std::mutex infoMutex_;
  std::string title_;
  std::string helpFile_;
  std::vector<MessageRecord> messageLog_;
  std::vector<FileRecord> fileLog_;
  std::vector<std::pair<int, AnswerHook>> answerHooks_;
  int nextHookId_ = 1;

  std::mutex postMutex_;
  std::deque<std::function<void()>> posted_;
  std::atomic<size_t> postedCount_{0};

  mutable std::mutex timerMutex_;
  std::map<uint64_t, Timer*> timers_;
  uint64_t nextTimerId_ = 1;

  // Held while observers run; recursive so an observer may change controls.
  std::recursive_mutex observerMutex_;
  std::vector<ChangeObserver*> observers_;

  std::atomic<int> workers_{0};
  mutable std::mutex stallMutex_;
  std::string stallReport_;

 protected:
  void RecordStall();
};

}  // namespace ui

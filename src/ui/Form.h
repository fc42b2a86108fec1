#pragma once
// A form: a window with named controls, a main menu, timers and the lifecycle
// handlers (FormShow, FormClose ...). Forms know nothing of any toolkit; a front
// end renders them generically from the controls, their kinds and layout
// hints, and follows their changes.
//
// A dialog derives from Form, adds its controls in its constructor and keeps
// references to them:
//
//   class TSetCacheForm : public ui::Form {
//    public:
//     explicit TSetCacheForm(ui::Application& app)
//         : Form(app, "TSetCacheForm", "Set Drive Cache"),
//           StatusST(Add(ui::ControlKind::StaticText, "StatusST", "", {.row = 3})),
//           ExitButton(Add(ui::ControlKind::Button, "ExitButton", "E&xit", {.row = 4})) {
//       ExitButton.OnClick = [this] { ExitButtonClick(); };
//     }
//     ui::Control& StatusST;
//     ui::Control& ExitButton;
//    protected:
//     void FormShow() override;
//     bool FormCloseQuery() override { return exitAllowed_; }
//   };
//
// Threads: caption, colour and all control properties are thread-safe.
// Adding controls, menu items and timers, and the lifecycle (Show, Close,
// destruction) belong to the UI thread; Close() from another thread is handed
// to the UI thread and waited for.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Control.h"
#include "ui/Timer.h"
#include "ui/Types.h"

namespace ui {

class Application;
class Worker;

// An item of the main menu. The form's Menu() is an invisible root whose
// children are the menu bar's items. Items may have no caption (spacers or
// hidden functions that are still clickable).
class MenuItem {
 public:
  MenuItem(Form& form, MenuItem* parent, std::string name, std::string caption,
           std::string shortcut);
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  // Appends a child item ("Inquiry1", "Inquiry", "Ctrl+I").
  MenuItem& Add(std::string name, std::string caption = {}, std::string shortcut = {});

  Form& form() const { return form_; }
  MenuItem* parent() const { return parent_; }
  const std::string& name() const { return name_; }
  // Shortcut text as shown ("Ctrl+I"); "" = none.
  const std::string& shortcut() const { return shortcut_; }
  // Children in order (UI thread; the tree is built with the form).
  const std::vector<std::unique_ptr<MenuItem>>& items() const { return items_; }

  std::string Caption() const;
  void SetCaption(std::string_view caption);
  bool Enabled() const;
  void SetEnabled(bool enabled);
  bool Visible() const;
  void SetVisible(bool visible);

  std::function<void()> OnClick;

  // User action (UI thread; handed over otherwise): runs OnClick when the
  // item and its parents are enabled. Returns whether it ran.
  bool Click();

 private:
  Form& form_;
  MenuItem* parent_;
  const std::string name_;
  const std::string shortcut_;
  std::string caption_;  // guarded by the form's mutex
  bool enabled_ = true;
  bool visible_ = true;
  std::vector<std::unique_ptr<MenuItem>> items_;
};

class Form {
 public:
  Form(Application& app, std::string className, std::string caption = {});
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  Application& app() const { return app_; }
  // "TBPTestForm" ...
  const std::string& className() const { return className_; }

  // ---- form properties (any thread) ------------------------------------
  std::string Caption() const;
  void SetCaption(std::string_view caption);
  Color BackColor() const;
  void SetBackColor(Color c);
  // Client area size hint in pixels (0 = from the layout).
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int width, int height);
  // Control that has (or should get) the keyboard focus; null = front end's choice.
  Control* ActiveControl() const;
  void SetActiveControl(Control* control);

  // Bumped by every change of the form or one of its controls. A front end
  // polls it (e.g. 20 times a second) and repaints what changed.
  uint64_t ChangeCount() const { return changes_.load(std::memory_order_acquire); }

  // ---- building (UI thread, usually in the constructor) ----------------
  // Adds a control; names must be unique in the form (an empty name gets
  // "<Kind><n>", e.g. "Label3"). The reference stays valid for the form's life.
  Control& Add(ControlKind kind, std::string name, std::string_view text = {},
               Layout layout = {});
  Timer& AddTimer(std::string name);
  MenuItem& Menu() { return *menu_; }
  const MenuItem& Menu() const { return *menu_; }
  bool HasMenu() const { return !menu_->items().empty(); }

  // ---- lookup ----------------------------------------------------------
  // Controls in the order they were added (declaration order = tab order).
  const std::vector<Control*>& Controls() const { return order_; }
  Control* Find(std::string_view name) const;
  Control& Get(std::string_view name) const;  // std::out_of_range when missing
  MenuItem* FindMenuItem(std::string_view name) const;
  const std::vector<Timer*>& Timers() const { return timerOrder_; }
  // Clicks the control or menu item of that name (user action).
  bool Click(std::string_view name);

  // ---- lifecycle -------------------------------------------------------
  bool Showing() const { return showing_.load(); }
  bool IsModal() const { return modal_.load(); }
  // Asks FormCloseQuery; when it allows, calls FormClose, hides the form and
  // ends its modal loop. Returns whether the form closed. From another thread
  // the request is handed to the UI thread and waited for.
  bool Close();
  ModalResult GetModalResult() const { return modalResult_.load(); }
  // A result other than None closes a modal form (when it may close; a
  // refused close sets the result back to None).
  void SetModalResult(ModalResult r);

  // ---- handlers the dialogs override (UI thread) -------------------------
  // FormCreate runs once, before the first FormShow. FormShow runs each time
  // the form is shown, before it appears; FormActivate when it becomes the
  // active form (after FormShow, and again when a modal form above it
  // closes). FormCloseQuery returns false to refuse a close. FormClose runs
  // after a close was accepted.
  // ---- runs ------------------------------------------------------------
  // Ends every run of the form's workers (abort, stop, join). Done by
  // FormPtr's deleter before the form is destroyed, while all of it is
  // still alive; a dialog destroyed otherwise calls it in its destructor.
  void EndRuns();
  bool AnyRunning() const;

  virtual void FormCreate() {}
  virtual void FormShow() {}
  virtual void FormActivate() {}
  virtual bool FormCloseQuery() { return true; }
  virtual void FormClose() {}

 private:
  friend class Control;
  friend class MenuItem;
  friend class Timer;
  friend class Application;
  friend class Worker;
  void AttachWorker(Worker& worker);
  void DetachWorker(Worker& worker);

  // Counts a change (lock held) and hands the records to the observers
  // (lock released).
  void Report(std::vector<Change>& changes);
  void Report(Change change);
  bool IsBeingDestroyed() const { return destroying_; }

  Application& app_;
  const std::string className_;
  mutable std::mutex mutex_;  // guards every property of the form and its controls
  std::atomic<uint64_t> changes_{0};
  std::string caption_;
  Color backColor_ = kDefaultColor;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  Control* activeControl_ = nullptr;
  std::vector<std::unique_ptr<Control>> controls_;
  std::vector<Control*> order_;
  std::vector<std::unique_ptr<Timer>> timers_;
  std::vector<Timer*> timerOrder_;
  std::unique_ptr<MenuItem> menu_;
  std::atomic<bool> showing_{false};
  std::atomic<bool> modal_{false};
  std::atomic<ModalResult> modalResult_{ModalResult::None};
  bool created_ = false;
  bool destroying_ = false;
  mutable std::mutex workerMutex_;
  std::vector<Worker*> workers_;
};

// Owns a form: ends its runs, then destroys it.
struct FormDeleter {
  void operator()(Form* form) const;
};
using FormPtr = std::unique_ptr<Form, FormDeleter>;
template <typename T>
using FormPtrOf = std::unique_ptr<T, FormDeleter>;
template <typename T, typename... Args>
FormPtrOf<T> MakeForm(Args&&... args) {
  return FormPtrOf<T>(new T(std::forward<Args>(args)...));
}

}  // namespace ui

/*
 * Implements menu items and forms. A form owns its controls, with add order kept in order_, plus
 * its timers, a root menu item and a list of attached workers. Its mutex_ guards the properties of
 * the form, its controls and menu items, and its atomic changes_ counts every recorded edit.
 * Setters follow the same pattern: compare, assign and count under the lock, then report through
 * Report after releasing it. Report hands each Change to the application's observers. Close,
 * SetModalResult and item clicks re-enter themselves on the UI thread. Destruction ends attached
 * workers' runs before telling the application the form is gone.
 */
#include "ui/Form.h"

#include <stdexcept>

#include "ui/Application.h"
#include "ui/Worker.h"

namespace ui {

// ---- MenuItem -----------------------------------------------------------------

MenuItem::MenuItem(Form& form, MenuItem* parent, std::string name, std::string caption,
                   std::string shortcut)
    : form_(form),
      parent_(parent),
      name_(std::move(name)),
      shortcut_(std::move(shortcut)),
      caption_(std::move(caption)) {}

// Children are held by unique_ptr, so the returned reference stays valid as items_ grows. No lock
// is taken here.
MenuItem& MenuItem::Add(std::string name, std::string caption, std::string shortcut) {
  items_.push_back(
      std::make_unique<MenuItem>(form_, this, std::move(name), std::move(caption), std::move(shortcut)));
  return *items_.back();
}

std::string MenuItem::Caption() const {
  std::lock_guard lock(form_.mutex_);
  return caption_;
}

void MenuItem::SetCaption(std::string_view caption) {
  {
    std::lock_guard lock(form_.mutex_);
    if (caption_ == caption) return;
    caption_ = std::string(caption);
    // Menu items bump only the form's counter; the Change names this item and carries no control.
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, nullptr, this, Property::Menu, -1, -1, std::string(caption)});
}

bool MenuItem::Enabled() const {
  std::lock_guard lock(form_.mutex_);
  return enabled_;
}

void MenuItem::SetEnabled(bool enabled) {
  {
    std::lock_guard lock(form_.mutex_);
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, nullptr, this, Property::Menu, -1, -1, {}});
}

bool MenuItem::Visible() const {
  std::lock_guard lock(form_.mutex_);
  return visible_;
}

void MenuItem::SetVisible(bool visible) {
  {
    std::lock_guard lock(form_.mutex_);
    if (visible_ == visible) return;
    visible_ = visible;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, nullptr, this, Property::Menu, -1, -1, {}});
}

bool MenuItem::Click() {
  Application& app = form_.app();
  if (!app.IsUiThread()) {
    bool done = false;
    app.Invoke([&] { done = Click(); });
    return done;
  }
  // The item and every ancestor up to the root must be enabled and visible. Each check locks on
  // its own.
  for (const MenuItem* m = this; m != nullptr; m = m->parent_) {
    if (!m->Enabled() || !m->Visible()) return false;
  }
  if (OnClick) OnClick();
  return true;
}

// ---- Form -----------------------------------------------------------------------

Form::Form(Application& app, std::string className, std::string caption)
    : app_(app),
      className_(std::move(className)),
      caption_(std::move(caption)),
      menu_(std::make_unique<MenuItem>(*this, nullptr, std::string(), std::string(),
                                       std::string())) {}

Form::~Form() {
  // destroying_ is set before runs are ended and before the application is told the form is gone.
  destroying_ = true;
  EndRuns();
  app_.FormGone(*this);
}

void Form::AttachWorker(Worker& worker) {
  std::lock_guard lock(workerMutex_);
  workers_.push_back(&worker);
}

void Form::DetachWorker(Worker& worker) {
  std::lock_guard lock(workerMutex_);
  std::erase(workers_, &worker);
}

void Form::EndRuns() {
  std::vector<Worker*> workers;
  {
    std::lock_guard lock(workerMutex_);
    // The snapshot lets EndRun run without workerMutex_ held, and lets workers_ change, for
    // example through DetachWorker, while the loop walks its own copy.
    workers = workers_;
  }
  for (Worker* w : workers) w->EndRun();
}

bool Form::AnyRunning() const {
  // The lock is held while each worker's Running() is asked.
  std::lock_guard lock(workerMutex_);
  for (const Worker* w : workers_)
    if (w->Running()) return true;
  return false;
}

void FormDeleter::operator()(Form* form) const {
  if (form == nullptr) return;
  // Runs end before deletion begins; the destructor then calls EndRuns again.
  form->EndRuns();
  delete form;
}

std::string Form::Caption() const {
  std::lock_guard lock(mutex_);
  return caption_;
}

void Form::SetCaption(std::string_view caption) {
  {
    std::lock_guard lock(mutex_);
    if (caption_ == caption) return;
    caption_ = std::string(caption);
    changes_.fetch_add(1, std::memory_order_release);
  }
  Report(Change{this, nullptr, nullptr, Property::FormCaption, -1, -1, std::string(caption)});
}

Color Form::BackColor() const {
  std::lock_guard lock(mutex_);
  return backColor_;
}

void Form::SetBackColor(Color c) {
  {
    std::lock_guard lock(mutex_);
    if (backColor_ == c) return;
    backColor_ = c;
    changes_.fetch_add(1, std::memory_order_release);
  }
  Report(Change{this, nullptr, nullptr, Property::FormColor, -1, -1, {}});
}

int Form::ClientWidth() const {
  std::lock_guard lock(mutex_);
  return clientWidth_;
}

int Form::ClientHeight() const {
  std::lock_guard lock(mutex_);
  return clientHeight_;
}

void Form::SetClientSize(int width, int height) {
  {
    std::lock_guard lock(mutex_);
    if (clientWidth_ == width && clientHeight_ == height) return;
    clientWidth_ = width;
    clientHeight_ = height;
    changes_.fetch_add(1, std::memory_order_release);
  }
  Report(Change{this, nullptr, nullptr, Property::FormSize, -1, -1, {}});
}

Control* Form::ActiveControl() const {
  std::lock_guard lock(mutex_);
  return activeControl_;
}

void Form::SetActiveControl(Control* control) {
  // A control from another form is ignored, while nullptr clears the active control.
  if (control != nullptr && &control->form() != this) return;
  {
    std::lock_guard lock(mutex_);
    if (activeControl_ == control) return;
    activeControl_ = control;
    changes_.fetch_add(1, std::memory_order_release);
  }
  Report(Change{this, control, nullptr, Property::ActiveControl, -1, -1, {}});
}

Control& Form::Add(ControlKind kind, std::string name, std::string_view text, Layout layout) {
  // An unnamed control gets its kind's name plus one more than the count of that kind, skipping
  // taken names. Example: buttons "Button1" and "OK" exist, so the next name is "Button3", or
  // "Button4" if "Button3" is taken.
  if (name.empty()) {
    int n = 1;
    for (const Control* c : order_) n += c->kind() == kind ? 1 : 0;
    do {
      name = std::string(KindName(kind)) + std::to_string(n++);
    } while (Find(name) != nullptr);
  } else if (Find(name) != nullptr) {
    // Explicit duplicate names are rejected with invalid_argument.
    throw std::invalid_argument("duplicate control name " + name + " in " + className_);
  }
  auto control = std::make_unique<Control>(*this, kind, std::move(name), std::move(layout));
  // The text is set without the lock because the control is not yet in order_.
  control->text_ = std::string(text);
  Control& ref = *control;
  {
    std::lock_guard lock(mutex_);
    controls_.push_back(std::move(control));
    order_.push_back(&ref);
  }
  return ref;
}

Timer& Form::AddTimer(std::string name) {
  // No lock and no duplicate-name check are applied to timers.
  timers_.push_back(std::make_unique<Timer>(*this, std::move(name)));
  timerOrder_.push_back(timers_.back().get());
  return *timers_.back();
}

// A linear scan returning the first match. It takes no lock, so Control code can call it while
// holding mutex_.
Control* Form::Find(std::string_view name) const {
  for (Control* c : order_) {
    if (c->name() == name) return c;
  }
  return nullptr;
}

Control& Form::Get(std::string_view name) const {
  Control* c = Find(name);
  if (c == nullptr) {
    throw std::out_of_range("no control " + std::string(name) + " in " + className_);
  }
  return *c;
}

namespace {
// Depth-first: each child's name is checked before its descendants. The root item's own name is
// never matched.
MenuItem* FindItem(const MenuItem& item, std::string_view name) {
  for (const auto& child : item.items()) {
    if (child->name() == name) return child.get();
    if (MenuItem* found = FindItem(*child, name)) return found;
  }
  return nullptr;
}
}  // namespace

MenuItem* Form::FindMenuItem(std::string_view name) const { return FindItem(*menu_, name); }

bool Form::Click(std::string_view name) {
  // Controls are searched before menu items, so a name used by both clicks the control.
  if (Control* c = Find(name)) return c->Click();
  if (MenuItem* m = FindMenuItem(name)) return m->Click();
  return false;
}

bool Form::Close() {
  if (!app_.IsUiThread()) {
    bool closed = false;
    app_.Invoke([&] { closed = Close(); });
    return closed;
  }
  // FormCloseQuery can refuse the close, leaving everything unchanged.
  if (!FormCloseQuery()) return false;
  FormClose();
  // A modal form closed without a result reports Cancel; an existing result is kept.
  if (modal_.load() && modalResult_.load() == ModalResult::None) {
    modalResult_.store(ModalResult::Cancel);
  }
  Application::MarkHidden(*this);
  app_.FormClosing(*this);
  return true;
}

void Form::SetModalResult(ModalResult r) {
  if (!app_.IsUiThread()) {
    app_.Invoke([&] { SetModalResult(r); });
    return;
  }
  // The result is stored before Close so Close keeps it instead of substituting Cancel. If a
  // showing modal form refuses to close, the result goes back to None.
  modalResult_.store(r);
  if (r != ModalResult::None && modal_.load() && showing_.load() && !Close()) {
    modalResult_.store(ModalResult::None);
  }
}

void Form::Report(std::vector<Change>& changes) {
  // One notification per Change, in order; an empty vector notifies nothing. Callers have already
  // released mutex_.
  for (const Change& c : changes) app_.NotifyObservers(c);
}

void Form::Report(Change change) { app_.NotifyObservers(change); }

}  // namespace ui

#include "frontends/qt/QtApplication.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "frontends/qt/FormWidget.h"
#include "ui/Form.h"

namespace qtfront {

namespace {

constexpr int kPollMs = 20;  // re-check of waits while a worker runs
constexpr int kDrainBudget = 200;  // posted calls and timers per turn before Qt gets its own

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QString ToQtFilter(const std::string& filter) {
  QStringList out;
  for (const ui::FileFilter& f : ui::ParseFileFilter(filter)) {
    QString description = Q(f.description).trimmed();
    // The description usually repeats its patterns in parentheses: Qt takes
    // the patterns from the last parenthesised group, so that group is ours.
    static const QRegularExpression trailingGroup(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    description.remove(trailingGroup);
    QStringList patterns;
    for (const std::string& p : f.patterns) {
      QString pattern = Q(p).trimmed();
      if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
      if (pattern.isEmpty()) continue;
      if (!patterns.contains(pattern)) patterns << pattern;
      const QString lower = pattern.toLower();
      if (!patterns.contains(lower)) patterns << lower;
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    out << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
  }
  return out.join(QStringLiteral(";;"));
}

// Counts the model's changes and asks for a (coalesced) refresh.
class QtApplication::Observer final : public ui::ChangeObserver {
 public:
  explicit Observer(QtApplication& app) : app_(app) {}
  void OnChange(const ui::Change& /*change*/) override {
    app_.notifications_.fetch_add(1, std::memory_order_relaxed);
    app_.ScheduleRefresh();
  }

 private:
  QtApplication& app_;
};

QtApplication::QtApplication(platform::Clock& clock, IdleTime idle)
    : ui::Application(clock), idle_(idle), pump_(std::make_unique<QObject>()) {
  QApplication::setQuitOnLastWindowClosed(false);
  formTimer_ = new QTimer(pump_.get());
  formTimer_->setSingleShot(true);
  formTimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(formTimer_, &QTimer::timeout, pump_.get(), [this] { OnTimerFired(); });
  pollTimer_ = new QTimer(pump_.get());
  pollTimer_->setInterval(kPollMs);
  QObject::connect(pollTimer_, &QTimer::timeout, pump_.get(), [this] { Drain(); });
  refreshTimer_ = new QTimer(pump_.get());
  refreshTimer_->setSingleShot(true);
  QObject::connect(refreshTimer_, &QTimer::timeout, pump_.get(), [this] { RefreshTick(); });
  observer_ = std::make_unique<Observer>(*this);
  AddObserver(*observer_);
  // While a test runs, virtual time jumps to the loop's timers like to any
  // other wake-up; with no test running they keep their real pace.
  clock.setTimerSource(
      [this]() -> std::optional<uint64_t> {
        if (idle_ == IdleTime::FollowRealTime && RunningWorkers() <= 0) return std::nullopt;
        return NextTimerDue();
      },
      [this] { Wake(); });
  AwaitClock();
}

QtApplication::~QtApplication() {
  clock().setTimerSource(nullptr, nullptr);
  if (clockWait_ != 0) clock().endExternalWait(clockWait_);
  RemoveObserver(*observer_);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // windows of gone forms
  std::map<const ui::Form*, FormWidget*> widgets;
  widgets.swap(widgets_);
  for (auto& [form, widget] : widgets) widget->Detach();
  // Children first would be deleted twice: delete only windows without a
  // form window as parent, the others go with them.
  for (auto& [form, widget] : widgets) {
    if (widget->parentWidget() == nullptr) delete widget;
  }
  delete help_.data();
  pump_.reset();
}

// ---- loop -----------------------------------------------------------------------------

void QtApplication::Wake() {
  if (wakePending_.exchange(true)) return;
  wakeEvents_.fetch_add(1, std::memory_order_relaxed);
  QMetaObject::invokeMethod(pump_.get(), [this] { Drain(); }, Qt::QueuedConnection);
}

bool QtApplication::Idle() const {
  if (RunningWorkers() <= 0) return true;
  // Workers that are all blocked: virtual time may move to the next timer.
  auto* virt = dynamic_cast<platform::VirtualClock*>(&clock());
  return virt != nullptr && virt->RunningActors() == 0;
}

void QtApplication::AwaitClock() {
  // The window system's loop is not an actor of the clock (a person acts on
  // it); this standing wait tells the clock that a loop with timers exists,
  // so a worker waiting for a timer's work is not taken for stalled, and
  // lets the clock wake the loop when a timer comes due.
  // The new wait is taken before the old one ends: never a moment without.
  const uint64_t previous = clockWait_;
  clockWait_ = clock().beginExternalWait(
      nullptr, {"window system loop", platform::WaitKind::PassiveLoop});
  if (previous != 0) clock().endExternalWait(previous);
}

void QtApplication::Drain() {
  wakePending_.store(false);
  if (Terminated()) {
    for (auto& [form, loop] : modalLoops_) loop->quit();
    for (LoopEntry& e : waitLoops_) e.loop->quit();
    if (runLoop_ != nullptr) runLoop_->quit();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible()) {
        dialog->reject();
      }
    }
    formTimer_->stop();
    pollTimer_->stop();
    return;
  }
  int budget = kDrainBudget;
  while (budget > 0 && (RunOnePosted() || RunOneDueTimer())) --budget;
  if (budget == 0) Wake();  // more to do: let Qt paint and take input first
  CheckLoops();
  ScheduleTimer();
  AwaitClock();
}

void QtApplication::ScheduleTimer() {
  const bool idle = Idle();
  // While a worker runs or a loop waits for a condition, look again soon.
  if (!idle || !waitLoops_.empty()) {
    if (!pollTimer_->isActive()) pollTimer_->start();
  } else {
    pollTimer_->stop();
  }
  jumpTarget_.reset();
  const std::optional<uint64_t> next = NextTimerDue();
  if (!next) {
    formTimer_->stop();
    return;
  }
  const uint64_t now = clock().monotonicMs();
  if (*next <= now) {
    formTimer_->start(0);
    return;
  }
  constexpr uint64_t kMaxWait = 24ull * 3600 * 1000;
  const int delta = static_cast<int>(std::min(*next - now, kMaxWait));
  if (dynamic_cast<platform::VirtualClock*>(&clock()) == nullptr) {
    formTimer_->start(delta);
    return;
  }
  if (!idle) {
    formTimer_->start(std::min(delta, kPollMs));  // virtual time moves with the worker
    return;
  }
  jumpTarget_ = *next;
  formTimer_->start(idle_ == IdleTime::Jump ? 0 : delta);
}

void QtApplication::OnTimerFired() {
  if (jumpTarget_ && Idle()) {
    if (auto* virt = dynamic_cast<platform::VirtualClock*>(&clock())) {
      if (virt->monotonicMs() < *jumpTarget_) virt->advanceTo(*jumpTarget_);
    }
  }
  jumpTarget_.reset();
  Drain();
}

void QtApplication::CheckLoops() {
  for (LoopEntry& e : waitLoops_) {
    if ((*e.pred)()) e.loop->quit();
  }
}

bool QtApplication::DoRunUntil(const std::function<bool()>& pred) {
  if (pred()) return true;
  QEventLoop loop;
  waitLoops_.push_back({&pred, &loop});
  ScheduleTimer();
  while (!pred() && !Terminated()) loop.exec();
  std::erase_if(waitLoops_, [&loop](const LoopEntry& e) { return e.loop == &loop; });
  return pred();
}

int QtApplication::Run(ui::Form& mainForm) {
  mainForm_ = &mainForm;
  ShowModeless(mainForm);
  QEventLoop loop;
  runLoop_ = &loop;
  while (mainForm.Showing() && !Terminated()) loop.exec();
  runLoop_ = nullptr;
  if (FormWidget* w = WidgetOf(mainForm)) w->hide();
  return 0;
}

bool QtApplication::ProcessUntil(const std::function<bool()>& pred, int realTimeoutMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer tick;  // wakes the wait below now and then
  tick.start(5);
  while (!pred()) {
    if (elapsed.elapsed() >= realTimeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// ---- refresh ----------------------------------------------------------------------------

void QtApplication::ScheduleRefresh() {
  if (refreshPending_.exchange(true)) return;
  QMetaObject::invokeMethod(pump_.get(), [this] { RefreshTick(); }, Qt::QueuedConnection);
}

void QtApplication::RefreshTick() {
  const int64_t wait = lastRefreshMs_ + RefreshIntervalMs() - SteadyMs();
  if (wait > 0) {
    if (!refreshTimer_->isActive()) refreshTimer_->start(static_cast<int>(wait));
    return;
  }
  RefreshNow();
}

void QtApplication::RefreshNow() {
  refreshPending_.store(false);
  refreshTimer_->stop();
  lastRefreshMs_ = SteadyMs();
  bool any = false;
  // A copy: applying a change never creates or destroys windows, but be safe.
  std::vector<FormWidget*> widgets;
  for (auto& [form, widget] : widgets_) widgets.push_back(widget);
  for (FormWidget* w : widgets) any = w->Refresh() || any;
  if (any) refreshes_.fetch_add(1, std::memory_order_relaxed);
}

// ---- forms -----------------------------------------------------------------------------

FormWidget* QtApplication::WidgetOf(const ui::Form& form) const {
  auto it = widgets_.find(&form);
  return it == widgets_.end() ? nullptr : it->second;
}

FormWidget& QtApplication::EnsureWidget(ui::Form& form) {
  if (FormWidget* w = WidgetOf(form)) return *w;
  auto* w = new FormWidget(*this, form);
  widgets_[&form] = w;
  // A window shown over another is that window's child and goes with it; the
  // form may outlive it and get a new window when it is shown again.
  const ui::Form* key = &form;
  QObject::connect(w, &QObject::destroyed, pump_.get(), [this, key, w] {
    auto it = widgets_.find(key);
    if (it != widgets_.end() && it->second == w) widgets_.erase(it);
  });
  return *w;
}

QWidget* QtApplication::ModalParent() const {
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) {
    FormWidget* w = WidgetOf(**it);
    if (w != nullptr && w->isVisible()) return w;
  }
  return nullptr;
}

void QtApplication::ActivateTopForm() {
  if (!shown_.empty()) Activate(*shown_.back());
}

namespace {
// Places a dialog over the window it belongs to.
void ShowOver(QWidget* w, QWidget* owner, Qt::WindowModality modality) {
  if (owner != nullptr && w->parentWidget() != owner) {
    w->setParent(owner, Qt::Dialog);
  }
  w->setWindowModality(modality);
  if (owner != nullptr) {
    const QRect o = owner->frameGeometry();
    w->move(o.center() - QPoint(w->width() / 2, w->height() / 2));
  }
  w->show();
  w->raise();
  w->activateWindow();
}
}  // namespace

ui::ModalResult QtApplication::DoShowModal(ui::Form& form) {
  QWidget* owner = ModalParent();
  FormWidget& w = EnsureWidget(form);
  w.Refresh(true);
  shown_.push_back(&form);
  ShowOver(&w, owner == &w ? nullptr : owner, Qt::ApplicationModal);
  Activate(form);
  if (shownHook_ && form.Showing()) shownHook_(form, true);
  QEventLoop loop;
  modalLoops_[&form] = &loop;
  while (form.Showing() && !Terminated()) loop.exec();
  modalLoops_.erase(&form);
  std::erase(shown_, &form);
  if (FormWidget* still = WidgetOf(form)) still->hide();
  if (!Terminated()) ActivateTopForm();
  return form.GetModalResult();
}

void QtApplication::DoShowModeless(ui::Form& form) {
  QWidget* owner = &form == mainForm_ ? nullptr : ModalParent();
  FormWidget& w = EnsureWidget(form);
  w.Refresh(true);
  shown_.push_back(&form);
  if (owner != nullptr && owner != &w) {
    ShowOver(&w, owner, Qt::NonModal);
  } else {
    w.show();
    w.raise();
    w.activateWindow();
  }
  Activate(form);
  if (shownHook_ && form.Showing()) shownHook_(form, false);
}

void QtApplication::DoHide(ui::Form& form) {
  if (auto it = modalLoops_.find(&form); it != modalLoops_.end()) {
    it->second->quit();  // the modal loop hides the window and tidies up
    return;
  }
  std::erase(shown_, &form);
  if (FormWidget* w = WidgetOf(form)) w->hide();
}

void QtApplication::FormClosed(ui::Form& form) {
  DoHide(form);
  if (&form == mainForm_ && runLoop_ != nullptr) runLoop_->quit();
}

void QtApplication::FormDestroyed(ui::Form& form) {
  if (auto it = modalLoops_.find(&form); it != modalLoops_.end()) it->second->quit();
  std::erase(shown_, &form);
  if (&form == mainForm_) {
    mainForm_ = nullptr;
    if (runLoop_ != nullptr) runLoop_->quit();
  }
  auto it = widgets_.find(&form);
  if (it == widgets_.end()) return;
  FormWidget* w = it->second;
  widgets_.erase(it);
  w->Detach();
  w->hide();
  w->deleteLater();  // may be inside one of its own handlers
}

void QtApplication::DoRepaint(ui::Form& form) {
  if (!IsUiThread()) {
    ScheduleRefresh();
    return;
  }
  if (FormWidget* w = WidgetOf(form)) {
    w->Refresh();
    w->repaint();
  }
}

// ---- questions ----------------------------------------------------------------------------

ui::ModalResult QtApplication::DoMessageBox(const ui::MessageRequest& request) {
  if (autoAnswer_) {
    if (std::optional<ui::ModalResult> answer = autoAnswer_(request)) return *answer;
  }
  RefreshNow();  // the box should not hide fields that are about to change
  const bool yesNo = request.buttons == ui::MessageButtons::YesNo;
  QMessageBox box(ModalParent());
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowTitle(Q(request.caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(Q(request.text));
  box.setIcon(yesNo ? QMessageBox::Question : QMessageBox::Information);
  if (yesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  box.setWindowModality(Qt::ApplicationModal);
  if (request.topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const int result = box.exec();
  if (!yesNo) return ui::ModalResult::Ok;
  return result == QMessageBox::Yes ? ui::ModalResult::Yes : ui::ModalResult::No;
}

std::optional<std::string> QtApplication::DoChooseFile(ui::FileDialogKind kind,
                                                      const ui::FileRequest& request) {
  const bool save = kind == ui::FileDialogKind::Save;
  QString title = Q(request.title);
  if (title.isEmpty()) title = save ? QStringLiteral("Save As") : QStringLiteral("Open");
  QFileDialog dialog(ModalParent(), title, Q(request.initialDir));
  dialog.setObjectName(QStringLiteral("FileDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const QString filter = ToQtFilter(request.filter);
  if (!filter.isEmpty()) dialog.setNameFilters(filter.split(QStringLiteral(";;")));
  if (!request.defaultName.empty()) dialog.selectFile(Q(request.defaultName));
  dialog.setWindowModality(Qt::ApplicationModal);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.first().toStdString();
}

void QtApplication::DoShowHelp(const std::string& helpFile, const std::string& topic) {
  if (!help_) {
    auto* browser = new QTextBrowser;
    browser->setObjectName(QStringLiteral("HelpWindow"));
    browser->setOpenExternalLinks(false);
    browser->resize(640, 560);
    help_ = browser;
  }
  auto* browser = static_cast<QTextBrowser*>(help_.data());
  const QString title = Q(Title());
  browser->setWindowTitle(title.isEmpty() ? QStringLiteral("Help") : title + QStringLiteral(" - Help"));
  QFile file(Q(helpFile));
  if (!helpFile.empty() && file.open(QIODevice::ReadOnly)) {
    const QString text = QString::fromUtf8(file.readAll());
    if (helpFile.size() > 3 && helpFile.compare(helpFile.size() - 3, 3, ".md") == 0) {
      browser->setMarkdown(text);
    } else {
      browser->setPlainText(text);
    }
  } else {
    browser->setPlainText(QStringLiteral("The help file \"%1\" could not be opened.").arg(Q(helpFile)));
  }
  if (!topic.empty()) browser->find(Q(topic));
  browser->show();
  browser->raise();
  browser->activateWindow();
}

QWidget* QtApplication::HelpWindow() const { return help_.data(); }

// ---- notices -----------------------------------------------------------------------------

void QtApplication::ShowNotice(const std::string& text) {
  QMetaObject::invokeMethod(
      pump_.get(),
      [this, text] {
        FormWidget* w = mainForm_ != nullptr ? WidgetOf(*mainForm_) : nullptr;
        if (w != nullptr && w->StatusBar() != nullptr) {
          w->StatusBar()->showMessage(Q(text), NoticeMs());
        } else {
          std::fprintf(stderr, "%s\n", text.c_str());
        }
      },
      Qt::QueuedConnection);
}

}  // namespace qtfront

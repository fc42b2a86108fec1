/*
 * Builds a Qt window from a ui::Form and keeps it in step with the model. Build makes one View per
 * control, which is a widget plus an apply closure that copies the control's state into it. It
 * then places the widgets into grid layouts of the client area or of their container controls.
 * Refresh runs the apply closures whose control's change counter moved (or all of them when
 * forced), then sets the form-level caption, colour, menu and focus. User input goes the other
 * way: each widget signal calls a control method inside Act, which then refreshes, so the model
 * decides what is shown.
 */
#include "frontends/qt/FormWidget.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>

#include "frontends/qt/QtApplication.h"
#include "ui/Control.h"

namespace qtfront {

// Removes each single & that marks an access key and turns each && into one literal &. For example
// "&&Save &As" becomes "&Save As". A lone & at the very end is dropped.
std::string StripAccessKeys(const std::string& caption) {
  std::string out;
  out.reserve(caption.size());
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += caption[i];
  }
  return out;
}

// A spin box whose text is whatever its edit holds and whose steps are the
// up-down's user steps: the model decides the next value, wrap or clamp.
class SpinEdit : public QAbstractSpinBox {
 public:
  using QAbstractSpinBox::QAbstractSpinBox;
  // Exposes the protected line edit so the form can connect to it and set its text.
  QLineEdit* Line() const { return lineEdit(); }
  void SetSteps(StepEnabled steps) {
    // Repaints only when the allowed directions change, so the arrows' enabled look follows the
    // model.
    if (steps_ == steps) return;
    steps_ = steps;
    update();
  }
  // Receives the step count the user asked for; the box itself never changes its value or text.
  std::function<void(int)> onStep;

  // Replaces the base stepping entirely: steps go only to onStep, and without a handler an arrow
  // press does nothing.
  void stepBy(int steps) override {
    if (onStep) onStep(steps);
  }

  // The widest number the box shows: it is made wide enough for it.
  void SetWidestText(const QString& text) {
    if (widest_ == text) return;
    widest_ = text;
    updateGeometry();
  }
  QSize sizeHint() const override { return WithText(QAbstractSpinBox::sizeHint()); }
  QSize minimumSizeHint() const override { return WithText(QAbstractSpinBox::minimumSizeHint()); }

 protected:
  // A read-only box offers no steps, whatever steps_ says. An uncoupled up-down therefore keeps
  // the box writable and makes only its line read-only, so its arrows still work.
  StepEnabled stepEnabled() const override { return isReadOnly() ? StepNone : steps_; }

 private:
  // Adds the pixel width of the widest text in this font to the base hint. A box for -100 to 50 is
  // made wide enough for "-100".
  QSize WithText(QSize hint) const {
    hint.rwidth() += fontMetrics().horizontalAdvance(widest_);
    return hint;
  }

  // Both directions are offered until the model's apply says otherwise.
  StepEnabled steps_ = StepUpEnabled | StepDownEnabled;
  QString widest_;
};

namespace {

// Room around a grid cell's text.
constexpr int kCellPadding = 10;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A model colour in the application palette; nothing for "the usual colour".
std::optional<QColor> ToColor(ui::Color c) {
  const QPalette pal = QApplication::palette();
  switch (c) {
    case ui::kDefaultColor:
      return std::nullopt;
    case ui::kBtnFace:
      return pal.color(QPalette::Button);
    case ui::kWindow:
      return pal.color(QPalette::Base);
    case ui::kWindowText:
      return pal.color(QPalette::Text);
    default:
      break;
  }
  // Any other system colour has no mapping here and falls back to the usual colour. A plain colour
  // is read as 0xRRGGBB, so 0x102030 gives red 0x10, green 0x20 and blue 0x30.
  if (ui::IsSystemColor(c)) return std::nullopt;
  return QColor(static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>(c & 0xFF));
}

// Sets only the roles of the given colours, so everything else still comes
// from the parent (a form's background shows through labels).
void ApplyColors(QWidget* w, ui::Color font, ui::Color back, bool fillBackground) {
  QPalette pal;
  if (auto f = ToColor(font)) {
    pal.setColor(QPalette::WindowText, *f);
    pal.setColor(QPalette::Text, *f);
    pal.setColor(QPalette::ButtonText, *f);
  }
  const std::optional<QColor> b = ToColor(back);
  if (b) {
    pal.setColor(QPalette::Window, *b);
    pal.setColor(QPalette::Base, *b);
    // Buttons take the back colour only when the widget fills its own background.
    if (fillBackground) pal.setColor(QPalette::Button, *b);
  }
  w->setPalette(pal);
  // Auto-fill is turned off again when the model returns to the usual colour, so the parent shows
  // through.
  if (fillBackground) w->setAutoFillBackground(b.has_value());
}

// Left, and any value outside the three, is left-aligned. All cases centre the text vertically.
Qt::Alignment ToAlignment(ui::Alignment a) {
  switch (a) {
    case ui::Alignment::Center:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case ui::Alignment::Right:
      return Qt::AlignRight | Qt::AlignVCenter;
    case ui::Alignment::Left:
      break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

// The model's width and height are minimums, not fixed sizes; zero or less leaves Qt's own size.
void SetHint(QWidget* w, const ui::Layout& l) {
  if (l.width > 0) w->setMinimumWidth(l.width);
  if (l.height > 0) w->setMinimumHeight(l.height);
}

// A panel: a plain frame, in its colour, with its caption centred.
class PanelFrame : public QFrame {
 public:
  using QFrame::QFrame;
  void SetCaption(const QString& caption) {
    if (caption_ == caption) return;
    caption_ = caption;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    // The caption is drawn centred over the frame after the frame paints. Child widgets in the
    // panel's grid are drawn on top of it.
    if (caption_.isEmpty()) return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), Qt::AlignCenter, caption_);
  }

 private:
  QString caption_;
};

}  // namespace

// A rule is a panel with no caption, a height of 1 to 4 and no control naming it as parent. It is
// drawn as a sunken line instead of a container. The check scans every control, so its cost grows
// with the control count.
bool FormWidget::IsRule(const ui::Control& c) const {
  if (c.kind() != ui::ControlKind::Panel || !c.Text().empty()) return false;
  const ui::Layout l = c.GetLayout();
  if (l.height <= 0 || l.height > 4) return false;
  for (const ui::Control* other : form_->Controls()) {
    if (other->GetLayout().parent == c.name()) return false;
  }
  return true;
}

// ---- construction ----------------------------------------------------------------

FormWidget::FormWidget(QtApplication& app, ui::Form& form) : app_(app), form_(&form) {
  setObjectName(Q(form.className()));
  // Build must finish before the forced Refresh, which runs every view's apply once and sizes the
  // window.
  Build();
  Refresh(true);
}

FormWidget::~FormWidget() = default;

// Cuts the window off from the model. With form_ null, Refresh, Act and closeEvent do nothing, and
// with views_ empty no apply closure is left to run.
void FormWidget::Detach() {
  form_ = nullptr;
  views_.clear();
  menuViews_.clear();
}

void FormWidget::Build() {
  // The outer box holds, top to bottom, an optional top rule, the client area and an optional
  // status bar. The menu bar sits above them through setMenuBar.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  if (form_->HasMenu()) {
    BuildMenu();
    outer->setMenuBar(menuBar_);
  }

  // The client area centres its content in whatever size the form asks for.
  client_ = new QWidget(this);
  auto* centre = new QGridLayout(client_);
  centre->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(client_);
  // The content sits in the middle cell, and the stretching empty rows and columns around it take
  // any extra room, so it stays centred.
  centre->addWidget(content, 1, 1);
  centre->setRowStretch(0, 1);
  centre->setRowStretch(2, 1);
  centre->setColumnStretch(0, 1);
  centre->setColumnStretch(2, 1);
  clientGrid_ = new QGridLayout(content);
  clientGrid_->setContentsMargins(10, 10, 10, 10);
  clientGrid_->setHorizontalSpacing(8);
  clientGrid_->setVerticalSpacing(6);
  outer->addWidget(client_, 1);

  // Up-downs coupled to an edit are shown by the edit's spin box.
  std::map<std::string, ui::Control*> upDownOfEdit;
  // First finds the edits each up-down is coupled to. Only an associate that exists and is an Edit
  // counts, and with two up-downs on one edit the later one wins.
  for (ui::Control* c : form_->Controls()) {
    if (c->kind() == ui::ControlKind::UpDown && !c->Associate().empty()) {
      ui::Control* edit = form_->Find(c->Associate());
      if (edit != nullptr && edit->kind() == ui::ControlKind::Edit) upDownOfEdit[edit->name()] = c;
    }
  }
  // The shared spin boxes are made before any view, since MakeEdit and MakeUpDown both look them
  // up in spinOfEdit_.
  for (ui::Control* c : form_->Controls()) {
    if (c->kind() == ui::ControlKind::Edit && upDownOfEdit.count(c->name()) != 0) {
      auto* spin = new SpinEdit(content);
      spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
      spin->setKeyboardTracking(true);
      spinOfEdit_[c->name()] = spin;
    }
  }

  // Pass 1: a widget per control (containers first get their layouts).
  std::vector<std::pair<ui::Control*, QWidget*>> placed;
  // Every control gets a View, even one with no widget, so Refresh tracks its change counter; a
  // coupled up-down is such a view.
  for (ui::Control* c : form_->Controls()) {
    View v = MakeView(*c);
    if (v.widget != nullptr) {
      v.widget->setObjectName(Q(c->name()));
      byName_[c->name()] = v.widget;
      placed.emplace_back(c, v.widget);
    }
    views_.push_back(std::move(v));
  }
  // A coupled up-down's name leads to the edit's spin box, so lookups and focus by that name reach
  // the arrows.
  for (auto& [edit, spin] : spinOfEdit_) {
    if (ui::Control* ud = upDownOfEdit[edit]) byName_[ud->name()] = spin;
  }
  // Pass 2: into the parent containers, in declaration order (= tab order).
  for (auto& [c, w] : placed) Place(*c, w);
}

void FormWidget::Place(ui::Control& c, QWidget* w) {
  const ui::Layout l = c.GetLayout();
  // A status bar is appended to the outer box, below the client area.
  if (c.kind() == ui::ControlKind::StatusBar) {
    layout()->addWidget(w);
    return;
  }
  // A tab sheet becomes a page of its parent page control. If the parent is not one, the sheet is
  // placed in a grid like any other control.
  if (c.kind() == ui::ControlKind::TabSheet) {
    auto it = byName_.find(l.parent);
    if (it != byName_.end()) {
      if (auto* tabs = qobject_cast<QTabWidget*>(it->second)) {
        tabs->addTab(w, Q(c.Text()));
        return;
      }
    }
  }
  // Only a rule at row 0 with no parent goes here. Index 0 is above the client area and below the
  // menu bar, which is not a layout item.
  if (IsRule(c) && l.parent.empty() && l.row == 0) {
    // A rule at the top of the client area runs across the whole window.
    static_cast<QBoxLayout*>(layout())->insertWidget(0, w);
    return;
  }
  // A parent that is not a known container leaves the control in the client grid.
  QGridLayout* grid = clientGrid_;
  if (!l.parent.empty()) {
    auto it = containers_.find(l.parent);
    if (it != containers_.end() && it->second != nullptr) grid = it->second;
  }
  // Negative rows and columns become 0, and spans below 1 become 1.
  grid->addWidget(w, std::max(0, l.row), std::max(0, l.col), std::max(1, l.rowSpan),
                  std::max(1, l.colSpan));
}

void FormWidget::BuildMenu() {
  menuBar_ = new QMenuBar(this);
  // Keeps the bar inside this window rather than in a platform-wide menu bar.
  menuBar_->setNativeMenuBar(false);
  menuBar_->setObjectName("MainMenu");
  AddMenuItems(form_->Menu(), nullptr);
}

// Walks the model's menu tree depth first; a null menu means the items go straight onto the menu
// bar. An item with children becomes a submenu and is not connected to Click. A leaf becomes an
// action that clicks its item through Act.
void FormWidget::AddMenuItems(ui::MenuItem& parent, QMenu* menu) {
  for (const auto& child : parent.items()) {
    ui::MenuItem* item = child.get();
    QAction* action = nullptr;
    if (!item->items().empty()) {
      QMenu* sub = menu != nullptr ? menu->addMenu(Q(item->Caption()))
                                   : menuBar_->addMenu(Q(item->Caption()));
      sub->setObjectName(Q(item->name()));
      action = sub->menuAction();
      AddMenuItems(*item, sub);
    } else {
      // Items without a caption stay in place as empty, clickable spaces.
      action = menu != nullptr ? menu->addAction(Q(item->Caption()))
                               : menuBar_->addAction(Q(item->Caption()));
      if (!item->shortcut().empty()) {
        // Shortcuts are read in Qt's portable text form, such as "Ctrl+S".
        action->setShortcut(QKeySequence::fromString(Q(item->shortcut()), QKeySequence::PortableText));
        action->setShortcutContext(Qt::WindowShortcut);
      }
      connect(action, &QAction::triggered, this, [this, item] { Act([item] { item->Click(); }); });
    }
    action->setObjectName(Q(item->name()));
    addAction(action);  // shortcuts work while the window is active
    // Each action is kept with its item, so ApplyForm can copy the caption, enabled and visible
    // state, and ActionFor can find the action by name.
    menuViews_.push_back({item, action});
  }
}

FormWidget::View FormWidget::MakeLabel(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  auto* label = new QLabel(this);
  // Plain text, so a caption with markup characters is shown as written.
  label->setTextFormat(Qt::PlainText);
  if (c.kind() == ui::ControlKind::StaticText) {
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // A static text's frame is given room for one line of text plus 6 pixels.
    label->setMinimumHeight(label->fontMetrics().height() + 6);
  }
  v.widget = label;
  // The closure holds the label and control pointers and runs only from Refresh, which Detach
  // stops by clearing views_.
  v.apply = [label, cp] {
    label->setText(Q(StripAccessKeys(cp->Text())));
    label->setAlignment(ToAlignment(cp->TextAlignment()));
    ApplyColors(label, cp->FontColor(), cp->BackColor(), true);
  };
  return v;
}


FormWidget::View FormWidget::MakeButton(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  auto* button = new QPushButton(this);
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [this, cp] { Act([cp] { cp->Click(); }); });
  v.widget = button;
  v.apply = [button, cp] { button->setText(Q(cp->Text())); };
  return v;
}

FormWidget::View FormWidget::MakeEdit(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  // An edit coupled to an up-down is shown by the shared spin box made in Build, and its line edit
  // holds the text.
  auto sit = spinOfEdit_.find(c.name());
  if (sit != spinOfEdit_.end()) {
    SpinEdit* spin = sit->second;
    connect(spin->Line(), &QLineEdit::textEdited, this,
            [this, cp](const QString& t) { Act([cp, t] { cp->UserSetText(t.toStdString()); }); });
    v.widget = spin;
    v.apply = [spin, cp] {
      QLineEdit* line = spin->Line();
      const QString text = Q(cp->Text());
      // The text is replaced only when it differs, so the cursor and selection stay put while the
      // user types.
      if (line->text() != text) line->setText(text);
      spin->setReadOnly(cp->ReadOnly());
      // A maximum of zero or less means no model limit; 32767 is Qt's default for a line edit.
      line->setMaxLength(cp->MaxLength() > 0 ? cp->MaxLength() : 32767);
      spin->setAlignment(ToAlignment(cp->TextAlignment()));
      ApplyColors(spin, cp->FontColor(), cp->BackColor(), false);
    };
    return v;
  }
  auto* edit = new QLineEdit(this);
  connect(edit, &QLineEdit::textEdited, this,
          [this, cp](const QString& t) { Act([cp, t] { cp->UserSetText(t.toStdString()); }); });
  v.widget = edit;
  v.apply = [edit, cp] {
    const QString text = Q(cp->Text());
    if (edit->text() != text) edit->setText(text);
    edit->setReadOnly(cp->ReadOnly());
    edit->setMaxLength(cp->MaxLength() > 0 ? cp->MaxLength() : 32767);
    edit->setAlignment(ToAlignment(cp->TextAlignment()));
    ApplyColors(edit, cp->FontColor(), cp->BackColor(), false);
  };
  return v;
}

FormWidget::View FormWidget::MakeCheckBox(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  auto* box = new QCheckBox(this);
  connect(box, &QCheckBox::clicked, this,
          [this, cp](bool checked) { Act([cp, checked] { cp->UserSetChecked(checked); }); });
  v.widget = box;
  v.apply = [box, cp] {
    box->setText(Q(cp->Text()));
    // The blocker keeps the programmatic setChecked from emitting the box's signals.
    QSignalBlocker block(box);
    box->setChecked(cp->Checked());
    ApplyColors(box, cp->FontColor(), cp->BackColor(), false);
  };
  return v;
}

FormWidget::View FormWidget::MakeRadioButton(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  auto* radio = new QRadioButton(this);
  radio->setAutoExclusive(false);  // the model unchecks the others of its parent
  connect(radio, &QRadioButton::clicked, this,
          [this, cp] { Act([cp] { cp->UserSetChecked(true); }); });
  v.widget = radio;
  v.apply = [radio, cp] {
    radio->setText(Q(cp->Text()));
    QSignalBlocker block(radio);
    radio->setChecked(cp->Checked());
    ApplyColors(radio, cp->FontColor(), cp->BackColor(), false);
  };
  return v;
}

FormWidget::View FormWidget::MakeUpDown(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  SpinEdit* spin = nullptr;
  const std::string assoc = c.Associate();
  auto sit = spinOfEdit_.find(assoc);
  // The up-down counts as coupled only when its edit got a spin box in Build; in that case this
  // view has no widget of its own.
  const bool coupled = !assoc.empty() && sit != spinOfEdit_.end();
  if (coupled) {
    spin = sit->second;
  } else {
    // Standalone: the line shows the position but cannot be typed in, while the box stays writable
    // so stepEnabled still offers arrows.
    spin = new SpinEdit(this);
    spin->setReadOnly(false);
    spin->Line()->setReadOnly(true);
    v.widget = spin;
  }
  // Set in both cases; for a coupled up-down this is what gives the edit's spin box its step
  // behaviour.
  spin->onStep = [this, cp](int steps) { Act([cp, steps] { cp->UserStep(steps); }); };
  v.apply = [spin, cp, coupled] {
    QAbstractSpinBox::StepEnabled steps = QAbstractSpinBox::StepNone;
    if (cp->Enabled()) {
      const int pos = cp->Position();
      // For example, with Min 0, Max 10, position 10 and no wrap, only down is offered; with wrap
      // both directions are.
      if (cp->Wrap() || pos < cp->Max()) steps |= QAbstractSpinBox::StepUpEnabled;
      if (cp->Wrap() || pos > cp->Min()) steps |= QAbstractSpinBox::StepDownEnabled;
      // Coupled: the next step starts from the edit's number, so both
      // directions stay available.
      if (coupled) steps = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    }
    // A disabled up-down offers no steps. This is the only effect a coupled one has on the shared
    // box, since MakeView wraps apply only for views with a widget.
    spin->SetSteps(steps);
    if (!coupled) {
      const QString lo = QString::number(cp->Min());
      const QString hi = QString::number(cp->Max());
      // For Min -100 and Max 50, "-100" is longer and sets the width.
      spin->SetWidestText(lo.size() > hi.size() ? lo : hi);
      const QString text = QString::number(cp->Position());
      if (spin->Line()->text() != text) spin->Line()->setText(text);
    }
  };
  return v;
}

FormWidget::View FormWidget::MakeProgressBar(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  auto* bar = new QProgressBar(this);
  bar->setTextVisible(false);
  v.widget = bar;
  v.apply = [bar, cp] {
    const int lo = cp->Min();
    // A Max below Min is raised to Min and the position is clamped. Min 10, Max 5 and position 20
    // give a range of 10 to 10 and a value of 10.
    const int hi = std::max(lo, cp->Max());
    bar->setRange(lo, hi);
    bar->setValue(std::clamp(cp->Position(), lo, hi));
  };
  return v;
}

FormWidget::View FormWidget::MakeGroup(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  auto* box = new QGroupBox(this);
  // The box's grid is registered so Place can put the group's children in it.
  containers_[c.name()] = new QGridLayout(box);
  v.widget = box;
  v.apply = [box, cp] {
    box->setTitle(Q(StripAccessKeys(cp->Text())));
    ApplyColors(box, cp->FontColor(), cp->BackColor(), false);
  };
  return v;
}

FormWidget::View FormWidget::MakePanel(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  const ui::Layout hint = c.GetLayout();
  if (IsRule(c)) {
    auto* rule = new QFrame(this);
    rule->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    rule->setLineWidth(1);
    // A rule is never thinner than 2 pixels, so a height of 1 becomes 2.
    rule->setFixedHeight(std::max(2, hint.height));
    v.widget = rule;
    v.apply = [] {};
    return v;
  }
  auto* panel = new PanelFrame(this);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(4, 4, 4, 4);
  containers_[c.name()] = grid;
  v.widget = panel;
  v.apply = [panel, cp] {
    panel->SetCaption(Q(StripAccessKeys(cp->Text())));
    ApplyColors(panel, cp->FontColor(), cp->BackColor(), true);
  };
  return v;
}

FormWidget::View FormWidget::MakePageControl(ui::Control&) {
  View v;
  auto* tabs = new QTabWidget(this);
  v.widget = tabs;
  // Tabs are filled by Place; the model has nothing else to copy here.
  v.apply = [] {};
  return v;
}

FormWidget::View FormWidget::MakeTabSheet(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  auto* page = new QWidget(this);
  containers_[c.name()] = new QGridLayout(page);
  v.widget = page;
  v.apply = [page, cp] {
    // addTab puts the page inside the tab widget's internal stack, so the tab widget is the page's
    // grandparent. Before placement, or outside a page control, nothing is set.
    auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget() != nullptr
                                               ? page->parentWidget()->parentWidget()
                                               : nullptr);
    if (tabs == nullptr) return;
    const int index = tabs->indexOf(page);
    if (index < 0) return;
    tabs->setTabText(index, Q(cp->Text()));
    // Visibility and enablement go to the tab rather than to the page, which is why MakeView does
    // not wrap this view.
    tabs->setTabVisible(index, cp->Visible());
    tabs->setTabEnabled(index, cp->Enabled());
  };
  return v;
}

FormWidget::View FormWidget::MakeImage(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  const ui::Layout hint = c.GetLayout();
  auto* image = new QLabel(this);
  // Without a size hint the image is 279 by 193 pixels. The pixmap is requested at that size on
  // each apply.
  const QSize size(hint.width > 0 ? hint.width : 279, hint.height > 0 ? hint.height : 193);
  image->setFixedSize(size);
  v.widget = image;
  QtApplication* app = &app_;
  v.apply = [image, cp, app, size] { image->setPixmap(app->Images().Get(cp->ImageName(), size)); };
  return v;
}

FormWidget::View FormWidget::MakeStatusBar(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  const ui::Layout hint = c.GetLayout();
  statusBar_ = new QStatusBar(this);
  statusBar_->setSizeGripEnabled(false);
  // The bar is at least 20 pixels high, or the model's height if that is larger.
  statusBar_->setMinimumHeight(std::max(20, hint.height));
  auto* label = new QLabel(statusBar_);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName("StatusText");
  // Stretch 1 lets the label take the bar's whole width.
  statusBar_->addWidget(label, 1);
  v.widget = statusBar_;
  v.apply = [label, cp] { label->setText(Q(cp->Text())); };
  return v;
}

// A report shown whole: read-only, scrolls, a fixed-pitch font for the
// columns; CR LF line ends show as one line break. The text is set again
// only when it changed, so the reader's place stays while other controls
// change.
FormWidget::View FormWidget::MakeMemo(ui::Control& c) {
  View v;
  ui::Control* cp = &c;
  auto* memo = new QPlainTextEdit(this);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Shared, so the remembered text survives copies of the closure made by std::function.
  auto shown = std::make_shared<std::string>();
  v.widget = memo;
  v.apply = [memo, cp, shown] {
    const std::string text = cp->Text();
    if (text == *shown) return;
    *shown = text;
    QString plain = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // For example "a\r\nb" shows as two lines with no extra break between them.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    memo->setPlainText(plain);
  };
  return v;
}

FormWidget::View FormWidget::MakeWidget(ui::Control& c) {
  switch (c.kind()) {
    case ui::ControlKind::Label:
    case ui::ControlKind::StaticText:
      return MakeLabel(c);
    case ui::ControlKind::Button:
      return MakeButton(c);
    case ui::ControlKind::Edit:
      return MakeEdit(c);
    case ui::ControlKind::CheckBox:
      return MakeCheckBox(c);
    case ui::ControlKind::RadioButton:
      return MakeRadioButton(c);
    case ui::ControlKind::UpDown:
      return MakeUpDown(c);
    case ui::ControlKind::Grid:
      return MakeGrid(c);
    case ui::ControlKind::ProgressBar:
      return MakeProgressBar(c);
    case ui::ControlKind::Group:
      return MakeGroup(c);
    case ui::ControlKind::Panel:
      return MakePanel(c);
    case ui::ControlKind::PageControl:
      return MakePageControl(c);
    case ui::ControlKind::TabSheet:
      return MakeTabSheet(c);
    case ui::ControlKind::Image:
      return MakeImage(c);
    case ui::ControlKind::StatusBar:
      return MakeStatusBar(c);
    case ui::ControlKind::Memo:
      return MakeMemo(c);
  }
  // A kind outside the switch gives an empty View with no widget and no apply.
  return {};
}

FormWidget::View FormWidget::MakeView(ui::Control& c) {
  View v = MakeWidget(c);
  v.control = &c;
  ui::Control* cp = &c;
  const ui::Layout hint = c.GetLayout();
  // Images and grids size themselves and a rule has a fixed height, so only other widgets take the
  // model's size as a minimum.
  if (v.widget != nullptr && c.kind() != ui::ControlKind::Image && c.kind() != ui::ControlKind::Grid &&
      !IsRule(c)) {
    SetHint(v.widget, hint);
  }
  // Enabled and visible apply to the widget that shows the control; an
  // up-down shown by its edit's spin box only affects the arrows.
  if (v.widget != nullptr && c.kind() != ui::ControlKind::TabSheet) {
    QWidget* w = v.widget;
    // The kind-specific apply runs first, then enabled and visible, so both are reapplied on every
    // change of the control.
    auto inner = std::move(v.apply);
    v.apply = [w, cp, inner] {
      inner();
      w->setEnabled(cp->Enabled());
      w->setVisible(cp->Visible());
    };
  }
  return v;
}

FormWidget::View FormWidget::MakeGrid(ui::Control& c) {
  // The first fixed row and column become the table's headers, so they stay
  // in view when the grid scrolls; further fixed rows and columns are cells
  // in the button colour that cannot be selected.
  struct State {
    // applying is set while apply writes to the table, so the table's own signals are ignored. hc
    // and hr are 1 when the first model column or row is a header; fc and fr are the model's fixed
    // counts.
    bool applying = false;
    int hc = 0, hr = 0, fc = 0, fr = 0;
    QLabel* corner = nullptr;  // text of the corner cell
  };
  // Shared by the signal handlers and apply, so the handlers map table cells back with the offsets
  // that apply last used.
  auto state = std::make_shared<State>();
  auto* table = new QTableWidget(this);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setSelectionBehavior(QAbstractItemView::SelectItems);
  table->setWordWrap(false);
  table->setTextElideMode(Qt::ElideNone);
  table->horizontalHeader()->setMinimumSectionSize(4);
  table->horizontalHeader()->setTextElideMode(Qt::ElideNone);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table->horizontalHeader()->setHighlightSections(false);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setHighlightSections(false);
  table->verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Fixed cells show their text from the left, as the data cells do.
  table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ui::Control* cp = &c;

  // The first button child is taken as the corner button; without one, no corner text is shown.
  if (auto* corner = table->findChild<QAbstractButton*>()) {
    // Qt paints the corner as an empty header section; a label on it shows
    // the text of the fixed corner cell.
    auto* text = new QLabel(corner);
    text->setObjectName(QStringLiteral("CornerText"));
    text->setTextFormat(Qt::PlainText);
    // The label lets mouse presses through, so clicks still reach the corner button.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->setMinimumWidth(1);
    auto* box = new QHBoxLayout(corner);
    box->setContentsMargins(3, 0, 1, 0);
    box->addWidget(text);
    state->corner = text;
  }

  connect(table, &QTableWidget::currentCellChanged, this,
          [this, table, cp, state](int row, int col, int /*prevRow*/, int /*prevCol*/) {
            // Ignored while applying, and when the current cell is cleared to -1.
            if (state->applying || row < 0 || col < 0) return;
            // Table cells are offset by the header column and row: with hc and hr both 1, table
            // cell (0,0) is model column 1, row 1.
            const int mc = col + state->hc;
            const int mr = row + state->hr;
            QPointer<FormWidget> self(this);
            Act([cp, mc, mr] { cp->UserSelectCell(mc, mr); });
            // The action may delete this window or detach the form, and then nothing more is
            // touched.
            if (!self || form_ == nullptr) return;
            // Refused (or a fixed cell): back to the model's selection.
            const int sr = cp->SelectedRow() - state->hr;
            const int sc = cp->SelectedCol() - state->hc;
            if (sr != table->currentRow() || sc != table->currentColumn()) {
              state->applying = true;
              table->setCurrentCell(sr, sc);
              state->applying = false;
            }
          });
  connect(table, &QTableWidget::itemChanged, this, [this, table, cp, state](QTableWidgetItem* item) {
    // Skips text written by apply, so only the user's edits reach the model.
    if (state->applying) return;
    const int mc = table->column(item) + state->hc;
    const int mr = table->row(item) + state->hr;
    const std::string text = item->text().toStdString();
    Act([cp, mc, mr, text] { cp->UserSetCell(mc, mr, text); });
  });

  View v;
  v.control = &c;
  v.widget = table;
  const ui::Layout hint = c.GetLayout();
  v.apply = [table, cp, state, hint] {
    state->applying = true;
    const int cols = cp->ColCount();
    const int rows = cp->RowCount();
    const int fc = cp->FixedCols();
    const int fr = cp->FixedRows();
    // Example: 5 columns, 3 rows, 2 fixed columns and 1 fixed row give hc and hr of 1 and a table
    // of 4 columns by 2 rows. Model column 1 becomes a table cell in the button colour that cannot
    // be selected.
    const int hc = fc > 0 && cols > 0 ? 1 : 0;
    const int hr = fr > 0 && rows > 0 ? 1 : 0;
    *state = State{true, hc, hr, fc, fr, state->corner};
    if (state->corner != nullptr) {
      // The corner shows model cell (0,0) only when both a header row and a header column exist.
      const QString corner = hc && hr ? Q(cp->Cell(0, 0)) : QString();
      if (state->corner->text() != corner) state->corner->setText(corner);
    }
    if (table->columnCount() != cols - hc) table->setColumnCount(cols - hc);
    if (table->rowCount() != rows - hr) table->setRowCount(rows - hr);
    table->horizontalHeader()->setVisible(hr != 0);
    table->verticalHeader()->setVisible(hc != 0);

    const QBrush buttonFace = QApplication::palette().button();
    auto setIfChanged = [](QTableWidgetItem* item, const QString& text, ui::Color font, ui::Color back,
                           const QBrush& defaultBack) {
      // Each property is set only when it differs, so an unchanged cell does not emit itemChanged
      // or repaint.
      if (item->text() != text) item->setText(text);
      const std::optional<QColor> f = ToColor(font);
      const QBrush fg = f ? QBrush(*f) : QBrush();
      if (item->foreground() != fg) item->setForeground(fg);
      const std::optional<QColor> b = ToColor(back);
      // Data cells in the usual colour get an empty brush; fixed cells get the button colour.
      const QBrush bg = b ? QBrush(*b) : defaultBack;
      if (item->background() != bg) item->setBackground(bg);
    };
    // Header items are made on first use and reused afterwards.
    auto headerItem = [](QTableWidgetItem* item) { return item != nullptr ? item : new QTableWidgetItem; };

    const int rowHeight = std::max(1, cp->RowHeight());
    for (int x = hc; x < cols; ++x) {
      if (hr != 0) {
        QTableWidgetItem* h = headerItem(table->horizontalHeaderItem(x - hc));
        setIfChanged(h, Q(cp->Cell(x, 0)), cp->CellFontColor(x, 0), cp->CellBackColor(x, 0), QBrush());
        // Installed only when the header has no item yet.
        if (table->horizontalHeaderItem(x - hc) != h) table->setHorizontalHeaderItem(x - hc, h);
      }
      // The model's width, or wider when this font needs it for a text of
      // the column (the widths were chosen for a smaller font).
      int width = cp->ColWidth(x);
      // Each column is widened to fit its longest text plus kCellPadding, so a width of 40 with a
      // 52-pixel text becomes 62. Texts in the header row are measured in the header's font.
      for (int y = 0; y < rows; ++y) {
        const std::string text = cp->Cell(x, y);
        if (text.empty()) continue;
        const QFontMetrics& metrics = y < hr ? table->horizontalHeader()->fontMetrics()
                                             : table->fontMetrics();
        width = std::max(width, metrics.horizontalAdvance(Q(text)) + kCellPadding);
      }
      if (table->columnWidth(x - hc) != width) table->setColumnWidth(x - hc, width);
    }
    for (int y = hr; y < rows; ++y) {
      if (hc != 0) {
        QTableWidgetItem* h = headerItem(table->verticalHeaderItem(y - hr));
        setIfChanged(h, Q(cp->Cell(0, y)), cp->CellFontColor(0, y), cp->CellBackColor(0, y), QBrush());
        if (table->verticalHeaderItem(y - hr) != h) table->setVerticalHeaderItem(y - hr, h);
      }
      for (int x = hc; x < cols; ++x) {
        QTableWidgetItem* item = table->item(y - hr, x - hc);
        if (item == nullptr) {
          item = new QTableWidgetItem;
          table->setItem(y - hr, x - hc, item);
        }
        // Fixed rows and columns beyond the headers are ordinary cells that are enabled but never
        // selectable or editable.
        const bool fixed = x < fc || y < fr;
        setIfChanged(item, Q(cp->Cell(x, y)), cp->CellFontColor(x, y), cp->CellBackColor(x, y),
                     fixed ? buttonFace : QBrush());
        Qt::ItemFlags flags = Qt::ItemIsEnabled;
        if (!fixed) flags |= Qt::ItemIsSelectable;
        if (!fixed && cp->CellsEditable()) flags |= Qt::ItemIsEditable;
        if (item->flags() != flags) item->setFlags(flags);
      }
    }
    // The row header's width is the model width of column 0 and is not widened to fit its texts.
    if (hc != 0) table->verticalHeader()->setFixedWidth(cp->ColWidth(0));
    // Rows under 12 pixels are allowed only when the model asks for them.
    table->verticalHeader()->setMinimumSectionSize(std::min(rowHeight, 12));
    table->verticalHeader()->setDefaultSectionSize(rowHeight);
    if (hr != 0) table->horizontalHeader()->setFixedHeight(rowHeight);
    table->setEditTriggers(cp->CellsEditable() ? QAbstractItemView::DoubleClicked |
                                                     QAbstractItemView::EditKeyPressed |
                                                     QAbstractItemView::AnyKeyPressed
                                               : QAbstractItemView::NoEditTriggers);
    ApplyColors(table, ui::kDefaultColor, cp->BackColor(), false);

    const int sr = cp->SelectedRow() - hr;
    const int sc = cp->SelectedCol() - hc;
    // A model selection outside the table, such as one in a fixed row, clears the current cell.
    if (sr >= 0 && sc >= 0 && sr < table->rowCount() && sc < table->columnCount()) {
      if (table->currentRow() != sr || table->currentColumn() != sc) table->setCurrentCell(sr, sc);
    } else if (table->currentRow() >= 0) {
      table->setCurrentCell(-1, -1);
    }
    // Without a size hint the grid shows all its cells (up to a screenful);
    // with one it is at least that big.
    constexpr int kMaxWidth = 900;
    constexpr int kMaxHeight = 560;
    const int frame = 2 * table->frameWidth();
    const int bar = table->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int width = frame + (hc != 0 ? cp->ColWidth(0) : 0);
    for (int x = hc; x < cols; ++x) width += table->columnWidth(x - hc);
    // For example, a 1-pixel frame, a header width of 40, two 60-pixel columns, a row height of 20
    // and 11 rows with one header give a width of 162 and a height of 222. Both are below the
    // caps, so no room is added for scroll bars.
    const int height = frame + (hr != 0 ? rowHeight : 0) + (rows - hr) * rowHeight;
    int minWidth = std::min(width, kMaxWidth);
    int minHeight = std::min(height, kMaxHeight);
    if (hint.height > 0) minHeight = hint.height;
    // A grid taller than its minimum gets a vertical scroll bar, so its width makes room for it.
    // With 31 rows the height is 622, which is capped at 560, and the width grows by the bar.
    if (height > minHeight) minWidth = std::min(width + bar, kMaxWidth);
    // With a width hint the grid is at least that wide. It grows to fit its columns only up to the
    // hint plus the bar and frame.
    if (hint.width > 0) minWidth = std::max(hint.width, std::min(minWidth, hint.width + bar + frame));
    // Only without a height hint does a grid too narrow for its columns make room for a horizontal
    // scroll bar.
    if (width > minWidth && hint.height <= 0) minHeight = std::min(height + bar, kMaxHeight);
    table->setMinimumSize(minWidth, minHeight);
    state->applying = false;
  };
  return v;
}

// ---- refresh -------------------------------------------------------------------------

bool FormWidget::Refresh(bool force) {
  // Returns false when detached or when nothing changed since the last paint. With force, every
  // view is applied whatever its counter says.
  if (form_ == nullptr) return false;
  const uint64_t count = form_->ChangeCount();
  if (!force && count == paintedForm_) return false;
  // Read the counter first: whatever changes while applying is seen next time.
  paintedForm_ = count;
  for (View& v : views_) {
    const uint64_t c = v.control->ChangeCount();
    if (!force && c == v.painted) continue;
    v.painted = c;
    if (v.apply) v.apply();
    // applied_ counts every apply run so far.
    ++applied_;
  }
  ApplyForm();
  // Sized once the controls hold their texts; a shown window only grows.
  const int w = form_->ClientWidth();
  const int h = form_->ClientHeight();
  if (force || w != appliedWidth_ || h != appliedHeight_) {
    appliedWidth_ = w;
    appliedHeight_ = h;
    client_->setMinimumSize(std::max(0, w), std::max(0, h));
    QSize size = sizeHint().expandedTo(minimumSizeHint());
    if (menuBar_ != nullptr) size.setWidth(std::max(size.width(), menuBar_->sizeHint().width()));
    if (isVisible()) size = size.expandedTo(this->size());
    resize(size);
  }
  return true;
}

void FormWidget::ApplyForm() {
  const QString caption = Q(form_->Caption());
  if (windowTitle() != caption) setWindowTitle(caption);
  const std::optional<QColor> back = ToColor(form_->BackColor());
  // A fresh palette with only Window set, so returning to the usual colour clears the earlier one.
  QPalette pal;
  if (back) pal.setColor(QPalette::Window, *back);
  setPalette(pal);
  setAutoFillBackground(back.has_value());

  for (const MenuView& m : menuViews_) {
    const QString text = Q(m.item->Caption());
    if (m.action->text() != text) m.action->setText(text);
    m.action->setEnabled(m.item->Enabled());
    m.action->setVisible(m.item->Visible());
  }
  ui::Control* focus = form_->ActiveControl();
  // Focus moves only when the model's active control changes, so the user's own focus moves are
  // not undone on each refresh.
  if (focus != appliedFocus_) {
    appliedFocus_ = focus;
    if (focus != nullptr) {
      // For a coupled up-down this focuses the edit's spin box.
      if (QWidget* fw = WidgetFor(focus->name())) fw->setFocus(Qt::OtherFocusReason);
    }
  }
}

// Runs a user action on the model and then refreshes. The QPointer notices if the action deleted
// this window, and form_ is null if the action detached the form.
void FormWidget::Act(const std::function<void()>& action) {
  QPointer<FormWidget> self(this);
  action();
  if (self && form_ != nullptr) Refresh();
}

// ---- lookup and events -------------------------------------------------------------------

QWidget* FormWidget::WidgetFor(const std::string& controlName) const {
  auto it = byName_.find(controlName);
  return it == byName_.end() ? nullptr : it->second;
}

QAction* FormWidget::ActionFor(const std::string& menuItemName) const {
  // A linear search in which the first item with that name wins.
  for (const MenuView& m : menuViews_) {
    if (m.item->name() == menuItemName) return m.action;
  }
  return nullptr;
}

void FormWidget::closeEvent(QCloseEvent* event) {
  // The form decides: FormCloseQuery may refuse, FormClose runs, and the
  // application hides this window when the form has closed.
  event->ignore();
  if (form_ == nullptr) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (form_ != nullptr && form_->Showing()) form_->Close();
      },
      Qt::QueuedConnection);
}

}  // namespace qtfront

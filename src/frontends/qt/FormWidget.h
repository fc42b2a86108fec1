#pragma once
// The window of one ui::Form, built generically from its controls, layout
// hints and menu. The form knows nothing of Qt; this widget reads the form's
// properties on the GUI thread (Refresh) and turns a person's actions into the
// controls' user actions (Click, UserSetText, UserSelectCell ...).
//
// Layout: each container (the client area, a Group, a Panel, a TabSheet) is a
// QGridLayout; a control sits at its hint's row and column with its spans;
// width and height hints are minimum sizes (Image: exact size). The status
// bar control goes to the bottom of the window, the menu to the top. An
// up-down coupled to an edit is shown as one spin box in the edit's place.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/Form.h"

class QAction;
class QGridLayout;
class QMenuBar;
class QStatusBar;
class QTableWidget;

namespace qtfront {

class QtApplication;
class SpinEdit;

class FormWidget : public QWidget {
 public:
  FormWidget(QtApplication& app, ui::Form& form);
  ~FormWidget() override;

  // Null once the form has been destroyed.
  ui::Form* form() const { return form_; }
  // The form is being destroyed: forget it (the widget is deleted later).
  void Detach();

  // Applies what changed since the last refresh (everything when force).
  // Returns whether anything was applied.
  bool Refresh(bool force = false);
  // Number of control updates applied so far.
  uint64_t AppliedUpdates() const { return applied_; }

  // ---- lookup (tests, screenshots) --------------------------------------
  // The widget that shows a control (an associated edit and its up-down
  // both give the spin box). Null for unknown names.
  QWidget* WidgetFor(const std::string& controlName) const;
  // The action of a menu item by name.
  QAction* ActionFor(const std::string& menuItemName) const;
  QMenuBar* MenuBar() const { return menuBar_; }
  QStatusBar* StatusBar() const { return statusBar_; }

 protected:
  void closeEvent(class QCloseEvent* event) override;

 private:
  struct View {
    ui::Control* control = nullptr;
    QWidget* widget = nullptr;  // null for an up-down shown by its edit's spin box
    uint64_t painted = UINT64_MAX;
    std::function<void()> apply;
  };
  struct MenuView {
    ui::MenuItem* item = nullptr;
    QAction* action = nullptr;
  };

  void Build();
  void BuildMenu();
  void AddMenuItems(ui::MenuItem& parent, class QMenu* menu);
  View MakeView(ui::Control& c);
  // The widget of one control kind and how it shows the control.
  View MakeWidget(ui::Control& c);
  View MakeLabel(ui::Control& c);
  View MakeButton(ui::Control& c);
  View MakeEdit(ui::Control& c);
  View MakeCheckBox(ui::Control& c);
  View MakeRadioButton(ui::Control& c);
  View MakeUpDown(ui::Control& c);
  View MakeProgressBar(ui::Control& c);
  View MakeGroup(ui::Control& c);
  View MakePanel(ui::Control& c);
  View MakePageControl(ui::Control& c);
  View MakeTabSheet(ui::Control& c);
  View MakeImage(ui::Control& c);
  View MakeStatusBar(ui::Control& c);
  View MakeMemo(ui::Control& c);
  View MakeGrid(ui::Control& c);
  void Place(ui::Control& c, QWidget* w);
  // A captionless, empty panel at most 4 pixels high: a horizontal rule.
  bool IsRule(const ui::Control& c) const;
  void ApplyForm();
  // Runs a user action, then shows its effect at once.
  void Act(const std::function<void()>& action);

  QtApplication& app_;
  ui::Form* form_;
  QWidget* client_ = nullptr;
  QGridLayout* clientGrid_ = nullptr;
  QMenuBar* menuBar_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  std::vector<View> views_;
  std::vector<MenuView> menuViews_;
  std::map<std::string, QWidget*> byName_;
  std::map<std::string, QGridLayout*> containers_;
  std::map<std::string, SpinEdit*> spinOfEdit_;  // edit name -> its spin box
  uint64_t paintedForm_ = UINT64_MAX;
  uint64_t applied_ = 0;
  int appliedWidth_ = -1;
  int appliedHeight_ = -1;
  ui::Control* appliedFocus_ = nullptr;
};

// Caption text without access-key marks ("&Start" -> "Start", "&&" -> "&"),
// for widgets that do not handle them.
std::string StripAccessKeys(const std::string& caption);

}  // namespace qtfront

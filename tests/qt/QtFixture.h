#pragma once
// A form with every kind of control, and the fixture the Qt tests share: a
// virtual clock and a Qt application whose idle loop jumps virtual time.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <ostream>
#include <string>

#include "frontends/qt/FormWidget.h"
#include "app/Optreadwrite.h"
#include "frontends/qt/QtApplication.h"
#include "platform/Clock.h"
#include "ui/Form.h"
#include "ui/Worker.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace qttest {

using ui::ControlKind;

// SampleForm binds each reference member to the control that Add returns, and the initialiser list
// runs in member declaration order, so the order of the fields below is the order controls are
// added. Every parent named in a layout (SettingsGroup, Pages, FirstSheet) is added before the
// controls that name it.
class SampleForm : public ui::Form {
 public:
  explicit SampleForm(ui::Application& app)
      : Form(app, "TSampleForm", "Sample form"),
        SettingsGroup(Add(ControlKind::Group, "SettingsGroup", "&Settings", {.row = 0, .colSpan = 3})),
        NameLabel(Add(ControlKind::Label, "NameLabel", "&Name:", {.parent = "SettingsGroup"})),
        NameEdit(Add(ControlKind::Edit, "NameEdit", "abc", {.parent = "SettingsGroup", .col = 1})),
        CountLabel(Add(ControlKind::Label, "CountLabel", "Count:", {.parent = "SettingsGroup", .row = 1})),
        CountEdit(Add(ControlKind::Edit, "CountEdit", "", {.parent = "SettingsGroup", .row = 1, .col = 1})),
        CountUD(Add(ControlKind::UpDown, "CountUD", "", {.parent = "SettingsGroup", .row = 1, .col = 2})),
        VerifyCB(Add(ControlKind::CheckBox, "VerifyCB", "&Verify", {.parent = "SettingsGroup", .row = 2})),
        ReadRB(Add(ControlKind::RadioButton, "ReadRB", "&Read", {.parent = "SettingsGroup", .row = 3})),
        WriteRB(Add(ControlKind::RadioButton, "WriteRB", "&Write",
                    {.parent = "SettingsGroup", .row = 3, .col = 1})),
        StatusST(Add(ControlKind::StaticText, "StatusST", "Idle", {.row = 1, .colSpan = 3, .width = 300})),
        Progress(Add(ControlKind::ProgressBar, "Progress", "", {.row = 2, .colSpan = 3})),
        ResultGrid(Add(ControlKind::Grid, "ResultGrid", "", {.row = 3, .colSpan = 3, .width = 330, .height = 140})),
        Pages(Add(ControlKind::PageControl, "Pages", "", {.row = 4, .colSpan = 3})),
        FirstSheet(Add(ControlKind::TabSheet, "FirstSheet", "First", {.parent = "Pages"})),
        SecondSheet(Add(ControlKind::TabSheet, "SecondSheet", "Second", {.parent = "Pages"})),
        SheetLabel(Add(ControlKind::Label, "SheetLabel", "On the first page", {.parent = "FirstSheet"})),
        ColourPanel(Add(ControlKind::Panel, "ColourPanel", "Panel", {.row = 5, .height = 30})),
        Picture(Add(ControlKind::Image, "Picture", "", {.row = 5, .col = 1, .width = 93, .height = 64})),
        StartButton(Add(ControlKind::Button, "StartButton", "&Start", {.row = 6})),
        ExitButton(Add(ControlKind::Button, "ExitButton", "E&xit", {.row = 6, .col = 1})),
        StatusBar(Add(ControlKind::StatusBar, "StatusBar", "Ready")) {
    // The spinner's start position of 4 lies inside its range of 1 to 5, and it is tied to
    // CountEdit by name.
    CountUD.SetRange(1, 5);
    CountUD.SetWrap(true);
    CountUD.SetAssociate("CountEdit");
    CountUD.SetPosition(4);
    ReadRB.SetChecked(true);
    // Position 50 of a range from 0 to 200 fills a quarter of the bar.
    Progress.SetRange(0, 200);
    Progress.SetPosition(50);
    ResultGrid.SetColCount(4);
    ResultGrid.SetRowCount(4);
    // Row 0 holds the column headings. Only row 1 has results, and one cell of row 1 is left
    // empty.
    ResultGrid.SetRowCells(0, {"Slot", "A", "B", "C"});
    ResultGrid.SetRowCells(1, {"1", "ok", "bad", ""});
    ResultGrid.SetRowCells(2, {"2", "", "", ""});
    ResultGrid.SetRowCells(3, {"3", "", "", ""});
    // One cell gets its own text and background colours, apart from the rest of the grid.
    ResultGrid.SetCellColors(2, 1, ui::kWhite, ui::kRed);
    ColourPanel.SetBackColor(ui::kLime);
    Picture.SetImageName(app::kMainImageName);
    // Each click is counted and changes the status text, so a test can tell that the click reached
    // this handler and not just the widget.
    StartButton.OnClick = [this] {
      ++clicks;
      StatusST.SetText("Started");
    };
    ExitButton.OnClick = [this] { Close(); };
    // Selecting a cell is refused only in column 3, and only while allowThirdColumn is false. For
    // example, column 2 gives true, and column 3 gives whatever allowThirdColumn holds.
    ResultGrid.OnSelectCell = [this](int col, int /*row*/) { return col != 3 || allowThirdColumn; };
  }

  // Setting closeAllowed to false makes every close request on this form refuse to close.
  bool FormCloseQuery() override { return closeAllowed; }
  // Counts the calls that actually close the form. A test that hands a close over from a worker
  // expects exactly 1.
  void FormClose() override { ++formCloses; }

  ui::Control& SettingsGroup;
  ui::Control& NameLabel;
  ui::Control& NameEdit;
  ui::Control& CountLabel;
  ui::Control& CountEdit;
  ui::Control& CountUD;
  ui::Control& VerifyCB;
  ui::Control& ReadRB;
  ui::Control& WriteRB;
  ui::Control& StatusST;
  ui::Control& Progress;
  ui::Control& ResultGrid;
  ui::Control& Pages;
  ui::Control& FirstSheet;
  ui::Control& SecondSheet;
  ui::Control& SheetLabel;
  ui::Control& ColourPanel;
  ui::Control& Picture;
  ui::Control& StartButton;
  ui::Control& ExitButton;
  ui::Control& StatusBar;

  // Counts the StartButton clicks the handler saw.
  int clicks = 0;
  int formCloses = 0;
  bool closeAllowed = true;
  bool allowThirdColumn = false;
};

// QtFixture declares the clock before the application, so the clock is built first; the
// application takes it in its initialiser.
class QtFixture : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  qtfront::QtApplication app{clock, qtfront::QtApplication::IdleTime::Jump};

  // Widget returns null when the form has no widget yet, when no widget has that name, or when the
  // widget is not a W, because qobject_cast gives null for a null pointer or the wrong type.
  template <typename W = QWidget>
  W* Widget(ui::Form& form, const std::string& name) {
    qtfront::FormWidget* fw = app.WidgetOf(form);
    if (fw == nullptr) return nullptr;
    return qobject_cast<W*>(fw->WidgetFor(name));
  }
};

}  // namespace qttest

// Control properties, change records and the user actions of each kind.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "ui/Form.h"
#include "ui/HeadlessApplication.h"
#include "Recorder.h"

namespace ui {
namespace {

using test::Recorder;
using test::Seen;

// Members are constructed in declaration order. The clock therefore exists before the headless
// application that keeps time by it, and the application exists before the form built on it.
class ControlTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  HeadlessApplication app{clock};
  Form form{app, "TTestForm", "Test"};
};

// A setter reports a change only when the new value differs from the stored one. The repeated
// SetText adds nothing, so seven calls give six changes. Each change raises both the control's and
// the form's change counters by one.
TEST_F(ControlTest, SettersReportEachRealChangeOnce) {
  Control& st = form.Add(ControlKind::StaticText, "StatusST", "Idle");
  // The recorder registers here, after Add, so only the setter calls below appear in what Take
  // returns.
  Recorder rec(app);
  const uint64_t formBefore = form.ChangeCount();

  st.SetText("Running");
  st.SetText("Running");  // same value: nothing
  st.SetEnabled(false);
  st.SetFontColor(kRed);
  st.SetBackColor(kWhite);
  st.SetAlignment(Alignment::Center);
  st.SetVisible(false);

  EXPECT_EQ(st.Text(), "Running");
  EXPECT_FALSE(st.Enabled());
  EXPECT_EQ(st.FontColor(), kRed);
  EXPECT_EQ(st.BackColor(), kWhite);
  EXPECT_EQ(st.TextAlignment(), Alignment::Center);
  // Only a Text change carries the new value; the other properties report empty text. No change is
  // tied to a cell, so col and row are -1 throughout.
  EXPECT_EQ(rec.Take(), (std::vector<Seen>{
                            {"StatusST", Property::Text, -1, -1, "Running"},
                            {"StatusST", Property::Enabled, -1, -1, ""},
                            {"StatusST", Property::FontColor, -1, -1, ""},
                            {"StatusST", Property::BackColor, -1, -1, ""},
                            {"StatusST", Property::TextAlignment, -1, -1, ""},
                            {"StatusST", Property::Visible, -1, -1, ""},
                        }));
  EXPECT_EQ(st.ChangeCount(), 6u);
  EXPECT_EQ(form.ChangeCount(), formBefore + 6);
}

// A caption change belongs to the form itself and is recorded with an empty control name. A change
// of active control is recorded under the control that became active.
TEST_F(ControlTest, FormLevelChangesCarryNoControl) {
  Control& ok = form.Add(ControlKind::Button, "OkButton", "OK");
  Recorder rec(app);
  form.SetCaption("Inquiry Data");
  form.SetActiveControl(&ok);
  EXPECT_EQ(form.Caption(), "Inquiry Data");
  EXPECT_EQ(form.ActiveControl(), &ok);
  EXPECT_EQ(rec.Take(), (std::vector<Seen>{{"", Property::FormCaption, -1, -1, "Inquiry Data"},
                                           {"OkButton", Property::ActiveControl, -1, -1, ""}}));
}

// A rejected duplicate is not added, so the form ends with three controls. Empty names are made
// from the kind and a counter starting at 1.
TEST_F(ControlTest, NamesAreUniqueAndEmptyNamesAreGenerated) {
  form.Add(ControlKind::Button, "StartButton");
  EXPECT_THROW(form.Add(ControlKind::Edit, "StartButton"), std::invalid_argument);
  Control& l1 = form.Add(ControlKind::Label, "", "Drive:");
  Control& l2 = form.Add(ControlKind::Label, "", "Disc:");
  EXPECT_EQ(l1.name(), "Label1");
  EXPECT_EQ(l2.name(), "Label2");
  EXPECT_EQ(&form.Get("Label2"), &l2);
  EXPECT_EQ(form.Find("Nothing"), nullptr);
  // Find reports a missing name with nullptr, while Get throws std::out_of_range.
  EXPECT_THROW(form.Get("Nothing"), std::out_of_range);
  EXPECT_EQ(form.Controls().size(), 3u);
}

// Exclusivity is decided by the parent: checking one radio button unchecks its checked siblings
// under the same parent. Buttons with a different parent, or no parent, are left alone.
TEST_F(ControlTest, RadioButtonsAreExclusiveWithinTheirParent) {
  form.Add(ControlKind::Group, "InterfaceGroup", "Interface: ");
  Control& spti = form.Add(ControlKind::RadioButton, "SPTI_RB", "SPTI", {.parent = "InterfaceGroup"});
  Control& aspi = form.Add(ControlKind::RadioButton, "ASPI_RB", "ASPI", {.parent = "InterfaceGroup"});
  Control& binary = form.Add(ControlKind::RadioButton, "BinaryRB", "Binary");
  binary.SetChecked(true);
  spti.SetChecked(true);
  // Recording starts after setup, so only ASPI_RB's own change and SPTI_RB's unchecking are
  // captured, in that order.
  Recorder rec(app);

  aspi.SetChecked(true);
  EXPECT_TRUE(aspi.Checked());
  EXPECT_FALSE(spti.Checked());
  EXPECT_TRUE(binary.Checked()) << "another parent is another group";
  EXPECT_EQ(rec.Take(), (std::vector<Seen>{{"ASPI_RB", Property::Checked, -1, -1, ""},
                                           {"SPTI_RB", Property::Checked, -1, -1, ""}}));

  int clicks = 0;
  spti.OnClick = [&] { ++clicks; };
  // Click on an unchecked radio button checks it, unchecks the sibling and then runs OnClick once.
  EXPECT_TRUE(spti.Click());
  EXPECT_TRUE(spti.Checked());
  EXPECT_FALSE(aspi.Checked());
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(spti.UserSetChecked(false)) << "a radio button cannot be unchecked by the user";
}

// Click toggles the check state before calling OnClick, so the handler sees the new state: first
// true, then false.
TEST_F(ControlTest, CheckBoxClickTogglesThenCallsHandler) {
  Control& cb = form.Add(ControlKind::CheckBox, "MapBandsCB", "Map each bands Retries");
  std::vector<bool> seen;
  cb.OnClick = [&] { seen.push_back(cb.Checked()); };
  cb.Click();
  cb.Click();
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  cb.SetChecked(true);  // programmatic: no handler
  EXPECT_EQ(seen.size(), 2u);
}

// One up-down scenario: the range, the starting position, whether stepping past an end wraps, the
// user's step and the position expected after it.
struct StepCase {
  int min, max, start;
  bool wrap;
  int delta;
  int expected;
};

class UpDownTest : public ControlTest, public ::testing::WithParamInterface<StepCase> {};

// The associated edit mirrors the position as decimal text, from SetPosition onward. The edit's
// OnChange fires only when the step actually changes that text.
TEST_P(UpDownTest, StepsWrapOrClampAndWriteTheEdit) {
  const StepCase& c = GetParam();
  Control& edit = form.Add(ControlKind::Edit, "SCSIEdit");
  Control& ud = form.Add(ControlKind::UpDown, "SCSIUD");
  ud.SetRange(c.min, c.max);
  ud.SetWrap(c.wrap);
  ud.SetAssociate("SCSIEdit");
  ud.SetPosition(c.start);
  EXPECT_EQ(edit.Text(), std::to_string(c.start));
  int changes = 0;
  edit.OnChange = [&] { ++changes; };
  EXPECT_TRUE(ud.UserStep(c.delta));
  EXPECT_EQ(ud.Position(), c.expected);
  EXPECT_EQ(edit.Text(), std::to_string(c.expected));
  EXPECT_EQ(changes, c.start == c.expected ? 0 : 1);
}

// With wrap, 15 + 1 in 0..15 gives 0 and 0 - 1 in 0..7 gives 7. Without wrap, both clamp and the
// edit's OnChange is not called.
INSTANTIATE_TEST_SUITE_P(Cases, UpDownTest,
                         ::testing::Values(StepCase{0, 15, 15, true, 1, 0},   // SCSI id 15 -> 0
                                           StepCase{0, 7, 0, true, -1, 7},    // HA 0 -> 7
                                           StepCase{0, 15, 15, false, 1, 15},
                                           StepCase{0, 7, 0, false, -1, 0},
                                           StepCase{0, 15, 3, true, 1, 4}));

// UserStep starts from the number typed in the associated edit when it parses; otherwise it starts
// from the stored position.
TEST_F(ControlTest, UpDownStepsFromTheTypedNumberAndClampsPositions) {
  Control& edit = form.Add(ControlKind::Edit, "HAEdit");
  Control& ud = form.Add(ControlKind::UpDown, "HAUD");
  ud.SetRange(0, 7);
  ud.SetAssociate("HAEdit");
  edit.UserSetText("5");
  // Typed 5, plus 1, gives 6.
  ud.UserStep(1);
  EXPECT_EQ(ud.Position(), 6);
  edit.UserSetText("x");  // not a number: the position counts
  // "x" does not parse, so the step starts from position 6 and gives 7.
  ud.UserStep(1);
  EXPECT_EQ(edit.Text(), "7");
  ud.SetPosition(99);
  EXPECT_EQ(ud.Position(), 7);
  // Narrowing the range clamps the current position 7 down to 3 and rewrites the edit.
  ud.SetRange(0, 3);
  EXPECT_EQ(ud.Position(), 3);
  EXPECT_EQ(edit.Text(), "3");
}

// A new progress bar has a maximum of 100. Positions outside the range are pulled to the nearest
// end: 13 becomes 12 and -1 becomes 0.
TEST_F(ControlTest, ProgressBarClampsToItsRange) {
  Control& bar = form.Add(ControlKind::ProgressBar, "TestProgressBar");
  EXPECT_EQ(bar.Max(), 100);
  bar.SetRange(0, 12);
  bar.SetPosition(13);
  EXPECT_EQ(bar.Position(), 12);
  bar.SetPosition(-1);
  EXPECT_EQ(bar.Position(), 0);
}

// A new grid has 5 columns and 1 fixed row. Cells are addressed as (col, row), and SetCellColors
// takes the font colour before the back colour. Unset cells keep kDefaultColor, and unset column
// widths are 64.
TEST_F(ControlTest, GridCellsColoursAndResize) {
  Control& g = form.Add(ControlKind::Grid, "StatGrid");
  EXPECT_EQ(g.ColCount(), 5);
  EXPECT_EQ(g.FixedRows(), 1);
  g.SetColCount(12);
  g.SetRowCount(4);
  g.SetFixed(1, 0);
  g.SetCell(3, 2, "Passed");
  g.SetCellColors(3, 2, kWhite, kGreen);
  // SetRowCells fills row 0 from column 0 onward, which puts "B2" at (2, 0).
  g.SetRowCells(0, {"Drive SN:", "A1", "B2"});
  g.SetColWidth(0, 80);
  g.SetBackColor(kLime);

  EXPECT_EQ(g.Cell(3, 2), "Passed");
  EXPECT_EQ(g.Cell(2, 0), "B2");
  EXPECT_EQ(g.CellBackColor(3, 2), kGreen);
  EXPECT_EQ(g.CellFontColor(3, 2), kWhite);
  EXPECT_EQ(g.CellBackColor(0, 0), kDefaultColor);
  EXPECT_EQ(g.ColWidth(0), 80);
  EXPECT_EQ(g.ColWidth(11), 64);
  EXPECT_EQ(g.BackColor(), kLime);

  // Out of range: harmless.
  g.SetCell(12, 0, "x");
  g.SetCell(0, -1, "x");
  // With 12 columns the valid indices are 0..11. The write to column 12 was dropped, and
  // out-of-range reads return empty text and kDefaultColor.
  EXPECT_EQ(g.Cell(12, 0), "");
  EXPECT_EQ(g.CellBackColor(99, 99), kDefaultColor);

  // Shrinking keeps what fits, growing adds empty cells.
  g.SetColCount(4);
  // Shrinking to 4 columns keeps column 3 with its text and colours. Growing to 6 rows adds empty
  // rows.
  g.SetRowCount(6);
  EXPECT_EQ(g.Cell(3, 2), "Passed");
  EXPECT_EQ(g.CellBackColor(3, 2), kGreen);
  EXPECT_EQ(g.Cell(0, 5), "");
  // ClearCells resets both the cell text and the per-cell colours.
  g.ClearCells();
  EXPECT_EQ(g.Cell(3, 2), "");
  EXPECT_EQ(g.CellBackColor(3, 2), kDefaultColor);
}

// With SetFixed(0, 1), row 0 is fixed. OnSelectCell is consulted only for cells inside the grid
// and outside the fixed area. A false return refuses the selection.
TEST_F(ControlTest, GridSelectionAsksTheHandlerAndSkipsFixedCells) {
  Control& g = form.Add(ControlKind::Grid, "SCSIBusDevicesGrid");
  g.SetColCount(10);
  g.SetRowCount(17);
  g.SetFixed(0, 1);
  std::vector<std::pair<int, int>> asked;
  g.OnSelectCell = [&](int col, int row) {
    asked.emplace_back(col, row);
    return row != 3;
  };
  EXPECT_TRUE(g.UserSelectCell(6, 2));
  EXPECT_EQ(g.SelectedCol(), 6);
  EXPECT_EQ(g.SelectedRow(), 2);
  // The handler refuses row 3, so the earlier selection (6, 2) stays in place.
  EXPECT_FALSE(g.UserSelectCell(6, 3));
  EXPECT_EQ(g.SelectedRow(), 2) << "refused selection stays";
  EXPECT_FALSE(g.UserSelectCell(0, 0)) << "fixed row";
  EXPECT_FALSE(g.UserSelectCell(10, 1)) << "outside";
  // The fixed cell and the out-of-range cell were rejected before the handler was asked, so only
  // two requests were made.
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{6, 2}, {6, 3}}));

  // User edits of cells are refused until SetCellsEditable(true). After that, OnSetEditText
  // receives the typed text.
  EXPECT_FALSE(g.UserSetCell(1, 1, "ab")) << "cells not editable";
  g.SetCellsEditable(true);
  std::string edited;
  g.OnSetEditText = [&](int, int, const std::string& t) { edited = t; };
  EXPECT_TRUE(g.UserSetCell(1, 1, "ab"));
  EXPECT_EQ(edited, "ab");
}

// User actions need the control to be both enabled and visible, and every parent to be enabled
// too. Clicking by name through the form applies the same checks.
TEST_F(ControlTest, UserActionsNeedEnabledAndVisibleControlsAndParents) {
  form.Add(ControlKind::Group, "BusGroup");
  Control& start = form.Add(ControlKind::Button, "StartButton", "Start");
  Control& scan = form.Add(ControlKind::Button, "ScanCurButton", "Scan", {.parent = "BusGroup"});
  Control& edit = form.Add(ControlKind::Edit, "LogFileEdit");
  int clicks = 0;
  start.OnClick = [&] { ++clicks; };
  scan.OnClick = [&] { ++clicks; };

  start.SetEnabled(false);
  EXPECT_FALSE(start.Click());
  EXPECT_FALSE(form.Click("StartButton"));
  start.SetEnabled(true);
  start.SetVisible(false);
  EXPECT_FALSE(start.Click());
  start.SetVisible(true);
  EXPECT_TRUE(form.Click("StartButton"));

  // Disabling the group makes its child ineffectively enabled even though the child's own Enabled
  // flag is still true.
  form.Get("BusGroup").SetEnabled(false);
  EXPECT_FALSE(scan.EffectivelyEnabled());
  EXPECT_FALSE(scan.Click());
  // Only the one click made after StartButton was re-enabled and made visible again got through.
  EXPECT_EQ(clicks, 1);

  // A read-only edit refuses user text and keeps its empty text. Programmatic setters are not
  // limited by this.
  edit.SetReadOnly(true);
  EXPECT_FALSE(edit.UserSetText("x"));
  EXPECT_EQ(edit.Text(), "");
}

// Add on the menu or on an item returns the new child, so chained calls build a submenu. The
// optional third argument is the shortcut text.
TEST_F(ControlTest, MenuItemsFindClickAndBlankItems) {
  MenuItem& tests = form.Menu().Add("Tests1", "&Tests");
  MenuItem& bp = tests.Add("Basic1", "&VXO Basic Performance");
  MenuItem& inquiry = form.Menu().Add("DeviceInfo1", "&Device Info").Add("Inquiry1", "Inquiry", "Ctrl+I");
  MenuItem& hidden = form.Menu().Add("LibSN_Hide");
  int clicks = 0;
  bp.OnClick = [&] { ++clicks; };
  hidden.OnClick = [&] { ++clicks; };
  EXPECT_EQ(form.FindMenuItem("Inquiry1"), &inquiry);
  EXPECT_EQ(inquiry.shortcut(), "Ctrl+I");
  EXPECT_EQ(hidden.Caption(), "");
  // Form::Click also finds menu items by name. An item added with a name only has an empty caption
  // and still runs its OnClick.
  EXPECT_TRUE(form.Click("LibSN_Hide")) << "caption-less items are still clickable";
  tests.SetEnabled(false);
  // A disabled parent item blocks clicks on its children.
  EXPECT_FALSE(bp.Click());
  tests.SetEnabled(true);
  EXPECT_TRUE(bp.Click());
  EXPECT_EQ(clicks, 2);
}

// A change made on a worker thread reaches the observer, and the observer may itself change
// another control while being notified.
TEST_F(ControlTest, ObserverMayChangeAnotherControl) {
  Control& st = form.Add(ControlKind::StaticText, "StatusST");
  Control& bar = form.Add(ControlKind::StatusBar, "StatusBar1");
  class Mirror final : public ChangeObserver {
   public:
    explicit Mirror(Control& to) : to_(to) {}
    void OnChange(const Change& c) override {
      // The mirror's own SetText on the status bar is reported back to this same observer.
      // Skipping changes of to_ keeps that from recursing without end.
      if (c.control != &to_ && c.property == Property::Text) to_.SetText("> " + c.text);
    }
    Control& to_;
  } mirror(bar);
  app.AddObserver(mirror);
  std::thread worker([&] { st.SetText("Seek Test Complete"); });
  worker.join();
  app.RemoveObserver(mirror);
  EXPECT_EQ(bar.Text(), "> Seek Test Complete");
}

// One thread writes while the test thread polls and reads the same controls. Each iteration gives
// two real changes, because every text and every cell value differs from what it replaces. That
// makes 4000 changes in total, and every one of them reaches the observer.
TEST_F(ControlTest, WorkersWriteControlsWhileTheUiThreadReads) {
  Control& st = form.Add(ControlKind::StaticText, "StatusST");
  Control& g = form.Add(ControlKind::Grid, "DataGrid");
  g.SetColCount(17);
  g.SetRowCount(17);
  std::atomic<int> seen{0};
  class Counter final : public ChangeObserver {
   public:
    explicit Counter(std::atomic<int>& n) : n_(n) {}
    void OnChange(const Change& c) override {
      // Reading a control from inside the notification is allowed, and it runs on the writer
      // thread here.
      if (c.control != nullptr) (void)c.control->Text();  // observers may read controls
      n_.fetch_add(1);
    }
    std::atomic<int>& n_;
  } counter(seen);
  app.AddObserver(counter);
  constexpr int kWrites = 2000;
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      st.SetText(std::to_string(i));
      // The writes cycle through 17 × 17 = 289 cells. For example, i = 300 writes "300" to (11,
      // 0), replacing "11".
      g.SetCell(i % 17, (i / 17) % 17, std::to_string(i));
    }
  });
  uint64_t last = 0;
  // The form's counter must never go down while the writer runs. The loop ends once all 4000
  // changes are counted.
  while (form.ChangeCount() < 2u * kWrites) {
    uint64_t now = form.ChangeCount();
    EXPECT_GE(now, last);
    last = now;
    (void)st.Text();
    (void)g.Cell(1, 1);
  }
  writer.join();
  app.RemoveObserver(counter);
  EXPECT_EQ(st.Text(), std::to_string(kWrites - 1));
  EXPECT_EQ(seen.load(), 2 * kWrites);
}

}  // namespace
}  // namespace ui

// Generic rendering of forms: every control kind becomes its widget, user
// actions reach the handlers, model changes reach the widgets.

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "QtFixture.h"

namespace qttest {
namespace {

TEST_F(QtFixture, EveryControlKindBecomesItsWidget) {
  SampleForm form(app);
  app.ShowModeless(form);
  qtfront::FormWidget* w = app.WidgetOf(form);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Sample form");

  auto* group = Widget<QGroupBox>(form, "SettingsGroup");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->title(), "Settings");
  auto* nameLabel = Widget<QLabel>(form, "NameLabel");
  ASSERT_NE(nameLabel, nullptr);
  EXPECT_EQ(nameLabel->text(), "Name:");
  EXPECT_TRUE(group->isAncestorOf(nameLabel));
  ASSERT_NE(Widget<QLineEdit>(form, "NameEdit"), nullptr);
  EXPECT_EQ(Widget<QLineEdit>(form, "NameEdit")->text(), "abc");
  // The up-down and its edit are one spin box showing the edit's text.
  auto* spin = Widget<QAbstractSpinBox>(form, "CountEdit");
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(Widget<QAbstractSpinBox>(form, "CountUD"), spin);
  EXPECT_EQ(spin->text(), "4");
  ASSERT_NE(Widget<QCheckBox>(form, "VerifyCB"), nullptr);
  EXPECT_EQ(Widget<QCheckBox>(form, "VerifyCB")->text(), "&Verify");
  EXPECT_TRUE(Widget<QRadioButton>(form, "ReadRB")->isChecked());
  EXPECT_FALSE(Widget<QRadioButton>(form, "WriteRB")->isChecked());
  EXPECT_EQ(Widget<QLabel>(form, "StatusST")->text(), "Idle");
  EXPECT_EQ(Widget<QProgressBar>(form, "Progress")->maximum(), 200);
  EXPECT_EQ(Widget<QProgressBar>(form, "Progress")->value(), 50);
  auto* tabs = Widget<QTabWidget>(form, "Pages");
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), "First");
  EXPECT_EQ(tabs->tabText(1), "Second");
  EXPECT_TRUE(tabs->widget(0)->isAncestorOf(Widget(form, "SheetLabel")));
  auto* picture = Widget<QLabel>(form, "Picture");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->size(), QSize(93, 64));
  EXPECT_FALSE(picture->pixmap().isNull());
  ASSERT_NE(w->StatusBar(), nullptr);
  EXPECT_EQ(w->StatusBar()->findChild<QLabel*>("StatusText")->text(), "Ready");
  EXPECT_EQ(Widget<QPushButton>(form, "StartButton")->text(), "&Start");
}

TEST_F(QtFixture, ClickReachesTheHandlerAndItsEffectIsShown) {
  SampleForm form(app);
  app.ShowModeless(form);
  auto* start = Widget<QPushButton>(form, "StartButton");
  ASSERT_NE(start, nullptr);
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_EQ(form.clicks, 1);
  EXPECT_EQ(Widget<QLabel>(form, "StatusST")->text(), "Started");

  // A disabled control does nothing, whatever Qt would let through.
  form.StartButton.SetEnabled(false);
  app.RefreshNow();
  EXPECT_FALSE(start->isEnabled());
  start->click();
  EXPECT_EQ(form.clicks, 1);
}

// A report view: read-only, its CR LF lines shown as lines, its text
// following the model.
TEST_F(QtFixture, MemoShowsItsTextReadOnly) {
  ui::Form form(app, "TMemoForm", "Memo");
  ui::Control& memo = form.Add(ui::ControlKind::Memo, "ReportMemo", "first\r\nsecond", {.row = 0});
  app.ShowModeless(form);
  auto* view = Widget<QPlainTextEdit>(form, "ReportMemo");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isReadOnly());
  EXPECT_EQ(view->toPlainText(), "first\nsecond");
  memo.SetText("third\r\n");
  app.RefreshNow();
  EXPECT_EQ(view->toPlainText(), "third\n");
  app.HideForm(form);
}

TEST_F(QtFixture, UserInputGoesThroughTheModel) {
  SampleForm form(app);
  app.ShowModeless(form);

  auto* name = Widget<QLineEdit>(form, "NameEdit");
  name->setFocus();
  QTest::keyClicks(name, "xy");
  EXPECT_EQ(form.NameEdit.Text(), "abcxy");

  // Radio buttons: the model unchecks the other one.
  Widget<QRadioButton>(form, "WriteRB")->click();
  EXPECT_TRUE(form.WriteRB.Checked());
  EXPECT_FALSE(form.ReadRB.Checked());
  EXPECT_FALSE(Widget<QRadioButton>(form, "ReadRB")->isChecked());

  Widget<QCheckBox>(form, "VerifyCB")->click();
  EXPECT_TRUE(form.VerifyCB.Checked());

  // Spin steps are the up-down's steps: 4 -> 5 -> wraps to 1.
  auto* spin = Widget<QAbstractSpinBox>(form, "CountEdit");
  spin->stepUp();
  EXPECT_EQ(form.CountEdit.Text(), "5");
  spin->stepUp();
  EXPECT_EQ(form.CountEdit.Text(), "1");
  EXPECT_EQ(spin->text(), "1");
  spin->stepDown();
  EXPECT_EQ(form.CountEdit.Text(), "5");
}

TEST_F(QtFixture, GridShowsCellsColoursAndAsksBeforeSelecting) {
  SampleForm form(app);
  app.ShowModeless(form);
  auto* table = Widget<QTableWidget>(form, "ResultGrid");
  ASSERT_NE(table, nullptr);
  // Fixed row and column are the headers; the body starts at model (1, 1).
  EXPECT_EQ(table->columnCount(), 3);
  EXPECT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "A");
  EXPECT_EQ(table->verticalHeaderItem(0)->text(), "1");
  ASSERT_NE(table->item(0, 1), nullptr);
  EXPECT_EQ(table->item(0, 1)->text(), "bad");
  EXPECT_EQ(table->item(0, 1)->background().color(), QColor(255, 0, 0));
  EXPECT_EQ(table->item(0, 1)->foreground().color(), QColor(255, 255, 255));
  EXPECT_EQ(table->columnWidth(0), 64);
  EXPECT_EQ(table->rowHeight(0), 24);

  // A colour change from another thread arrives with the next refresh.
  std::thread([&] { form.ResultGrid.SetCellColors(1, 2, ui::kBlack, ui::kYellow); }).join();
  ASSERT_TRUE(app.ProcessUntil([&] {
    return table->item(1, 0) != nullptr && table->item(1, 0)->background().color() == QColor(255, 255, 0);
  }));

  // Selecting asks OnSelectCell: column 3 is refused, column 2 allowed.
  table->setCurrentCell(2, 2);  // model (3, 3)
  EXPECT_EQ(form.ResultGrid.SelectedCol(), 1);
  EXPECT_EQ(table->currentColumn(), 0);
  table->setCurrentCell(2, 1);  // model (2, 3)
  EXPECT_EQ(form.ResultGrid.SelectedCol(), 2);
  EXPECT_EQ(form.ResultGrid.SelectedRow(), 3);
}

TEST_F(QtFixture, GridColumnsAreWideEnoughForTheirTexts) {
  // Widths chosen for a smaller font: a column never cuts its header or cells.
  SampleForm form(app);
  form.ResultGrid.SetColWidth(1, 12);
  form.ResultGrid.SetCell(1, 0, "Vendor of the drive");
  form.ResultGrid.SetCell(1, 2, "VARNHOLT CORPORATION");
  form.ResultGrid.SetColWidth(3, 2);  // an empty spacer column stays narrow
  form.ResultGrid.SetCell(3, 0, "");
  app.ShowModeless(form);
  app.RefreshNow();
  auto* table = Widget<QTableWidget>(form, "ResultGrid");
  ASSERT_NE(table, nullptr);
  EXPECT_GE(table->columnWidth(0),
            table->horizontalHeader()->fontMetrics().horizontalAdvance("Vendor of the drive"));
  EXPECT_GE(table->columnWidth(0), table->fontMetrics().horizontalAdvance("VARNHOLT CORPORATION"));
  EXPECT_LT(table->columnWidth(2), 20) << "the style's smallest section at most";
}

TEST_F(QtFixture, ModalFormClosesOnlyWhenItAllows) {
  SampleForm form(app);
  form.closeAllowed = false;
  int step = 0;
  bool stillShownAfterRefusal = false;
  QTimer script;
  script.setInterval(5);
  QObject::connect(&script, &QTimer::timeout, [&] {
    qtfront::FormWidget* w = app.WidgetOf(form);
    if (w == nullptr || !w->isVisible()) return;
    if (step == 0) {
      w->close();  // the title bar's close button
      step = 1;
    } else if (step == 1) {
      stillShownAfterRefusal = w->isVisible() && form.Showing();
      form.closeAllowed = true;
      w->close();
      step = 2;
    }
  });
  script.start();
  const ui::ModalResult r = app.ShowModal(form);
  EXPECT_TRUE(stillShownAfterRefusal);
  EXPECT_EQ(r, ui::ModalResult::Cancel);
  EXPECT_EQ(form.formCloses, 1);
  EXPECT_FALSE(app.WidgetOf(form)->isVisible());
}

TEST_F(QtFixture, ExitButtonEndsTheModalLoop) {
  SampleForm form(app);
  QTimer::singleShot(10, [&] { Widget<QPushButton>(form, "ExitButton")->click(); });
  app.ShowModal(form);
  EXPECT_FALSE(form.Showing());
  EXPECT_EQ(form.formCloses, 1);
}

TEST_F(QtFixture, DestroyedFormLeavesNoWindowBehind) {
  auto form = std::make_unique<SampleForm>(app);
  app.ShowModeless(*form);
  QPointer<QWidget> w = app.WidgetOf(*form);
  ASSERT_TRUE(w);
  form.reset();
  EXPECT_TRUE(w.isNull() || !w->isVisible());
  app.RefreshNow();  // must not touch the destroyed form
}

TEST_F(QtFixture, FormOutlivingItsOwnersWindowGetsANewOne) {
  auto owner = std::make_unique<SampleForm>(app);
  SampleForm child(app);
  app.ShowModeless(*owner);
  app.ShowModeless(child);  // over its owner: a child of the owner's window
  QPointer<QWidget> first = app.WidgetOf(child);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parentWidget(), app.WidgetOf(*owner));
  app.HideForm(child);
  owner.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(app.WidgetOf(child), nullptr);
  app.RefreshNow();
  app.ShowModeless(child);
  ASSERT_NE(app.WidgetOf(child), nullptr);
  EXPECT_TRUE(app.WidgetOf(child)->isVisible());
}

TEST_F(QtFixture, FormTimersRunOnTheClock) {
  SampleForm form(app);
  ui::Timer& timer = form.AddTimer("StlTimer");
  int fired = 0;
  timer.OnTimer = [&] {
    timer.Stop();
    ++fired;
  };
  app.ShowModeless(form);
  timer.SetInterval(15000);
  // Idle and on a virtual clock: virtual time jumps to the timer at once.
  ASSERT_TRUE(app.ProcessUntil([&] { return fired == 1; }, 5000));
  EXPECT_GE(clock.monotonicMs(), 15000u);
}

TEST(QtIdleTimeTest, FollowRealTimeKeepsTimersAtTheirRealPace) {
  // The desktop program on a simulated lab: with nothing running, virtual
  // time moves to a timer only once as much real time has passed.
  platform::VirtualClock clock;
  qtfront::QtApplication app(clock, qtfront::QtApplication::IdleTime::FollowRealTime);
  SampleForm form(app);
  ui::Timer& timer = form.AddTimer("StlTimer");
  int fired = 0;
  timer.OnTimer = [&] {
    timer.Stop();
    ++fired;
  };
  app.ShowModeless(form);
  QElapsedTimer elapsed;
  elapsed.start();
  timer.SetInterval(30);
  ASSERT_TRUE(app.ProcessUntil([&] { return fired == 1; }, 5000));
  EXPECT_GE(elapsed.elapsed(), 25);
  EXPECT_GE(clock.monotonicMs(), 30u);
}

TEST(QtIdleTimeTest, ARunningTestStillMovesInVirtualTime) {
  // The desktop program on a simulated lab while a test runs: its modelled
  // 6,000 ms pass without waiting, and a timer it starts still fires.
  platform::VirtualClock clock;
  qtfront::QtApplication app(clock, qtfront::QtApplication::IdleTime::FollowRealTime);
  SampleForm form(app);
  ui::Timer& err = form.AddTimer("ErrTimer");
  std::atomic<uint64_t> firedAt{0};
  err.OnTimer = [&] {
    err.Stop();
    firedAt = clock.monotonicMs();
  };
  app.ShowModeless(form);
  ui::Worker worker(form);
  worker.Start([&] {
    err.SetInterval(100);
    for (int i = 0; i < 12; ++i) worker.Sleep(500);
  });
  ASSERT_TRUE(app.ProcessUntil([&] { return !worker.Running() && firedAt.load() != 0; }, 10000));
  EXPECT_EQ(clock.monotonicMs(), 6000u);
  EXPECT_GE(firedAt.load(), 100u);
  worker.Wait();
}

TEST(QtFilterTest, FiltersBecomeQtFilters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Binary Data Files (*.dat)|*.DAT", "Binary Data Files (*.DAT *.dat)"},
      {"Text (*.txt)|*.txt|All files (*.*)|*.*", "Text (*.txt);;All files (*)"},
      {"Firmware|*.HEX;*.bin", "Firmware (*.HEX *.hex *.bin)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qtfront::ToQtFilter(c.in).toStdString(), c.out) << c.in;
}

TEST(QtTextTest, AccessKeysAreStrippedForPlainLabels) {
  EXPECT_EQ(qtfront::StripAccessKeys("&Name:"), "Name:");
  EXPECT_EQ(qtfront::StripAccessKeys("Save && &Quit"), "Save & Quit");
  EXPECT_EQ(qtfront::StripAccessKeys("trailing&"), "trailing");
}

}  // namespace
}  // namespace qttest

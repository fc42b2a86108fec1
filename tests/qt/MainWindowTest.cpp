// The main window under Qt: its menu bar with the caption-less items, the
// status bar, the picture, dialogs opened from the menu, and screenshots of
// every window that exists.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <memory>
#include <thread>

#include "QtFixture.h"
#include "app/AppState.h"
#include "app/Optreadwrite.h"
#include "drivetests/Basicperformancetest.h"
#include "frontends/common/Session.h"
#include "frontends/qt/Screenshots.h"
#include "sim/BuiltinLab.h"

namespace qttest {
namespace {

// A stand-in dialog for the hidden service items.
class ProbeForm : public ui::Form {
 public:
  // ProbeForm adds one to the caller's counter each time it is constructed, so a test can tell
  // whether a click created the dialog. The counter is held by reference and must outlive the
  // form.
  ProbeForm(ui::Application& app, int& opened) : Form(app, "TProbeForm", "Probe") {
    Add(ui::ControlKind::Label, "Label1", "probe");
    ++opened;
  }
};

// The members are built in declaration order: the folder, then the clock, the lab and the
// application, all before the constructor body builds state from them. The destructor releases
// main and then state while the application, lab and clock they were built on still exist.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    // AppState takes the application, the clock, the lab's host and the temporary folder's path.
    // These members are declared above state, so they are already constructed at this point.
    state = std::make_unique<app::AppState>(app, clock, lab->Host(), workdir.path().toStdString());
    main = std::make_unique<app::TOptReadWriteForm1>(*state);
  }
  ~MainWindowTest() override {
    main.reset();
    state.reset();
  }
  // Bar reaches the menu bar through the main form's widget. The tests call it only after
  // ShowModeless, so the widget exists by then.
  QMenuBar* Bar() { return app.WidgetOf(*main)->MenuBar(); }

  // workdir is the program's working folder. The Quit test expects the configuration file to be
  // written here.
  QTemporaryDir workdir;
  platform::VirtualClock clock;
  std::unique_ptr<sim::Lab> lab = sim::OpenBuiltinLab(clock);
  // Jump makes the idle loop advance the virtual clock instead of waiting for real time to pass.
  qtfront::QtApplication app{clock, qtfront::QtApplication::IdleTime::Jump};
  std::unique_ptr<app::AppState> state;
  std::unique_ptr<app::TOptReadWriteForm1> main;
};

// The menu bar should hold 32 actions: 4 captioned menus, 24 spacers, 2 hidden items, then Help
// and Quit (4 + 24 + 2 + 2 = 32). The blank items fill indexes 4 to 29, and the hidden items are
// the last two of them, at 28 and 29.
TEST_F(MainWindowTest, MenuBarHasEveryItemInOrder) {
  app.ShowModeless(*main);
  QMenuBar* bar = Bar();
  ASSERT_NE(bar, nullptr);
  const QList<QAction*> top = bar->actions();
  // Captions of the menu bar, the 24 spacers and the two hidden items blank.
  QStringList expected = {"&Tests", "&Device Info", "&Setup", "&Utilities"};
  // 26 blanks, made up of the 24 spacers and the 2 hidden items, all without captions.
  for (int i = 0; i < 26; ++i) expected << "";
  expected << "&Help" << "&Quit";
  QStringList captions;
  for (QAction* a : top) captions << a->text();
  EXPECT_EQ(captions, expected);
  // The size is asserted before indexing top[28] to top[31], so a short bar fails here instead of
  // reading past the end of the list.
  ASSERT_EQ(top.size(), 32);
  EXPECT_EQ(top[28]->objectName(), "LibSN_Hide");
  EXPECT_EQ(top[29]->objectName(), "LibCfg_Hide");
  EXPECT_EQ(top[30]->objectName(), "Help");

  // Every blank item takes room in the bar, so it can be clicked.
  for (int i = 4; i < 30; ++i) EXPECT_GT(bar->actionGeometry(top[i]).width(), 0) << i;
  // Everything fits: nothing is pushed behind the overflow button.
  EXPECT_LE(bar->actionGeometry(top[31]).right(), bar->width());

  // top[1] is the Device Info menu. It is checked for null before its submenu is read.
  ASSERT_NE(top[1]->menu(), nullptr);
  QStringList info;
  for (QAction* a : top[1]->menu()->actions()) info << a->text();
  EXPECT_EQ(info, QStringList({"Inquiry", "&HA Inquiry", "Read Capacity", "Request Sense",
                               "Test Unit Ready", "Recal H Library", "Initialize Library",
                               "Move Media", "Enable Hv Logs"}));
  // ActionFor finds an action by its object name, not by its caption; "Inquiry1" is not the same
  // as the caption shown in the menu.
  QAction* inquiry = app.WidgetOf(*main)->ActionFor("Inquiry1");
  ASSERT_NE(inquiry, nullptr);
  EXPECT_EQ(inquiry->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
  EXPECT_EQ(app.WidgetOf(*main)->ActionFor("ReadCapacity1")->shortcut(),
            QKeySequence(Qt::CTRL | Qt::Key_C));
}

// The probe factory is registered, and RefreshMenu is called, before the window is shown. The menu
// is therefore built with the dialog already registered, and the hidden item is expected to be
// enabled.
TEST_F(MainWindowTest, HiddenServiceItemsOpenTheirDialogsFromTheEmptySpace) {
  int opened = 0;
  state->RegisterDialog("TSetSNForm", [&opened](app::AppState& s) {
    return std::make_unique<ProbeForm>(s.Application(), opened);
  });
  main->RefreshMenu();
  app.ShowModeless(*main);
  app.RefreshNow();
  QMenuBar* bar = Bar();
  QAction* hidden = app.WidgetOf(*main)->ActionFor("LibSN_Hide");
  ASSERT_NE(hidden, nullptr);
  EXPECT_TRUE(hidden->isEnabled());
  // Close the dialog the click opens.
  QTimer closer;
  closer.setInterval(5);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* fw = dynamic_cast<qtfront::FormWidget*>(w);
      if (fw != nullptr && fw->isVisible() && fw->form() != nullptr &&
          fw->form()->className() == "TProbeForm") {
        fw->close();
      }
    }
  });
  closer.start();
  // The hidden item has no caption to find it by, so the test clicks the centre of its geometry in
  // the bar.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(hidden).center());
  EXPECT_EQ(opened, 1);
  // The spacer beside it does nothing.
  QAction* spacer = app.WidgetOf(*main)->ActionFor("Spacer24");
  ASSERT_NE(spacer, nullptr);
  // The spacer next to it must create nothing, so the counter stays at 1. The closer timer is
  // still running in case something opens anyway.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(spacer).center());
  EXPECT_EQ(opened, 1);
}

// The status text is compared with what StatusBarText builds from the selected device, the SPTI
// flag and 0. The picture keeps a fixed 279 x 193 size.
TEST_F(MainWindowTest, WindowShowsCaptionStatusLineAndPicture) {
  app.ShowModeless(*main);
  app.RefreshNow();
  qtfront::FormWidget* w = app.WidgetOf(*main);
  EXPECT_EQ(w->windowTitle(), "Varnholt Drive/Library Applications - Version  UC03 ");
  ASSERT_NE(w->StatusBar(), nullptr);
  EXPECT_EQ(w->StatusBar()->findChild<QLabel*>("StatusText")->text().toStdString(),
            app::StatusBarText(state->SelectedDevice(), state->useSpti.load(), 0));
  auto* image = qobject_cast<QLabel*>(w->WidgetFor("Image1"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->size(), QSize(279, 193));
  EXPECT_GE(w->width(), 592);
}

// Triggering the item shows a message box. The timer records the box's text and presses Ok, so
// trigger returns. A non-empty text shows that a box appeared.
TEST_F(MainWindowTest, TestUnitReadyAnswersInAMessageBox) {
  app.ShowModeless(*main);
  QString text;
  QTimer answerer;
  answerer.setInterval(5);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    // activeModalWidget is null between boxes, and qobject_cast returns null for any other kind of
    // widget, so only message boxes are answered.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->text();
      box->button(QMessageBox::Ok)->click();
    }
  });
  answerer.start();
  app.WidgetOf(*main)->ActionFor("TestUnitReady1")->trigger();
  EXPECT_FALSE(text.isEmpty());
}

// The lambda runs 10 ms into Run's event loop. It posts the notice from another thread, pumps
// events until the status bar shows it, and then closes the window, which ends Run.
TEST_F(MainWindowTest, NoticesShowInTheStatusBarForAWhile) {
  QString shown;
  QTimer::singleShot(10, [&] {
    // The thread is joined first, so the notice has been handed over from another thread before
    // the GUI starts processing it.
    std::thread([&] { app.ShowNotice("Disc 1 put into the drive at 0:1."); }).join();
    app.ProcessUntil([&] { return !app.WidgetOf(*main)->StatusBar()->currentMessage().isEmpty(); });
    shown = app.WidgetOf(*main)->StatusBar()->currentMessage();
    main->Close();
  });
  app.Run(*main);
  EXPECT_EQ(shown, "Disc 1 put into the drive at 0:1.");
}

// Quit is triggered from inside Run. Once Run returns, the window must be hidden and the
// configuration file must exist in the temporary working folder.
TEST_F(MainWindowTest, QuitClosesTheWindowAndWritesTheConfiguration) {
  QTimer::singleShot(10, [&] { app.WidgetOf(*main)->ActionFor("Quit1")->trigger(); });
  app.Run(*main);
  EXPECT_FALSE(main->Showing());
  EXPECT_TRUE(QFile::exists(workdir.filePath("VXOapp.ini")));
}

// Any message box is answered No. Any form shown modally is hidden on the next pass of the event
// loop, so a dialog that opens another window cannot block the loop.
TEST_F(MainWindowTest, EveryRegisteredDialogRendersEachControl) {
  frontend::RegisterProgramDialogs(*state);
  state->SetSelectedDevice({0, 1, 0});
  app.SetAutoAnswer([](const ui::MessageRequest&) { return ui::ModalResult::No; });
  app.SetShownHook([this](ui::Form& form, bool modal) {
    if (modal) QTimer::singleShot(0, [this, &form] { app.HideForm(form); });
  });
  int rendered = 0;
  int registered = 0;
  // Only classes that the state has registered are counted and shown. If rendered equals
  // registered and is at least 1, at least one dialog went through the checks.
  for (const std::string& name : qtfront::KnownDialogClasses()) {
    if (!state->HasDialog(name)) continue;
    ++registered;
    SCOPED_TRACE(name);
    ui::FormPtr dialog = state->CreateDialog(name);
    ASSERT_NE(dialog, nullptr);
    app.ShowModeless(*dialog);
    app.RefreshNow();
    qtfront::FormWidget* w = app.WidgetOf(*dialog);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle().toStdString(), dialog->Caption());
    for (ui::Control* c : dialog->Controls()) {
      QWidget* cw = w->WidgetFor(c->name());
      ASSERT_NE(cw, nullptr) << c->name();
      // Tab sheets are skipped in this check, since a page that is not the current one need not be
      // on screen.
      if (c->EffectivelyVisible() && c->kind() != ui::ControlKind::TabSheet) {
        EXPECT_TRUE(cw->isVisible()) << c->name();
      }
      if (c->kind() == ui::ControlKind::Button || c->kind() == ui::ControlKind::CheckBox) {
        EXPECT_EQ(qobject_cast<QAbstractButton*>(cw)->text().toStdString(), c->Text()) << c->name();
      }
    }
    // Every spin box shows its whole number, not a sliver of it.
    for (QAbstractSpinBox* spin : w->findChildren<QAbstractSpinBox*>()) {
      // Hidden spin boxes, for example those on pages that are not current, are skipped.
      if (!spin->isVisible()) continue;
      QLineEdit* line = spin->findChild<QLineEdit*>();
      ASSERT_NE(line, nullptr);
      // The editor must be 4 pixels wider than the text it holds. For example, if the text
      // advances 35 pixels, the editor's contents rectangle must be at least 39 pixels wide.
      EXPECT_GE(line->contentsRect().width(), line->fontMetrics().horizontalAdvance(line->text()) + 4)
          << spin->objectName().toStdString() << " \"" << line->text().toStdString() << '"';
    }
    // Each dialog is hidden before the next one is created, so only one is up at a time.
    app.HideForm(*dialog);
    ++rendered;
  }
  EXPECT_EQ(rendered, registered);
  EXPECT_GE(rendered, 1);
}

// Move Media: each digit spinner of the source and the destination stands
// under its heading.
TEST_F(MainWindowTest, MoveMediaDigitSpinnersStandUnderTheirHeadings) {
  frontend::RegisterProgramDialogs(*state);
  state->SetSelectedDevice({2, 6, 0});
  app.SetAutoAnswer([](const ui::MessageRequest&) { return ui::ModalResult::No; });
  // TMapForm is the Move Media dialog. It is opened with device 2:6:0 selected.
  ui::FormPtr map = state->CreateDialog("TMapForm");
  app.ShowModeless(*map);
  app.RefreshNow();
  qtfront::FormWidget* w = app.WidgetOf(*map);
  const std::vector<std::pair<const char*, const char*>> headed = {
      {"SrcSlot100UD", "Hundreds"}, {"SrcSlot10UD", "Tens"},  {"SrcSlot1UD", "Units"},
      {"SrcDrive10UD", "Tens"},     {"SrcDrive1UD", "Units"}, {"SrcMBoxUD", "Units"},
      {"DstSlot100UD", "Hundreds"}, {"DstSlot10UD", "Tens"},  {"DstSlot1UD", "Units"},
      {"DstDrive10UD", "Tens"},     {"DstDrive1UD", "Units"}, {"DstMBoxUD", "Units"}};
  for (const auto& [name, heading] : headed) {
    QWidget* spin = w->WidgetFor(name);
    ASSERT_NE(spin, nullptr) << name;
    const QRect r = spin->geometry();
    // nearest keeps the bottom edge of the best label found so far. It starts at -1, so the first
    // label that qualifies is always taken.
    QString above;  // the nearest label above, in the spinner's column
    int nearest = -1;
    for (QLabel* label : w->findChildren<QLabel*>()) {
      const QRect l = label->geometry();
      // A label qualifies if it has the same parent, lies wholly above the spinner, spans the
      // spinner's centre x, and sits lower than the best label so far. For example, take a spinner
      // at x 100 to 140 (centre 120) with its top at 60: a label from 95 to 130 with its bottom at
      // 50 replaces one whose bottom is at 20.
      if (label->parentWidget() == spin->parentWidget() && l.bottom() < r.top() &&
          l.left() < r.center().x() && l.right() > r.center().x() && l.bottom() > nearest) {
        nearest = l.bottom();
        above = label->text();
      }
    }
    EXPECT_EQ(above.toStdString(), heading) << name;
  }
  app.HideForm(*map);
}

// The basic performance test opened from the Tests menu runs end to end in
// the window: the worker's texts and progress reach the widgets.
TEST_F(MainWindowTest, BasicPerformanceRunsEndToEndFromTheMenu) {
  // Prompts are answered Yes. The shown hook acts only when the basic performance form is shown
  // modally. It then starts the test, waits, checks the widgets and exits, all from inside the
  // modal loop.
  frontend::RegisterProgramDialogs(*state);
  main->RefreshMenu();
  state->SetSelectedDevice({0, 1, 0});
  app.ShowModeless(*main);
  app.SetAutoAnswer([](const ui::MessageRequest&) { return ui::ModalResult::Yes; });
  drivetests::TBPTestForm* bp = nullptr;
  bool ran = false;
  app.SetShownHook([&](ui::Form& form, bool modal) {
    bp = dynamic_cast<drivetests::TBPTestForm*>(&form);
    if (!modal || bp == nullptr) return;
    QTimer::singleShot(0, [&] {
      bp->StartButton.Click();
      // The run counts as finished when the worker has stopped and no report is waiting to be
      // handled. The second argument bounds how long the wait may last.
      ran = app.ProcessUntil([&] { return !bp->Running() && state->PendingReports() == 0; }, 60000);
      app.RefreshNow();
      qtfront::FormWidget* w = app.WidgetOf(*bp);
      EXPECT_EQ(qobject_cast<QLabel*>(w->WidgetFor("WtReadST"))->text(), "PASSES");
      EXPECT_EQ(qobject_cast<QLabel*>(w->WidgetFor("InitReadResultST"))->text(), "LBA 0 was Blank");
      auto* bar = qobject_cast<QProgressBar*>(w->WidgetFor("TestProgressBar"));
      EXPECT_EQ(bar->maximum(), 50);
      EXPECT_EQ(bar->value(), 50);  // 64,000 blocks read, against a range of 50
      // Exit closes the modal form, so the trigger below returns and ran can be checked.
      bp->ExitButton.Click();
    });
  });
  ASSERT_TRUE(app.WidgetOf(*main)->ActionFor("Basic1")->isEnabled());
  app.WidgetOf(*main)->ActionFor("Basic1")->trigger();
  EXPECT_TRUE(ran);
  const std::vector<app::ReportRecord> reports = state->Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().code, 0);
}

TEST_F(MainWindowTest, HelpShowsTheHelpFile) {
  app.ShowModeless(*main);
  app.WidgetOf(*main)->ActionFor("Help")->trigger();
  // The help window must be a QTextBrowser that contains the help text. On failure, the message
  // shows the first 200 characters of the text.
  QWidget* help = app.HelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  auto* browser = qobject_cast<QTextBrowser*>(help);
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(browser->toPlainText().contains("Map Media")) << browser->toPlainText().left(200).toStdString();
}

// The font must have a glyph for every character of the caption text. Otherwise the screenshots
// would show blank boxes in place of those characters.
TEST_F(MainWindowTest, ScreenshotsOfEveryWindowThatExists) {
  const QString missing = qtfront::MissingGlyphs(
      QStringLiteral("Varnholt Drive/Library Applications - Version UC03 Host Adapter: 0123456789"));
  ASSERT_TRUE(missing.isEmpty()) << "no glyphs for: " << missing.toStdString();

  frontend::RegisterProgramDialogs(*state);
  main->RefreshMenu();
  QTemporaryDir out;
  const qtfront::ScreenshotResult shots =
      qtfront::WriteScreenshots(app, *state, *main, out.path().toStdString());
  // gtest evaluates the streamed message only when the check fails, so errors.front() is read only
  // when the list is not empty.
  EXPECT_TRUE(shots.errors.empty()) << shots.errors.front();
  ASSERT_FALSE(shots.files.empty());
  EXPECT_TRUE(shots.files.front().ends_with("/TOptReadWriteForm1.png"));
  size_t expected = 1;
  // Adding the bool counts 1 for each registered class. The expected count is one file for the
  // main window plus one per registered dialog.
  for (const std::string& name : qtfront::KnownDialogClasses()) expected += state->HasDialog(name);
  EXPECT_EQ(shots.files.size(), expected);

  // The main window's picture is drawn: many colours, not one flat fill.
  const QImage image(QString::fromStdString(shots.files.front()));
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 592);
  QSet<QRgb> colours;
  // Every third pixel is sampled in both directions, which is one pixel in nine. More than 50
  // distinct colours separates a drawn picture from a flat fill.
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 50);
  EXPECT_TRUE(main->Showing());
  // The check passes if nothing was logged, or if no modal widget is left open.
  EXPECT_TRUE(app.MessageLog().empty() || !QApplication::activeModalWidget());
}

}  // namespace
}  // namespace qttest

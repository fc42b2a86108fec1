/*
 * Tests the main window TOptReadWriteForm1 against an AppFixture. It covers the caption, size and
 * menu tree, menu items enabled by registered dialogs or commands, and the status bar with its
 * 15-second buffer notice. It also covers how first activation handles a failed ASPI set-up, the
 * configuration written on Quit or close, the timers that hand worker errors and basic-performance
 * runs to the window, and the window's own Test Unit Ready, Read Capacity and Request Sense
 * commands. Fixture tests call Open, then Show, before clicking; replies queued on device are used
 * in order by the clicked commands. Time is the fixture's virtual clock, so RunUntil yields exact
 * elapsed milliseconds.
 */
#include "app/Optreadwrite.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/AppFixture.h"
#include "platform/DynamicLibrary.h"
#include "TestPaths.h"

namespace app {
namespace {

using apptest::ReadFile;
using apptest::WriteFile;

class MainWindowTest : public ::testing::Test {
 protected:
  // A scripted device on host adapter 0, target 1, which the configuration selects.
  void Open(const std::string& ini = "0\r\n1\r\n0\r\n/fw\r\n1\r\n1\r\n0\r\n",
            const std::string& driver = "SIMPORT", const std::string& aspi = apptest::kNoAspi) {
    // The scripted port must exist before Start so the state can find it; the handle is kept so
    // tests can queue replies on it.
    device = f.AddScriptedPort(driver);
    // An empty ini writes no file, so the state starts from its defaults, which Quit then writes
    // out in full.
    if (!ini.empty()) WriteFile(f.dir.file("VXOapp.ini"), ini);
    f.Start(aspi);
    // The window is built on the state made by Start, so it can only be created after Start.
    window = std::make_unique<TOptReadWriteForm1>(*f.state);
  }
  // Showing the window runs its first activation, which is when the ASPI failure boxes appear in
  // the failed set-up test.
  void Show() { f.application.ShowModeless(*window); }
  std::string StatusLine() { return window->StatusBar1.Text(); }

  apptest::AppFixture f;
  std::shared_ptr<sim::ScriptedDevice> device;
  std::unique_ptr<TOptReadWriteForm1> window;
};

// ---- Window and menu ---------------------------------------------------------------

TEST_F(MainWindowTest, CaptionSizeAndPicture) {
  Open();
  EXPECT_EQ(window->Caption(), "Varnholt Drive/Library Applications - Version  UC03 ");
  EXPECT_EQ(window->ClientWidth(), 592);
  EXPECT_EQ(window->ClientHeight(), 414);
  EXPECT_EQ(window->BackColor(), ui::kSkyBlue);
  EXPECT_EQ(window->Image1.ImageName(), kMainImageName);
  // All three timers start idle; StlTimer only gets its 15000 ms interval once a buffer notice is
  // shown.
  EXPECT_EQ(window->StlTimer.Interval(), 0u);
  EXPECT_EQ(window->ErrTimer.Interval(), 0u);
  EXPECT_EQ(window->BasicPerfTimer.Interval(), 0u);
}

struct ItemCase {
  const char* name;
  const char* caption;
  const char* shortcut;
};

// The count is asserted first so the indexing below stays in range; on a mismatch the helper
// returns early, and the menu name tells which submenu failed.
void ExpectItems(const ui::MenuItem& menu, const std::vector<ItemCase>& expected) {
  ASSERT_EQ(menu.items().size(), expected.size()) << menu.name();
  for (size_t i = 0; i < expected.size(); ++i) {
    const ui::MenuItem& item = *menu.items()[i];
    EXPECT_EQ(item.name(), expected[i].name);
    EXPECT_EQ(item.Caption(), expected[i].caption) << item.name();
    EXPECT_EQ(item.shortcut(), expected[i].shortcut) << item.name();
  }
}

TEST_F(MainWindowTest, MenuIsTheOriginalOne) {
  Open();
  std::vector<ItemCase> bar = {{"Tests1", "&Tests", ""},
                               {"DeviceInfo1", "&Device Info", ""},
                               {"Setup1", "&Setup", ""},
                               {"Utilities1", "&Utilities", ""}};
  // The spacer names live in their own vector because ItemCase keeps only c_str pointers, which
  // must stay valid until ExpectItems runs; all pushes finish before any pointer is taken.
  std::vector<std::string> spacerNames;
  for (int i = 1; i <= 24; ++i) spacerNames.push_back("Spacer" + std::to_string(i));
  for (const std::string& n : spacerNames) bar.push_back({n.c_str(), "", ""});
  // Two blank-caption items follow the 24 spacers; they take no space in the bar but can still be
  // enabled and clicked.
  bar.push_back({"LibSN_Hide", "", ""});
  bar.push_back({"LibCfg_Hide", "", ""});
  bar.push_back({"Help", "&Help", ""});
  bar.push_back({"Quit1", "&Quit", ""});
  ExpectItems(window->Menu(), bar);

  ExpectItems(*window->FindMenuItem("Tests1"),
              {{"MapMedia1", "Ma&p Media", ""},
               {"Basic1", "&VXO Basic Performance", ""},
               {"MOBasicPerf1", "&MO Basic Performance", ""},
               {"DriveBPCleanReportOPC1", "Drive BP Clean-Report OPC", ""},
               {"LibraryBPReportCleanOPC1", "Library BP Report-Clean OPC", ""},
               {"LibFunTest1", "Library Functional Test", ""}});
  ExpectItems(*window->FindMenuItem("DeviceInfo1"),
              {{"Inquiry1", "Inquiry", "Ctrl+I"},
               {"HAInquiry1", "&HA Inquiry", ""},
               {"ReadCapacity1", "Read Capacity", "Ctrl+C"},
               {"RequestSense1", "Request Sense", "Ctrl+R"},
               {"TestUnitReady1", "Test Unit Ready", "Ctrl+T"},
               {"ReCalLibrary1", "Recal H Library", "Ctrl+H"},
               {"InitializeLibrary1", "Initialize Library", "Ctrl+Z"},
               {"MapLibrary1", "Move Media", "Ctrl+L"},
               {"MidRangeLogging1", "Enable Hv Logs", "Ctrl+X"}});
  ExpectItems(*window->FindMenuItem("Utilities1"),
              {{"DownloadFirmware1", "Do&wnload VXO Firmware", ""},
               {"DownloadMOFW1", "Dow&nload MO Firmware", ""},
               {"ClearSenseLogs", "Clear &Sense Logs", ""},
               {"ReportDrvLogSns", "Report VXO L&og Sense", ""},
               {"ReportRdDefectList", "Report VXO Rd &Defect List", ""},
               {"DownloadHLibFW", "Download H Library &FW", ""},
               {"ReportLibraryErrorLog1", "Enterprise-H Log Download", ""},
               {"ReportHvLogSense1", "Report Hv Log Sense", ""},
               {"SetDriveCache1", "Set Drive Cache", ""},
               {"GetDrvXfrRate", "Get Drive SCSI Rate", ""}});
}

TEST_F(MainWindowTest, ItemsWithoutTheirDialogAreDisabledUntilRegistered) {
  Open();
  // Enabled reflects whether a dialog form or command is registered for the item's name.
  auto enabled = [&](const char* name) { return window->FindMenuItem(name)->Enabled(); };
  for (const char* own : {"ReadCapacity1", "RequestSense1", "TestUnitReady1", "Help", "Quit1"})
    EXPECT_TRUE(enabled(own)) << own;
  for (const char* missing : {"Inquiry1", "Setup1", "Basic1", "LibSN_Hide", "LibCfg_Hide",
                              "ReCalLibrary1", "ReportRdDefectList"})
    EXPECT_FALSE(enabled(missing)) << missing;

  // Stub registers a form under the class name and returns a counter of how often it was shown.
  auto inquiryShown = f.Stub("TInquiryForm");
  auto hiddenShown = f.Stub("TSetSNForm");
  int recalls = 0;
  // A registered command enables its item the same way a registered dialog does.
  f.state->RegisterMenuCommand("ReCalLibrary1", [&](AppState&) { ++recalls; });
  // Enabled states are only re-evaluated here, so registrations made after Open need this call.
  window->RefreshMenu();
  EXPECT_TRUE(enabled("Inquiry1"));
  EXPECT_TRUE(enabled("LibSN_Hide"));
  EXPECT_TRUE(enabled("ReCalLibrary1"));
  EXPECT_FALSE(enabled("Basic1"));

  Show();
  EXPECT_TRUE(window->FindMenuItem("Inquiry1")->Click());
  EXPECT_TRUE(window->FindMenuItem("LibSN_Hide")->Click());  // the blank item still works
  EXPECT_TRUE(window->FindMenuItem("ReCalLibrary1")->Click());
  // Clicking a disabled item returns false and runs nothing.
  EXPECT_FALSE(window->FindMenuItem("Basic1")->Click());
  EXPECT_EQ(*inquiryShown, 1);
  EXPECT_EQ(*hiddenShown, 1);
  EXPECT_EQ(recalls, 1);
}

TEST_F(MainWindowTest, SetupRefreshesTheStatusBarAndMaximumTransfer) {
  Open();
  Show();
  // The Setup dialog's stub picks host adapter 0, target 4, LUN 2, as a user's choice would.
  f.Stub("TSCSIBusDevicesForm", [&] { f.state->SetSelectedDevice({0, 4, 2}); });
  window->RefreshMenu();
  // Zeroed so the check below proves that closing Setup recomputes the maximum transfer.
  f.state->maxTransfer.store(0);
  ASSERT_TRUE(window->FindMenuItem("Setup1")->Click());
  EXPECT_EQ(StatusLine(),
            "Host Adapter:  0      SCSI Id:  4      LUN:  2         SCSI Interface:  SPTI");
  EXPECT_EQ(f.state->maxTransfer.load(), 0x100000u);
}

TEST_F(MainWindowTest, HelpShowsTheHelpPageBesideTheProgram) {
  Open();
  Show();
  ASSERT_TRUE(window->FindMenuItem("Help")->Click());
  const auto requests = f.application.HelpRequests();
  ASSERT_EQ(requests.size(), 1u);
  // Found from the program's folder (bin/../share/vxo), as in an installed
  // tree, not from the source tree the program was built from.
  const std::string expected =
      (std::filesystem::path(platform::DynamicLibrary::ExecutableDir()) / "../share/vxo/help.md")
          .lexically_normal()
          .string();
  EXPECT_NE(requests[0].find(expected), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find(std::string(VXO_SOURCE_DIR) + "/docs/"), std::string::npos)
      << requests[0];
  // The installed help file must exist and describe the menu.
  EXPECT_NE(ReadFile(expected).find("Map Media"), std::string::npos);
}

// ---- Status bar ----------------------------------------------------------------------

TEST_F(MainWindowTest, StatusBarShowsTheBufferSizeForFifteenSeconds) {
  Open();
  Show();
  const std::string plain =
      "Host Adapter:  0      SCSI Id:  1      LUN:  0         SCSI Interface:  SPTI";
  EXPECT_EQ(StatusLine(), plain);

  void* buffer = nullptr;
  uint32_t size = 4096;
  // A return of 0 means the allocation succeeded; the notice then shows 0x10000 bytes, although
  // 4096 was requested.
  ASSERT_EQ(f.state->AllocateDataBuffer(buffer, size), 0);
  EXPECT_EQ(StatusLine(), plain + "          Buffer Allocated: 0x10000 bytes.");
  EXPECT_EQ(window->StlTimer.Interval(), 15000u);

  const uint64_t t0 = f.clock.monotonicMs();
  // RunUntil drives the virtual clock until the plain line returns; the elapsed time is exactly
  // the 15000 ms interval, and the timer stops itself.
  ASSERT_TRUE(f.application.RunUntil([&] { return StatusLine() == plain; }));
  EXPECT_EQ(f.clock.monotonicMs() - t0, 15000u);
  EXPECT_FALSE(window->StlTimer.Running());
  // Freed with the buffer and size values that AllocateDataBuffer filled in.
  f.state->FreeDataBuffer(buffer, size);
}

TEST(StatusBarText, Forms) {
  // With false and 0, the line reads ASPI with no buffer part; with true and 0x1F000, it reads
  // SPTI and appends the size in upper-case hex after ten spaces.
  EXPECT_EQ(StatusBarText({2, 15, 7}, false, 0),
            "Host Adapter:  2      SCSI Id:  15      LUN:  7         SCSI Interface:  ASPI");
  EXPECT_EQ(StatusBarText({0, 0, 0}, true, 0x1F000),
            "Host Adapter:  0      SCSI Id:  0      LUN:  0         SCSI Interface:  SPTI"
            "          Buffer Allocated: 0x1F000 bytes.");
}

TEST_F(MainWindowTest, BufferSizeStaysHiddenWhenNotWanted) {
  Open();
  Show();
  // With showBufferSize off, an allocation neither adds the notice nor starts StlTimer.
  f.state->showBufferSize.store(false);
  void* buffer = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(f.state->AllocateDataBuffer(buffer, size), 0);
  EXPECT_EQ(StatusLine().find("Buffer"), std::string::npos);
  EXPECT_FALSE(window->StlTimer.Running());
  f.state->FreeDataBuffer(buffer, size);
}

// ---- First activation ----------------------------------------------------------------

TEST_F(MainWindowTest, FailedAspiSetUpEndsTheApplication) {
  // A library without the manager's entry points: set-up status 257.
  const std::string ini = "0\r\n1\r\n0\r\n/fw\r\n0\r\n1\r\n0\r\n";
  // libm.so.6 loads but lacks the manager's entry points, so set-up fails with the status checked
  // next.
  Open(ini, "SIMPORT", "libm.so.6");
  // The failure is already recorded by Start, before the window exists; the window only reports it
  // when it is shown.
  ASSERT_EQ(f.state->DriveSet().InitStatus(), 257);
  Show();
  const auto boxes = f.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "ASPI:  Failed getting proc address.");
  EXPECT_EQ(boxes[1].text, "Application Terminating !!!");
  EXPECT_TRUE(f.application.Terminated());
  EXPECT_EQ(StatusLine(), "");
  // A failed set-up terminates without rewriting the configuration.
  EXPECT_EQ(ReadFile(f.dir.file("VXOapp.ini")), ini);  // not rewritten
}

TEST_F(MainWindowTest, AdapterNameChoosesTheSenseMode) {
  // Each driver gets a fresh fixture so the sense settings of one run cannot carry into the next.
  for (const char* driver : {"BUSLOGIC", "SIMPORT"}) {
    SCOPED_TRACE(driver);
    apptest::AppFixture g;
    g.AddScriptedPort(driver);
    AppState& s = g.Start();
    TOptReadWriteForm1 w(s);
    g.application.ShowModeless(w);
    const bool bus = driver[0] == 'B';
    // A BUSLOGIC adapter makes the drive and changer executors use a 255-byte Request Sense with
    // no auto sense; other adapters use 255 bytes of auto sense instead.
    EXPECT_EQ(s.DriveSet().Executor().AutoSenseLength(), bus ? 0 : 255);
    EXPECT_EQ(s.DriveSet().Executor().RequestSenseLength(), bus ? 255 : 0);
    EXPECT_EQ(s.ChangerSet().Executor().AutoSenseLength(), bus ? 0 : 255);
    EXPECT_EQ(s.ChangerSet().Executor().RequestSenseLength(), bus ? 255 : 0);
    // The MO set uses auto sense whatever the adapter name.
    EXPECT_EQ(s.MoSet().Executor().AutoSenseLength(), 255);
    EXPECT_EQ(s.MoSet().Executor().RequestSenseLength(), 0);
    EXPECT_TRUE(g.Boxes().empty());
    g.application.HideForm(w);
  }
}

// ---- Quit and the configuration --------------------------------------------------------

TEST_F(MainWindowTest, QuitWithoutConfigurationWritesTheDefaults) {
  Open("");
  Show();
  ASSERT_TRUE(window->FindMenuItem("Quit1")->Click());
  EXPECT_FALSE(window->Showing());
  // The defaults are three zeros, a Firmware folder under the working directory, then 1, 1 and 0,
  // each line ending in CR LF.
  EXPECT_EQ(ReadFile(f.dir.file("VXOapp.ini")),
            "0\r\n0\r\n0\r\n" + f.dir.path() + "/Firmware\r\n1\r\n1\r\n0\r\n");
}

TEST_F(MainWindowTest, CloseBoxWritesLikeQuitWithLinesSixAndSevenForced) {
  // ASPI (line 5) stays chosen only with a manager to run it.
  Open("2\r\n3\r\n1\r\n/opt/fw/\r\n0\r\n0\r\n1\r\n", "SIMPORT", VXO_ASPI_LIBRARY);
  Show();
  // With a manager loaded, a line five of 0 keeps ASPI in force, so useSpti is false.
  EXPECT_FALSE(f.state->useSpti.load());
  ASSERT_TRUE(window->Close());
  // Lines one to five come back as read, while six and seven are written as 1 and 0 whatever the
  // file held.
  EXPECT_EQ(ReadFile(f.dir.file("VXOapp.ini")), "2\r\n3\r\n1\r\n/opt/fw/\r\n0\r\n1\r\n0\r\n");
}

TEST_F(MainWindowTest, BadConfigurationIsWrittenBackWhole) {
  Open(std::string("7\r\nxyz\r\n\x01\x02\r\n", 12));
  Show();
  ASSERT_TRUE(window->FindMenuItem("Quit1")->Click());
  // The readable 7 is kept; the unreadable xyz line, the control-byte line and the four missing
  // lines take defaults, and all seven lines are written.
  EXPECT_EQ(ReadFile(f.dir.file("VXOapp.ini")),
            "7\r\n0\r\n0\r\n" + f.dir.path() + "/Firmware\r\n1\r\n1\r\n0\r\n");
}

TEST_F(MainWindowTest, QuitThatCannotWriteTheConfigurationSaysSoAndStillEnds) {
  Open("");
  // A directory at the configuration path makes the write fail.
  std::filesystem::create_directory(f.dir.file("VXOapp.ini"));
  Show();
  ASSERT_TRUE(window->FindMenuItem("Quit1")->Click());
  // Quit still closes the window after the failed save.
  EXPECT_FALSE(window->Showing());
  const std::string error =
      "Cannot save the settings to " + f.dir.file("VXOapp.ini") + ": Is a directory";
  const auto boxes = f.Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, error);
  EXPECT_EQ(boxes.back().caption, kAppTitle);
  // The state keeps the same error text that the box showed.
  EXPECT_EQ(f.state->ConfigurationSaveError(), error);
}

// ---- Hand-over timers --------------------------------------------------------------------

TEST_F(MainWindowTest, PostedWorkerErrorIsReportedAfterOneHundredMs) {
  Open();
  Show();
  ui::Worker worker(f.workerHost);
  const uint64_t t0 = f.clock.monotonicMs();
  // The error is posted from the worker thread; the window reports it from its ErrTimer, not from
  // the worker.
  worker.Start([&] { f.state->PostWorkerError(0x800B); });
  ASSERT_TRUE(f.application.RunUntil([&] { return !f.Boxes().empty(); }));
  worker.Wait();
  // Exactly 100 ms separates the post from the box, which is the ErrTimer delay.
  EXPECT_EQ(f.clock.monotonicMs() - t0, 100u);
  EXPECT_EQ(f.Boxes()[0].text, "Read data Miscompare.");
  EXPECT_EQ(f.state->LastMessage(), "Read data Miscompare.");
  EXPECT_FALSE(window->ErrTimer.Running());
}

// Records one dialog's run: how often it was shown, the bpRunFlag it saw while open and when it
// opened; -1 marks a flag never read.
struct BpRun {
  int shows = 0;
  int32_t flagWhileShown = -1;
  uint64_t shownAt = 0;
};

TEST_F(MainWindowTest, BasicPerformanceRunReleasesTheWaitingWorker) {
  Open();
  Show();
  BpRun vxo;
  BpRun mo;
  f.Stub("TBPTestForm", [&] {
    ++vxo.shows;
    vxo.flagWhileShown = f.state->bpRunFlag.load();
    // Setting a failing status inside the dialog shows whether the waiting worker receives the
    // dialog's result.
    f.state->postedStatus.store(0x8012);  // the run failed
  });
  f.Stub("TMOBPTestForm", [&] {
    ++mo.shows;
    mo.flagWhileShown = f.state->bpRunFlag.load();
    mo.shownAt = f.clock.monotonicMs();
  });
  window->RefreshMenu();

  // The worker as the drive OPC test writes it: request, then poll the flag
  // every 500 ms until it is 0 again.
  std::atomic<uint64_t> vxoDoneAt{0};
  std::atomic<StatusCode> vxoResult{0};
  ui::Worker worker(f.workerHost);
  const uint64_t t0 = f.clock.monotonicMs();
  worker.Start([&] {
    // The argument 1 leads to TBPTestForm and 0 to TMOBPTestForm, as the two counters below
    // confirm.
    const uint64_t ticket = f.state->RequestBasicPerformanceRun(1);
    ASSERT_TRUE(f.state->WaitBasicPerformanceRun(ticket));
    vxoDoneAt = f.clock.monotonicMs();
    vxoResult = f.state->postedStatus.load();
    // MO run: the flag is 0 until the timer fires, so wait with the ticket.
    const uint64_t moTicket = f.state->RequestBasicPerformanceRun(0);
    EXPECT_EQ(f.state->bpRunFlag.load(), 0);
    ASSERT_TRUE(f.state->WaitBasicPerformanceRun(moTicket));
  });
  // The UI loop must run so the timers can fire and the dialogs can open while the worker blocks.
  ASSERT_TRUE(f.application.RunUntil([&] { return !worker.Running(); }));
  worker.Wait();

  EXPECT_EQ(vxo.shows, 1);
  EXPECT_EQ(vxo.flagWhileShown, 1);
  EXPECT_EQ(mo.shows, 1);
  EXPECT_EQ(mo.flagWhileShown, 1);  // set by the timer before the MO dialog
  EXPECT_EQ(f.state->bpRunFlag.load(), 0);
  // 100 ms timer, 500 ms after the dialog, 500 ms more.
  EXPECT_EQ(vxoDoneAt.load() - t0, 1100u);
  EXPECT_EQ(vxoResult.load(), 0x8012);
  // The MO dialog opens 100 ms after the first wait returned, after the same timer delay.
  EXPECT_EQ(mo.shownAt - vxoDoneAt.load(), 100u);
}

TEST_F(MainWindowTest, BasicPerformanceFlagReturnsToZeroForAPollingWorker) {
  Open();
  Show();
  f.Stub("TBPTestForm");
  std::atomic<bool> sawZero{false};
  ui::Worker worker(f.workerHost);
  worker.Start([&] {
    f.state->RequestBasicPerformanceRun(1);
    // This worker polls the flag without a ticket, so the flag itself must drop back to 0 after
    // the dialog.
    f.application.WaitUntil([&] { return f.state->bpRunFlag.load() == 0; });
    sawZero = true;
  });
  ASSERT_TRUE(f.application.RunUntil([&] { return !worker.Running(); }));
  worker.Wait();
  EXPECT_TRUE(sawZero.load());
  // A dialog that posts nothing leaves the status at 0.
  EXPECT_EQ(f.state->postedStatus.load(), 0);
}

TEST_F(MainWindowTest, BasicPerformanceRunWithoutItsDialogDoesNotReadAsPassed) {
  Open();
  Show();
  ui::Worker worker(f.workerHost);
  worker.Start([&] {
    // No TBPTestForm is registered here, so the run has no dialog to show.
    f.state->WaitBasicPerformanceRun(f.state->RequestBasicPerformanceRun(1));
  });
  ASSERT_TRUE(f.application.RunUntil([&] { return !worker.Running(); }));
  worker.Wait();
  // Status 0x8016 and its message keep the waiting worker from reading the missing run as a pass.
  EXPECT_EQ(f.state->postedStatus.load(), 0x8016);
  EXPECT_EQ(f.state->LastMessage(), "Test Ended with a Failure");
}

// ---- The window's own device commands ------------------------------------------------------

TEST_F(MainWindowTest, TestUnitReadyAndReadCapacityBoxes) {
  Open();
  Show();
  sim::ScriptedReply capacity;
  // Two big-endian 32-bit fields: 0x00123456 is the last LBA and 0x00002000 the block length, and
  // both appear in hex in the box.
  capacity.data = {0x00, 0x12, 0x34, 0x56, 0x00, 0x00, 0x20, 0x00};
  // An empty reply is good status with no data.
  device->Queue({});  // TEST UNIT READY: good
  device->Queue(capacity);
  ASSERT_TRUE(window->FindMenuItem("TestUnitReady1")->Click());
  ASSERT_TRUE(window->FindMenuItem("ReadCapacity1")->Click());
  const auto boxes = f.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Device is ready.");
  EXPECT_EQ(boxes[0].caption, "Drive Status");
  EXPECT_EQ(boxes[1].text, "Max LBA: 0x123456   Block Length: 0x2000");
  EXPECT_EQ(boxes[1].caption, "Read Capacity Info");
}

TEST_F(MainWindowTest, ShortCapacityAndNotReadyGoToTheReporter) {
  Open();
  Show();
  auto senseShown = f.Stub("TSCSISenseDataShortForm");
  sim::ScriptedReply notReady;
  notReady.scsiStatus = 0x02;
  // Fixed-format sense: key 2 in byte 2, additional length 0x0A in byte 7 (18 bytes in all), ASC
  // 0x3A in byte 12.
  notReady.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0x00, 0, 0, 0, 0};
  sim::ScriptedReply shortCapacity;
  // Only 4 of the 8 capacity bytes are returned.
  shortCapacity.data = {0x00, 0x00, 0x10, 0x00};
  device->Queue(notReady);
  device->Queue(shortCapacity);
  ASSERT_TRUE(window->FindMenuItem("TestUnitReady1")->Click());
  ASSERT_TRUE(window->FindMenuItem("ReadCapacity1")->Click());
  const auto boxes = f.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "SPTI:  Check Condition.");
  // An rfind at position 0 checks only that the text starts with this prefix.
  EXPECT_EQ(boxes[1].text.rfind("SPTI:  Data Over/Under Run.", 0), 0u);
  // The sense dialog opens once, for the Check Condition only.
  EXPECT_EQ(*senseShown, 1);
  EXPECT_NE(ReadFile(f.state->RunLogPath()).find("Sense Key: 2   ASC/ASCQ: 3a00"),
            std::string::npos);
}

TEST_F(MainWindowTest, RequestSenseFillsTheSharedBufferAndShowsTheSenseDialog) {
  Open();
  Show();
  std::vector<uint8_t> shown;
  f.Stub("TSCSISenseDataShortForm", [&] {
    // The copy is taken while the dialog is open, so it captures what the dialog would read.
    shown.assign(f.state->senseBuffer.begin(), f.state->senseBuffer.begin() + 18);
  });
  sim::ScriptedReply reply;
  reply.data = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0};
  device->Queue(reply);  // 18 of 255 bytes: a short reply is fine
  ASSERT_TRUE(window->FindMenuItem("RequestSense1")->Click());
  EXPECT_TRUE(f.Boxes().empty());
  EXPECT_EQ(shown, reply.data);
  // The byte after the 18 returned stays 0.
  EXPECT_EQ(f.state->senseBuffer[18], 0);
}

}  // namespace
}  // namespace app

/*
 * Tests AppState: the status message table, start-up folders and defaults, saving the
 * configuration, ReportStatus with its run log, message boxes and sense dialog, data buffer
 * allocation with its step-down sizes, and the scopes that restore the address and run log. Each
 * test builds its own AppFixture, with a temporary working directory, a simulated host and a
 * virtual clock. Because of that, no two tests share files or state. Dialogs that ReportStatus
 * opens are replaced by stubs that count their showings.
 */
#include "app/AppState.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "app/AppFixture.h"
#include "app/StatusMessages.h"
#include "TestPaths.h"

namespace app {
namespace {

using apptest::ReadFile;

// ---- The message table ------------------------------------------------------

struct MessageCase {
  StatusCode code;
  bool useSpti;
  // The residual is used only by the over/under-run text, which prints it in hex after "Residue:".
  uint32_t residual;
  const char* text;
  const char* title;
  // Tells whether the message goes into the run log. In this table only the Sequential-Broken area
  // message is shown without being logged.
  bool logged;
};

// A code with no text of its own gives "Unknown Error Code.", whether it is inside the program's
// range or not. Device codes carry the prefix of the interface chosen by useSpti, so the same code
// 17 reads "SPTI:" or "ASPI:".
TEST(MessageFor, Table) {
  const MessageCase cases[] = {
      {0x0000, true, 0, "Test completed without error.", "Information", true},
      {0x8001, true, 0, "Test aborted by user.", "Information", true},
      {0x8003, true, 0, "Buffer Allocation Failure.", "Error", true},
      {0x8009, false, 0, "Invaild LBA.", "Error", true},
      {0x800D, true, 0, "Test area for Sequential-Broken must be at least 10 MB.", "Error", false},
      {0x8010, true, 0, "Unknown Error Code.", "Error", true},
      {0x8018, true, 0, "Unknown Error Code.", "Error", true},
      {0x8020, true, 0, "Unexpected Library Response", "Error", true},
      {0x8021, true, 0, "Unknown Error Code.", "Error", true},
      {0x0900, true, 0, "Unknown Error Code.", "Error", true},
      // Device codes: the text of the interface in force.
      {17, true, 0, "SPTI:  Selection Timeout.", "Error", true},
      {17, false, 0, "ASPI:  Selection Timeout.", "Error", true},
      {263, true, 0, "SPTI:  Check Condition.", "Error", true},
      {263, false, 0, "ASPI:  Check Condition.", "Error", true},
      {18, true, 0x200, "SPTI:  Data Over/Under Run.  Residue: 0x200", "Error", true},
      {18, false, 0x10, "ASPI:  Data Over/Under Run.  Residue: 0x10", "Error", true},
      {600, true, 0, "VXO:  Unknown Error Code.", "Error", true},
      {0x8F0, true, 0, "Disc:  Flash Data Invalid.", "Error", true},
      {0x8FF, true, 0, "Disc:  Unknown Error Code.", "Error", true},
  };
  for (const MessageCase& c : cases) {
    // Tags every expectation with the code, so a failure names the row it came from.
    SCOPED_TRACE(c.code);
    const StatusMessage m = MessageFor(c.code, c.useSpti, c.residual);
    EXPECT_EQ(m.text, c.text);
    EXPECT_STREQ(m.title, c.title);
    EXPECT_EQ(m.logged, c.logged);
  }
}

// ---- Start-up -----------------------------------------------------------------

TEST(AppStateStart, CreatesTheFoldersAndStartsOnDefaults) {
  apptest::AppFixture f;
  AppState& s = f.Start();
  const std::string base = f.dir.path();
  // The working directory ends in a slash, while the folder and run log paths are built on the
  // bare temporary path.
  EXPECT_EQ(s.WorkingDirectory(), base + "/");
  for (const char* name : {"Data", "LibData", "Logs", "LibLogs", "Firmware", "OPCfiles"})
    EXPECT_TRUE(std::filesystem::is_directory(base + "/" + name)) << name;
  EXPECT_EQ(s.FolderPath(Folder::Opc), base + "/OPCfiles");
  EXPECT_EQ(s.FolderPath(Folder::Firmware), base + "/Firmware");
  EXPECT_EQ(s.RunLogPath(), base + "/VXOapp.Log");
  // With no VXOapp.ini present, the state starts at address 0,0,0 with SPTI on, buffer size shown
  // and flagged drives not skipped. ASPI is unavailable because the fixture's manager path never
  // loads.
  EXPECT_EQ(s.SelectedDevice(), (device::DeviceAddress{0, 0, 0}));
  EXPECT_TRUE(s.useSpti.load());
  EXPECT_TRUE(s.showBufferSize.load());
  EXPECT_FALSE(s.skipFlaggedDrives.load());
  EXPECT_FALSE(s.AspiAvailable());
  EXPECT_EQ(f.application.Title(), "VXO Drive Appication");
}

TEST(AppStateStart, TwoStatesLiveSideBySide) {
  apptest::AppFixture a;
  apptest::AppFixture b;
  // The seven lines are adapter, target, LUN, firmware folder, interface (1 = SPTI), show buffer
  // size and skip flagged drives. Only b's file sets target 3.
  apptest::WriteFile(b.dir.file("VXOapp.ini"), "0\r\n3\r\n0\r\n/fw\r\n1\r\n1\r\n0\r\n");
  AppState& sa = a.Start();
  AppState& sb = b.Start();
  EXPECT_EQ(sa.SelectedDevice().target, 0);
  EXPECT_EQ(sb.SelectedDevice().target, 3);
  // Moving a's run log leaves b's at its default, so the run log path belongs to each state.
  sa.SetRunLogPath("/elsewhere.Log");
  EXPECT_EQ(sb.RunLogPath(), b.dir.path() + "/VXOapp.Log");
}

TEST(AppStateStart, AspiChosenWithoutAManagerRunsOnSptiWithANotice) {
  // Line 5 chooses ASPI, and no manager loads: every ASPI command would fail.
  apptest::AppFixture f;
  // The fifth line is 0, which chooses ASPI.
  apptest::WriteFile(f.dir.file("VXOapp.ini"), "0\r\n1\r\n0\r\n/fw\r\n0\r\n1\r\n0\r\n");
  AppState& s = f.Start();
  EXPECT_FALSE(s.AspiAvailable());
  EXPECT_TRUE(s.useSpti.load());
  // The notice names the manager path that failed to load.
  EXPECT_EQ(s.StartNotice(),
            std::string("VXOapp.ini chooses the ASPI interface, but the ASPI manager ") +
                apptest::kNoAspi + " could not be loaded: SPTI is used instead.");
  // SPTI chosen: nothing to tell.
  apptest::AppFixture g;
  apptest::WriteFile(g.dir.file("VXOapp.ini"), "0\r\n1\r\n0\r\n/fw\r\n1\r\n1\r\n0\r\n");
  EXPECT_TRUE(g.Start().StartNotice().empty());
}

// ---- Saving the configuration ---------------------------------------------------

TEST(SaveConfiguration, ReplacesTheFileWholeAndReportsAFailure) {
  apptest::AppFixture f;
  const std::string ini = f.dir.file("VXOapp.ini");
  apptest::WriteFile(ini, "0\r\n1\r\n0\r\n/fw\r\n1\r\n1\r\n0\r\n");
  AppState& s = f.Start();
  // A second name of the old file: a file rewritten in place would change
  // under it; a replaced one leaves it as it was.
  const std::string old = f.dir.file("old.ini");
  std::filesystem::create_hard_link(ini, old);
  s.SetSelectedDevice({0, 2, 0});
  // The error is preset to "stale" so that a successful save can be seen clearing it to empty.
  std::string error = "stale";
  ASSERT_TRUE(s.SaveConfiguration(error));
  EXPECT_EQ(error, "");
  // Only the target line changes from 1 to 2; every other line is written back as read.
  EXPECT_EQ(ReadFile(ini), "0\r\n2\r\n0\r\n/fw\r\n1\r\n1\r\n0\r\n");
  EXPECT_EQ(ReadFile(old), "0\r\n1\r\n0\r\n/fw\r\n1\r\n1\r\n0\r\n");
  EXPECT_EQ(s.ConfigurationSaveError(), "");

  // A path that cannot take a file (even for root): false, the reason kept,
  // and nothing left beside it.
  std::filesystem::remove(ini);
  // A directory standing at the file's path makes the write fail. The reason text is the system's
  // "Is a directory".
  std::filesystem::create_directory(ini);
  EXPECT_FALSE(s.SaveConfiguration(error));
  EXPECT_EQ(error, "Cannot save the settings to " + ini + ": Is a directory");
  EXPECT_EQ(s.ConfigurationSaveError(), error);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
    entries += e.path().filename().string().rfind("VXOapp.ini", 0) == 0;
  EXPECT_EQ(entries, 1u);
  std::filesystem::remove(ini);
  // Once the obstacle is gone, a save succeeds and clears the kept error.
  EXPECT_TRUE(s.SaveConfiguration());
  EXPECT_EQ(s.ConfigurationSaveError(), "");
}

// SelectForThisRun changes the selected address but not the one saved. The file's target 1 is
// written back unless SetSelectedDevice or KeepSelection makes an address the saved one. For
// example, KeepSelection saves target 3. A SelectedDeviceScope that has ended leaves the saved
// target at 1.
TEST(SaveConfiguration, AnAddressForThisRunIsNotKept) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> during;
    device::DeviceAddress saved;
  };
  const Case cases[] = {
      {"run address only", [](AppState&) {}, {0, 1, 0}},
      {"selection changed", [](AppState& s) { s.SetSelectedDevice({1, 4, 0}); }, {1, 4, 0}},
      {"kept", [](AppState& s) { s.KeepSelection(); }, {0, 3, 0}},
      {"a worker's scope ended",
       [](AppState& s) { SelectedDeviceScope scope(s, {0, 6, 0}); }, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::AppFixture f;
    apptest::WriteFile(f.dir.file("VXOapp.ini"), "0\r\n1\r\n0\r\n/fw\r\n1\r\n1\r\n0\r\n");
    AppState& s = f.Start();
    s.SelectForThisRun({0, 3, 0});
    EXPECT_EQ(s.SelectedDevice(), (device::DeviceAddress{0, 3, 0}));
    c.during(s);
    ASSERT_TRUE(s.SaveConfiguration());
    Configuration read;
    ASSERT_TRUE(ReadConfiguration(f.dir.file("VXOapp.ini"), read));
    EXPECT_EQ((device::DeviceAddress{read.hostAdapter, read.target, read.lun}), c.saved);
  }
}

// ---- ReportStatus -------------------------------------------------------------

class ReportStatusTest : public ::testing::Test {
 protected:
  // Stubs the sense dialog class, so ReportStatus can open it headlessly and senseShown counts
  // each showing.
  void SetUp() override {
    f.Start();
    senseShown = f.Stub("TSCSISenseDataShortForm");
  }
  std::string Log() { return ReadFile(f.state->RunLogPath()); }

  apptest::AppFixture f;
  std::shared_ptr<int> senseShown;
};

TEST_F(ReportStatusTest, SuccessIsLoggedAndShownAsInformation) {
  f.state->ReportStatus(0);
  // The first write creates the log with a "Log created on" line. Each event then adds a blank
  // line, an "Event occurred on" header and the message, all ending in CR LF.
  EXPECT_EQ(Log(),
            "Log created on Mon Jan  5 09:00:00 2026\r\n"
            "\r\nEvent occurred on Mon Jan  5 09:00:00 2026\r\n"
            "Test completed without error.\r\n");
  const auto boxes = f.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Test completed without error.");
  EXPECT_EQ(boxes[0].caption, "Information");
  EXPECT_TRUE(boxes[0].topmost);
  EXPECT_EQ(f.state->LastMessage(), "Test completed without error.");
  EXPECT_EQ(*senseShown, 0);
}

TEST_F(ReportStatusTest, CheckConditionLogsTheSenseBlockAndOpensTheSenseDialog) {
  AppState& s = *f.state;
  // Bytes past the 18 sense bytes are set to 0xCC. The log dump stops after 18 bytes (16 on one
  // line, 2 on the next), so no 0xCC may appear.
  s.senseBuffer.fill(0xCC);  // beyond the sense bytes
  const uint8_t sense[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0};
  std::copy(std::begin(sense), std::end(sense), s.senseBuffer.begin());
  // The log shows sense key 3 from byte 2 and ASC/ASCQ 1100 from bytes 12 and 13.
  s.ReportStatus(263);
  EXPECT_EQ(Log(),
            "Log created on Mon Jan  5 09:00:00 2026\r\n"
            "\r\nEvent occurred on Mon Jan  5 09:00:00 2026\r\n"
            "SPTI:  Check Condition.\r\n"
            "Sense Key: 3   ASC/ASCQ: 1100"
            "\r\n70 00 03 00 00 00 00 0a 00 00 00 00 11 00 00 00 "
            "\r\n00 00 "
            "\r\n");
  EXPECT_EQ(*senseShown, 1);
  EXPECT_EQ(s.postedStatus.load(), 263);
  ASSERT_EQ(f.Boxes().size(), 1u);
  EXPECT_EQ(f.Boxes()[0].caption, "Error");
}

// On a simulated lab the program's run log says so in each event header; a
// file the run log was pointed at for a run (a map file, a test log) keeps
// its own format.
TEST_F(ReportStatusTest, EventHeadersOfASimulatedLabSaySoInTheRunLogOnly) {
  AppState& s = *f.state;
  s.simulatedLab.store(true);
  s.ReportStatus(0);
  {
    // The scope points the run log at MM_Test.Log until the block ends. Both the report and the
    // bare header inside the block go there without the simulated-lab note.
    app::RunLogScope moved(s, s.WorkingDirectory() + "MM_Test.Log");
    s.ReportStatus(0);
    s.LogEventHeader();
  }
  // After the scope ends, LogEventHeader writes into the default run log again, with the note.
  s.LogEventHeader();
  EXPECT_EQ(Log(),
            "Log created on Mon Jan  5 09:00:00 2026\r\n"
            "\r\nEvent occurred on Mon Jan  5 09:00:00 2026 (simulated lab)\r\n"
            "Test completed without error.\r\n"
            "\r\nEvent occurred on Mon Jan  5 09:00:00 2026 (simulated lab)\r\n");
  EXPECT_EQ(ReadFile(s.WorkingDirectory() + "MM_Test.Log"),
            "Log created on Mon Jan  5 09:00:00 2026\r\n"
            "\r\nEvent occurred on Mon Jan  5 09:00:00 2026\r\n"
            "Test completed without error.\r\n"
            "\r\nEvent occurred on Mon Jan  5 09:00:00 2026\r\n");
}

TEST_F(ReportStatusTest, SequentialBrokenAreaIsShownButNotLogged) {
  f.state->ReportStatus(0x800D);
  // This code writes nothing to the run log, so the log file is never created. The message is
  // still shown and posted.
  EXPECT_FALSE(std::filesystem::exists(f.state->RunLogPath()));
  ASSERT_EQ(f.Boxes().size(), 1u);
  EXPECT_EQ(f.Boxes()[0].text, "Test area for Sequential-Broken must be at least 10 MB.");
  EXPECT_EQ(f.state->postedStatus.load(), 0x800D);
}

TEST_F(ReportStatusTest, DeviceTextFollowsTheInterfaceInForce) {
  f.state->ReportStatus(17);
  f.state->useSpti.store(false);
  f.state->ReportStatus(17);
  const auto boxes = f.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "SPTI:  Selection Timeout.");
  EXPECT_EQ(boxes[1].text, "ASPI:  Selection Timeout.");
  // The first report's SPTI text is followed directly by the second event's header, so the log
  // holds each report's own interface text.
  EXPECT_NE(Log().find("SPTI:  Selection Timeout.\r\n\r\nEvent occurred on"), std::string::npos);
}

TEST_F(ReportStatusTest, LogFailureIsToldAfterTheMessage) {
  // The folder does not exist, so appending to the log fails.
  f.state->SetRunLogPath(f.dir.file("missing/VXOapp.Log"));
  f.state->ReportStatus(0x8010);
  const auto boxes = f.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Unknown Error Code.");
  // The log failure comes as a second box, with the application title as its caption. LastMessage
  // keeps the status text, not the log error.
  EXPECT_EQ(boxes[1].text, "Error with Log File");
  EXPECT_EQ(boxes[1].caption, "VXO Drive Appication");
  EXPECT_TRUE(boxes[1].topmost);
  EXPECT_EQ(f.state->LastMessage(), "Unknown Error Code.");
}

TEST_F(ReportStatusTest, WithoutMainWindowAPostedErrorIsReportedByTheLoop) {
  ui::Worker worker(f.workerHost);
  // PostWorkerError is called on the worker thread. With no main window, the UI loop shows the
  // box, which is why fromWorker is false.
  worker.Start([&] { f.state->PostWorkerError(0x8008); });
  ASSERT_TRUE(f.application.RunUntil([&] { return f.Boxes().size() == 1; }));
  EXPECT_EQ(f.Boxes()[0].text, "Test Media not loaded.");
  EXPECT_FALSE(f.Boxes()[0].fromWorker);  // reported on the UI thread
  worker.Wait();
}

TEST_F(ReportStatusTest, AWorkerMayReportItselfAndGetTheSenseDialog) {
  // The map media worker reports its own result at the end of its run.
  f.state->senseBuffer[2] = 0x04;
  ui::Worker worker(f.workerHost);
  worker.Start([&] { f.state->ReportStatus(263); });
  ASSERT_TRUE(f.application.RunUntil([&] { return !worker.Running(); }));
  worker.Wait();
  ASSERT_EQ(f.Boxes().size(), 1u);
  EXPECT_TRUE(f.Boxes()[0].fromWorker);
  EXPECT_EQ(*senseShown, 1);
  EXPECT_NE(Log().find("Sense Key: 4   ASC/ASCQ: 0000"), std::string::npos);
}

// ---- Transfer buffers ---------------------------------------------------------

// Counts the pass-through service's limit questions: one per allocation try.
class CountingHost final : public platform::ScsiHost {
 public:
  explicit CountingHost(platform::ScsiHost& inner) : inner_(inner) {}
  std::vector<platform::PortInfo> ports() override { return inner_.ports(); }
  platform::ScsiResult execute(const platform::ScsiRequest& r) override {
    return inner_.execute(r);
  }
  std::optional<platform::PortLimits> limits(uint8_t port) override {
    // Counted atomically because limits may be asked for from whichever thread allocates.
    ++limitCalls;
    return inner_.limits(port);
  }
  int rescan(uint8_t port) override { return inner_.rescan(port); }
  std::atomic<int> limitCalls{0};

 private:
  platform::ScsiHost& inner_;
};

TEST(AllocateDataBuffer, SmallRequestsGetSixtyFourKiB) {
  apptest::AppFixture f;
  f.AddScriptedPort();
  AppState& s = f.Start();
  void* buffer = nullptr;
  uint32_t size = 4096;
  // A 4096-byte request is raised to 0x10000. The buffer comes back zeroed and is recorded in
  // lastBufferSize and sharedBuffer.
  ASSERT_EQ(s.AllocateDataBuffer(buffer, size), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 0x10000u);
  EXPECT_EQ(s.lastBufferSize.load(), 0x10000u);
  EXPECT_EQ(s.sharedBuffer.load(), buffer);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  EXPECT_TRUE(std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(s.FreeDataBuffer(buffer, size), 0);
  EXPECT_EQ(s.sharedBuffer.load(), nullptr);
  // Freeing a null pointer or a zero size returns 0 without complaint.
  EXPECT_EQ(s.FreeDataBuffer(nullptr, 10), 0);
  EXPECT_EQ(s.FreeDataBuffer(buffer, 0), 0);
}

TEST(AllocateDataBuffer, SptiFallsBackToTheAdaptersMaximumTransfer) {
  apptest::AppFixture f;
  f.AddScriptedPort("SIMPORT", 0x1F000);
  CountingHost counting(f.host);
  AppState& s = f.Start(apptest::kNoAspi, &counting);
  // Start reads maxTransfer from the adapter's limits.
  EXPECT_EQ(s.maxTransfer.load(), 0x1F000u);
  // The counter is reset so that only the allocation's limit questions are counted.
  counting.limitCalls = 0;
  void* buffer = nullptr;
  uint32_t size = 0x100000;
  ASSERT_EQ(s.AllocateDataBuffer(buffer, size), 0);
  // The 1 MiB request is above the adapter's 0x1F000 maximum, so the retry uses that maximum. No
  // message box is shown for the fallback.
  EXPECT_EQ(size, 0x1F000u);
  EXPECT_EQ(counting.limitCalls.load(), 2);  // failed once, then succeeded
  EXPECT_TRUE(f.Boxes().empty());
  s.FreeDataBuffer(buffer, size);
}

TEST(AllocateDataBuffer, FailureGives8003AndZeroSize) {
  apptest::AppFixture f;
  // A maximum transfer of 0 leaves no size that can be tried.
  f.AddScriptedPort("SIMPORT", 0);  // an adapter that moves nothing
  AppState& s = f.Start();
  // lastBufferSize and buffer are preset to nonzero values, to show that a failed allocation
  // resets both. The returned 0x8003 is the table's "Buffer Allocation Failure.".
  s.lastBufferSize.store(0x10000);
  void* buffer = reinterpret_cast<void*>(1);
  uint32_t size = 0x20000;
  EXPECT_EQ(s.AllocateDataBuffer(buffer, size), 0x8003);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(s.lastBufferSize.load(), 0u);
}

// Under SPTI, a size above the adapter maximum drops to that maximum, and any size at or below it,
// or any size with no maximum, gives 0. Under ASPI, sizes above 512 KiB drop by 512 KiB (0x80001
// becomes 1), sizes from 0x10001 to 512 KiB drop by 64 KiB, and 0x10000 gives 0.
TEST(AllocateDataBuffer, NextSizeSteps) {
  struct Case {
    uint32_t size;
    bool spti;
    uint32_t maxTransfer;
    uint32_t next;
  } cases[] = {
      {0x100000, true, 0x1F000, 0x1F000},  // above the adapter's maximum
      {0x1F000, true, 0x1F000, 0},         // at it: give up
      {0x10000, true, 0x20000, 0},
      {0x100000, true, 0, 0},              // adapter cannot be asked
      {0x100000, false, 0, 0x80000},       // ASPI: 512 KiB steps
      {0x80001, false, 0, 0x1},            // just above 512 KiB
      {0x80000, false, 0, 0x70000},        // then 64 KiB steps
      {0x10001, false, 0, 0x1},
      {0x10000, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(NextDataBufferSize(c.size, c.spti, c.maxTransfer), c.next);
  }
}

#ifdef VXO_ASPI_LIBRARY
// This test runs only when the build defines VXO_ASPI_LIBRARY as the path of a manager library.
TEST(AllocateDataBuffer, AspiStepsDownUntilTheManagerAgrees) {
  apptest::AppFixture f;
  f.AddScriptedPort();
  apptest::WriteFile(f.dir.file("VXOapp.ini"), "0\r\n1\r\n0\r\n/fw\r\n0\r\n1\r\n0\r\n");
  AppState& s = f.Start(VXO_ASPI_LIBRARY);
  ASSERT_EQ(s.DriveSet().InitStatus(), 0);
  ASSERT_TRUE(s.AspiAvailable());
  ASSERT_FALSE(s.useSpti.load());
  void* buffer = nullptr;
  uint32_t size = 0x1100000;  // the manager gives at most 16 MiB
  ASSERT_EQ(s.AllocateDataBuffer(buffer, size), 0);
  // Two 512 KiB steps take 0x1100000 through 0x1080000 to 0x1000000, the first size the manager
  // accepts.
  EXPECT_EQ(size, 0x1000000u);
  EXPECT_EQ(s.FreeDataBuffer(buffer, size), 0);
}

TEST(AspiManagerLibrary, StaysLoadedAfterTheStateThatLoadedIt) {
  // The manager lives as long as the process; unloading the library under it
  // would strand it (and its tables) with every state that comes and goes.
  {
    apptest::AppFixture f;
    f.AddScriptedPort();
    ASSERT_TRUE(f.Start(VXO_ASPI_LIBRARY).AspiAvailable());
  }
  // RTLD_NOLOAD returns a handle only if the library is already loaded and does not load it. The
  // dlclose drops the reference this call took.
  void* handle = dlopen(VXO_ASPI_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  if (handle) dlclose(handle);
}
#endif

// ---- Scopes -----------------------------------------------------------------------

TEST(AppStateScopes, AddressAndRunLogComeBack) {
  apptest::AppFixture f;
  AppState& s = f.Start();
  s.SetSelectedDevice({1, 2, 0});
  {
    // Both scopes restore on destruction: the address goes back to 1,2,0 and the run log to its
    // default path. The log written inside the block stays on disk.
    SelectedDeviceScope keep(s, {0, 5, 0});
    RunLogScope log(s, f.dir.file("Logs/BP.Log"));
    EXPECT_EQ(s.SelectedDevice().target, 5);
    EXPECT_EQ(s.AppendRunLog("x"), 0);
  }
  EXPECT_EQ(s.SelectedDevice(), (device::DeviceAddress{1, 2, 0}));
  EXPECT_EQ(s.RunLogPath(), s.DefaultRunLogPath());
  EXPECT_TRUE(std::filesystem::exists(f.dir.file("Logs/BP.Log")));
}

}  // namespace
}  // namespace app

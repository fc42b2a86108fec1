// The drive BP, clean and OPC check (with its unattended basic performance
// run) and the MO basic performance test on simulated drives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "drivetests/DriveTestLab.h"
#include "drivetests/Getopc.h"
#include "drivetests/Mobasicperf.h"
#include "platform/Format.h"
#include "reports/Drivelogsense.h"

namespace {

using drivetest::DriveTestLab;
using drivetests::TMOBPTestForm;
using drivetests::TOPCForm;

// The OPC value of a page 38h text: the last matching line wins, a line
// without an 'x' or with no hexadecimal number after it does not count.
TEST(OpcValue, ParsesTheLastMatchingLine) {
  struct Case {
    const char* text;
    bool found;
    int raw;
  };
  const Case cases[] = {
      {"  OpcAdj Power = 0x01F4  50.0 mW\r\n", true, 500},
      {"  OpcAdj Power = 0x01F4\r\n  OpcAdj Power = 0x0200\r\n", true, 512},
      {"  OpcAdj Power = 0x0000\r\n", true, 0},
      {"  Calibration 3\r\n  Other = 0x0100\r\n", false, 0},
      {"  OpcAdj Power = 0xZZ\r\n", false, 0},
      {"  OpcAdj Power = 0x01F4\r\n  OpcAdj Power = 0xG1\r\n", true, 500},
      {"  OpcAdj Power missing\r\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int raw = -1;
    EXPECT_EQ(drivetests::ParseOpcValue(c.text, raw), c.found);
    if (c.found) {
      EXPECT_EQ(raw, c.raw);
    }
  }
}

// The whole check on the built-in lab's fresh write-once drive: the log
// pages saved into the drive's folder, the unattended basic performance run
// (which posts nothing), the cleaning, the second reading, the record.
TEST(OpcCheck, BuiltInDriveRecordsBothReadingsAndTheCleaning) {
  DriveTestLab t;
  ASSERT_TRUE(t.lab) << t.error;
  auto form = t.Open<TOPCForm>({0, 1, 0});
  EXPECT_EQ(form->DriveSNST.Text(), "VX00000001");
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->OPCStatus.Text(), "OPC Check and Cleaning Complete");
  EXPECT_EQ(form->OPCPanel.BackColor(), ui::kGreen);
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0}));
  std::vector<std::string> kinds;
  for (const drivetest::Question& q : t.Questions()) kinds.push_back(q.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"insert-bp-disc", "insert-cleaning-disc",
                                             "insert-bp-disc"}));
  const std::string opc = t.State().FolderPath(app::Folder::Opc);
  const std::string record = apptest::ReadFile(opc + "/OPC_Clean.Txt");
  ASSERT_EQ(record.rfind("DateTime,DriveSN,DriveFW,Disc1SN,OPC1,Clean,Disc2SN,OPC2\r\n"
                         "Jan  5 09:00,VX00000001,UC03,0000000101,",
                         0),
            0u)
      << record;
  // Raw values as the fields show them, the cleaning done.
  const std::string before = form->BeforeST.Text(), after = form->AfterST.Text();
  const int rawBefore = std::stoi(before.substr(2), nullptr, 16);
  const int rawAfter = std::stoi(after.substr(2), nullptr, 16);
  const std::string tail = platform::Format("%d,1,0000000101,%d,", rawBefore, rawAfter);
  ASSERT_GE(record.size(), tail.size());
  EXPECT_EQ(record.substr(record.size() - tail.size()), tail) << record;
  EXPECT_LT(rawAfter, rawBefore);  // a clean lens calibrates lower
  // The run's files landed in the drive's folder, the folders came back.
  const std::string folder = opc + "/VX00000001";
  for (const char* name : {"/OPC_VX00000001.Log", "/P38_OPC.log", "/Pg39_VX00000001.log",
                           "/Pg3a_VX00000001.log", "/BasicPerf.txt", "/BP_VX00000001.Log"})
    EXPECT_FALSE(apptest::ReadFile(folder + name).empty()) << name;
  EXPECT_NE(t.State().FolderPath(app::Folder::Data), folder);
  EXPECT_NE(t.State().RunLogPath().find("VXOapp.Log"), std::string::npos);
}

// Serials that differ only in bytes a folder name cannot hold still get
// folders of their own, and none leaves the OPC folder.
TEST(OpcCheck, EverySerialGetsAFolderOfItsOwn) {
  const struct {
    const char* serial;
    const char* folder;
  } cases[] = {
      {"VX00000001", "VX00000001"}, {"AB/1", "AB%2F1"}, {"AB.1", "AB%2E1"},
      {"AB_1", "AB_1"},             {"AB%2F1", "AB%252F1"}, {"..", "%2E%2E"},
      {"", "%"},                    {"A\x1b[1", "A%1B%5B1"},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    EXPECT_EQ(drivetests::DriveFolderName(c.serial), c.folder) << c.serial;
    EXPECT_TRUE(seen.insert(c.folder).second) << c.serial;
  }
}

// The drive's folder is used only when it is a real folder of this user that
// nobody else may write to; a planted link or an open folder stops the run
// before anything is written or removed there.
TEST(OpcCheck, ADriveFolderOthersControlIsRefusedAndKeepsItsFiles) {
  const struct {
    const char* name;
    std::function<bool(const std::string& folder, const std::string& elsewhere)> stage;
    const char* reason;
  } cases[] = {
      {"a link", [](const std::string& f, const std::string& e) {
         return symlink(e.c_str(), f.c_str()) == 0;
       }, "it is a symbolic link"},
      {"open to others", [](const std::string& f, const std::string&) {
         return mkdir(f.c_str(), 0700) == 0 && chmod(f.c_str(), 0777) == 0;
       }, "its group or others may write to it"},
      {"another user's (needs root)", [](const std::string& f, const std::string&) {
         return geteuid() == 0 && mkdir(f.c_str(), 0755) == 0 && chown(f.c_str(), 65534, 65534) == 0;
       }, "it belongs to user 65534, not to this user (0)"},
  };
  for (const auto& c : cases) {
    DriveTestLab t;
    ASSERT_TRUE(t.lab) << t.error;
    const std::string folder = t.State().FolderPath(app::Folder::Opc) + "/VX00000001";
    const std::string elsewhere = t.State().FolderPath(app::Folder::Data) + "/precious";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    apptest::WriteFile(elsewhere + "/P38_OPC.log", "keep\n");
    if (!c.stage(folder, elsewhere)) continue;
    if (std::string(c.name) != "a link") apptest::WriteFile(folder + "/P38_OPC.log", "keep\n");
    auto form = t.Open<TOPCForm>({0, 1, 0});
    form->DoBPCB.SetChecked(false);
    t.RunToEnd(*form, form->StartButton);
    EXPECT_EQ(form->OPCStatus.Text(), "Initial:  Cannot use " + folder + ": " + c.reason) << c.name;
    EXPECT_EQ(form->OPCPanel.BackColor(), ui::kRed) << c.name;
    EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0x8000})) << c.name;
    EXPECT_EQ(apptest::ReadFile(folder + "/P38_OPC.log"), "keep\n") << c.name;
    EXPECT_EQ(apptest::ReadFile(elsewhere + "/P38_OPC.log"), "keep\n") << c.name;
    EXPECT_TRUE(t.Questions().empty()) << c.name;
  }
}

// A folder of an earlier run: the files this run writes again start afresh,
// anything else the operator keeps there stays.
TEST(OpcCheck, AnEarlierRunsFolderLosesOnlyTheFilesTheRunWrites) {
  DriveTestLab t;
  ASSERT_TRUE(t.lab) << t.error;
  const std::string folder = t.State().FolderPath(app::Folder::Opc) + "/VX00000001";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  apptest::WriteFile(folder + "/notes.txt", "mine\n");
  apptest::WriteFile(folder + "/Pg39_VX00000001.log", "stale\n");
  apptest::WriteFile(folder + "/OPC_VX00000001.Log", "stale\n");
  auto form = t.Open<TOPCForm>({0, 1, 0});
  form->DoBPCB.SetChecked(false);
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->OPCStatus.Text(), "OPC Check and Cleaning Complete");
  EXPECT_EQ(apptest::ReadFile(folder + "/notes.txt"), "mine\n");
  for (const char* name : {"/Pg39_VX00000001.log", "/OPC_VX00000001.Log"}) {
    const std::string text = apptest::ReadFile(folder + name);
    EXPECT_EQ(text.find("stale"), std::string::npos) << name;
    EXPECT_EQ(text.rfind("Log created on ", 0), 0u) << name;
  }
}

// A drive whose page 39h claims 65,535 chunks of text (4 GB) fills no disk:
// the page file stops at its bound before the chunk that would pass it and
// the check fails there with 0x8004.
TEST(OpcCheck, APageThatNeverEndsStopsAtTheFileBound) {
  DriveTestLab t(R"({"ports": [{"devices": [{"target": 1, "kind": "vxo", "serial": "VX00000077",
      "runawayTextPage": "39", "disc": {"kind": "WO", "serial": "77"}}]}]})");
  ASSERT_TRUE(t.lab) << t.error;
  auto form = t.Open<TOPCForm>({0, 1, 0});
  form->DoBPCB.SetChecked(false);
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->OPCStatus.Text(), "Initial:  Report Log Pg39 Failed");
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0x8004}));
  const std::string page = t.State().FolderPath(app::Folder::Opc) + "/VX00000077/Pg39_VX00000077.log";
  struct stat st {};
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_LE(static_cast<uint64_t>(st.st_size), reports::kLogPageFileCap + 100);
  EXPECT_GT(static_cast<uint64_t>(st.st_size), reports::kLogPageFileCap - 65536);
  EXPECT_LE(t.commands.Count(0x4D), 257);
  EXPECT_TRUE(t.Questions().empty());
}

// No to the cleaning disc: the run stops in the cleaning phase, fuchsia,
// with a partial record.
TEST(OpcCheck, NoToTheCleaningDiscStopsInTheCleaningPhase) {
  DriveTestLab t;
  ASSERT_TRUE(t.lab) << t.error;
  t.Answer("insert-cleaning-disc", {false});
  auto form = t.Open<TOPCForm>({0, 1, 0});
  form->DoBPCB.SetChecked(false);
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->OPCStatus.Text(), "Clean:  Cleaning Aborted");
  EXPECT_EQ(form->OPCPanel.BackColor(), ui::kFuchsia);
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0x8001}));
  EXPECT_EQ(form->AfterST.Text(), "");
  const std::string record =
      apptest::ReadFile(t.State().FolderPath(app::Folder::Opc) + "/OPC_Clean.Txt");
  EXPECT_EQ(std::count(record.begin(), record.end(), ','), 7 + 5) << record;
}

// Letters in the percentage field: refused before anything is sent.
TEST(OpcCheck, BadPercentageIsRefusedBeforeAnyCommand) {
  DriveTestLab t;
  ASSERT_TRUE(t.lab) << t.error;
  auto form = t.Open<TOPCForm>({0, 1, 0});
  t.commands.Reset();
  form->LBAEdit.SetText("9five");
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0x800F}));
  EXPECT_EQ(t.commands.Count(0x00) + t.commands.Count(0x12), 0);
}

// Without the basic performance run a rewritable disc is written at the
// percentage of its last LBA, but never in the last five blocks, where a
// test disc keeps its signature: 100 per cent writes last LBA - 5, and a
// failed write there moves down, not up. A rewritable test disc of last LBA
// 1,835,007, written before and after the cleaning.
TEST(OpcCheck, RewritableDiscWriteStaysBelowTheSignatureBlocks) {
  struct Case {
    const char* percent;
    const char* faults;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"95", "{}", {"1743256", "1743256"}},
      {"100", "{}", {"1835002", "1835002"}},
      {"100", R"({"medium": [{"first": 1835002, "failures": 1, "ops": ["write"]}]})",
       {"1834998", "1835002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.percent) + " " + c.faults);
    DriveTestLab t(platform::Format(
        R"({"ports": [{"devices": [{"target": 2, "kind": "vxo", "serial": "VX00000002",
            "faults": %s, "disc": {"kind": "RW", "serial": "0000000201", "signatureBlock": 0}}]}],
            "bench": [{"kind": "CLEAN"}]})",
        c.faults));
    ASSERT_TRUE(t.lab) << t.error;
    auto form = t.Open<TOPCForm>({0, 2, 0});
    form->DoBPCB.SetChecked(false);
    form->LBAEdit.SetText(c.percent);
    t.RunToEnd(*form, form->StartButton);
    EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0}));
    const std::string log = apptest::ReadFile(t.State().FolderPath(app::Folder::Opc) +
                                              "/VX00000002/OPC_VX00000002.Log");
    std::vector<std::string> written;
    for (size_t at = 0; (at = log.find("\r\nLBA ", at)) != std::string::npos; at += 6)
      written.push_back(log.substr(at + 6, log.find(' ', at + 6) - at - 6));
    EXPECT_EQ(written, c.written) << log;
  }
}

// The MO test on the built-in MO drive: a fresh MO test disc starts at the
// second band length with use count 1; LBA 0 blank passes the initial read
// with " 0.0, 0.0, 0.0"; a full write erases and blank-verifies 49 x 50
// blocks.
TEST(MoBasicPerformance, FreshDiscRunsEveryStep) {
  DriveTestLab t;
  ASSERT_TRUE(t.lab) << t.error;
  auto form = t.Open<TMOBPTestForm>({1, 4, 0});
  form->DriveSNEdit.SetText("MO1");
  form->MediaSNEdit.SetText("D1");
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->UseCountST.Text(), "1");
  EXPECT_EQ(form->StartStopResultST.Text(),
            "Average  Start Time=  2.500,  Stop Time=  1.800  seconds");
  EXPECT_EQ(form->InitReadST.Text(), "FAILS  ");
  EXPECT_EQ(form->InitReadResultST.Text(), "LBA 0 was Blank");
  EXPECT_EQ(form->WriteST.Text(), "PASSES");
  EXPECT_EQ(form->WtReadST.Text(), "PASSES");
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0}));
  EXPECT_EQ(t.commands.Count(0x2B), 600);       // seeks
  EXPECT_EQ(t.commands.Count(0x2C), 49);        // erases of 50 blocks
  const std::string log = apptest::ReadFile(form->LogFileEdit.Text());
  EXPECT_NE(log.find("\r\nDrive Serial Number = MO1\r\nMedia Serial Number = D1"),
            std::string::npos);
  // 2048-byte blocks: bands of 512 blocks, 25,600 written.
  EXPECT_NE(log.find("\r\nSectors Written =25600, Retries ="), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nSectors Verified =2450, Retries ="), std::string::npos);
  EXPECT_NE(log.find("\r\nSectors Erased   =2450, Retries ="), std::string::npos);
  const std::string summary = t.DataFile("BasicPerf.txt");
  EXPECT_EQ(summary.rfind("Jan  5 09:00:00 2026,MO1,D1,00130AFF,0800,M210,,2.500,1.800,", 0), 0u)
      << summary;
  EXPECT_NE(summary.find(", 0.0, 0.0, 0.0,"), std::string::npos);
}

}  // namespace

namespace {

// An MO disc whose block 0 starts with "TEST": the initial read is skipped,
// the write starts at LBA 0, and the summary line gets no piece for it.
TEST(MoBasicPerformance, TestInBlockZeroSkipsTheInitialReadAndWritesFromZero) {
  DriveTestLab t(R"({"ports": [{"devices": [{"target": 4, "kind": "mo", "serial": "MO00000009",
      "faults": {"rates": {"writeRetry": 0, "readRetry": 0, "verifyRetry": 0, "eraseRetry": 0,
                           "blankRetry": 0, "seekRetry": 0}},
      "disc": {"kind": "MO", "serial": "1", "signatureBlock": 0,
               "blocks": [{"lba": 0, "count": 1, "base": "zero",
                           "head": "VEVTVAAAAAAAAAAAAAAAAAAAAAAAAAAA"}]}}]}]})");
  ASSERT_TRUE(t.lab) << t.error;
  auto form = t.Open<TMOBPTestForm>({0, 4, 0});
  t.RunToEnd(*form, form->StartButton);
  EXPECT_EQ(form->InitReadST.Text(), "SKIPPED");
  EXPECT_EQ(form->InitReadResultST.Text(), "LBA 0 was Blank");
  EXPECT_EQ(form->WtReadST.Text(), "PASSES");
  EXPECT_EQ(form->WriteResultST.Text(), "Write Rate =  0.00");
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0}));
  const std::string log = apptest::ReadFile(form->LogFileEdit.Text());
  EXPECT_NE(log.find("\r\nInitial Read Not Done\r\n\r\nBegin Write Test"), std::string::npos) << log;
  const std::string summary = t.DataFile("BasicPerf.txt");
  // Header (7 fields), start/stop 2, seek 3, write 3, read 3: no initial read piece.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), ','), 17) << summary;
  EXPECT_EQ(summary.rfind("Jan  5 09:00:00 2026,,,00130AFF,0800,M210,,2.500,1.800, 0.00, 0.00,", 0), 0u)
      << summary;
}

}  // namespace

namespace {

// The MO write takes a slice only when its band-length window ends below
// the band spacing. 2048-byte blocks: bands of 512 blocks. A last LBA of
// 76810 gives a spacing of 3 x 512: the first run writes at 0 (LBA 0 was
// blank), the second at 512, and the third, finding 512 used, goes back to
// 512, since 1024 would reach the spacing. 51210 gives 2 x 512: the second
// run has no slice left and writes nothing.
TEST(MoBasicPerformance, SliceReachingTheBandSpacingIsFull) {
  struct Case {
    const char* name;
    uint32_t lastLba;
    int runs;
    uint16_t lastCode;  // of the last run; the others pass
    int lastWrites;     // WRITE AND VERIFY commands of the last run
    double lastStart;   // its start write LBA (0: none)
  };
  const Case cases[] = {
      {"spacing 3 x 512", 76810, 3, 0, 100, 512},
      {"spacing 2 x 512", 51210, 2, 0x800A, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveTestLab t(platform::Format(
        R"({"ports": [{"devices": [{"target": 4, "kind": "mo", "serial": "MO00000009",
        "faults": {"rates": {"writeRetry": 0, "readRetry": 0, "verifyRetry": 0, "eraseRetry": 0,
                             "blankRetry": 0, "seekRetry": 0}},
        "disc": {"kind": "MO", "serial": "1", "signatureBlock": 0, "lastLba": %u}}]}]})",
        c.lastLba));
    ASSERT_TRUE(t.lab) << t.error;
    for (int run = 1; run <= c.runs; ++run) {
      SCOPED_TRACE(run);
      t.commands.Reset();
      auto form = t.Open<TMOBPTestForm>({0, 4, 0});
      t.RunToEnd(*form, form->StartButton);
      if (run < c.runs) {
        EXPECT_EQ(form->WtReadST.Text(), "PASSES");
        continue;
      }
      EXPECT_EQ(t.Codes().back(), c.lastCode);
      EXPECT_EQ(t.commands.Count(0x2E), c.lastWrites);
      EXPECT_EQ(form->WtReadST.Text(), c.lastCode ? "Has Not Executed " : "PASSES");
      double start = 0;
      for (const auto& result : form->Results())
        if (result.key == "startWriteLba") start = result.number;
      EXPECT_EQ(start, c.lastStart);
    }
  }
}

}  // namespace

// The VXO basic performance test end to end on simulated drives: the run
// sequence, the media check and its search, the sub-tests' figures and
// limits, the questions, the log, the summary line and the posted codes.

#include "drivetests/Basicperformancetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "app/AppFixture.h"
#include "app/WorkerScenario.h"
#include "drivetests/DriveTestLab.h"
#include "drivetests/Mobasicperf.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"

namespace {

using drivetest::DriveTestLab;
using drivetests::TBPTestForm;

constexpr device::DeviceAddress kDrive{0, 1, 0};

// One VXO drive on target 1 with a test disc, exact timing and no errors
// unless `faults` says otherwise. Seeks cost 3 + 57 x sqrt(distance / last LBA) ms.
std::string Lab(const std::string& disc, const std::string& faults = "{}",
                const std::string& timing = "{}") {
  return platform::Format(R"({
    "ports": [{"devices": [{"target": 1, "kind": "vxo", "serial": "VX00000042",
      "timing": %s,
      "faults": %s,
      "disc": %s}]}]})",
                          timing.c_str(), faults.c_str(), disc.c_str());
}

constexpr char kNoErrors[] =
    R"({"rates": {"writeRelocation": 0, "slip": 0, "verifyRelocation": 0, "writeRetry": 0,
        "readRetry": 0, "ecc": 0, "seekRetry": 0, "verifyRetry": 0}})";
constexpr char kFreshWo[] = R"({"kind": "WO", "serial": "00000000A1", "signatureBlock": 0})";

struct BpRun {
  explicit BpRun(const std::string& lab) : t(lab) {}
  void Go() {
    ASSERT_TRUE(t.lab) << t.error;
    form = t.Open<TBPTestForm>(kDrive);
    t.RunToEnd(*form, form->StartButton);
  }
  std::string Log() { return apptest::ReadFile(form->LogFileEdit.Text()); }
  std::string Summary() { return t.DataFile("BasicPerf.txt"); }
  DriveTestLab t;
  ui::FormPtrOf<TBPTestForm> form;
};

// A fresh write-once disc: the search stops at a blank LBA 0, the initial
// read is skipped, the blocks are written with use count 0 while the dialog
// shows 1, and every figure is the timing model's.
TEST(BasicPerformance, FreshWriteOnceDiscRunsEveryStepWithTheModelledFigures) {
  BpRun r(Lab(kFreshWo, kNoErrors));
  r.Go();
  TBPTestForm& f = *r.form;
  EXPECT_EQ(f.DriveEdit.Text(), "VX00000042");
  EXPECT_EQ(f.DiscEdit.Text(), "WO 00000000a1");
  EXPECT_EQ(f.UseCountST.Text(), "1");
  EXPECT_EQ(f.StartStopST.Text(), "PASSES ");
  EXPECT_EQ(f.StartStopResultST.Text(), "Average:  Start Time= 3.50,  Stop Time= 2.50 seconds");
  EXPECT_EQ(f.SSLimitST.Text(), "MAX LIMITS:  Start =  5.20,  Stop =  5.20 seconds");
  EXPECT_EQ(f.SeekST.Text(), "PASSES ");
  EXPECT_EQ(f.SeekResultST.Text(), "Seeks=900,  Full=60.00,  Third=36.05,  Rand=33.05 MS");
  EXPECT_EQ(f.InitReadST.Text(), "SKIPPED");
  EXPECT_EQ(f.InitReadResultST.Text(), "LBA 0 was Blank");
  EXPECT_EQ(f.WriteST.Text(), "PASSES");
  EXPECT_EQ(f.WriteResultST.Text(), "Rate:  Write Relo=0.000,  Verify Relo=0.000,  Retry=0.000");
  EXPECT_EQ(f.WtReadST.Text(), "PASSES");
  EXPECT_EQ(f.StatusST.Text(), "Read Test Complete");
  EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{0}));
  EXPECT_TRUE(r.t.Questions().empty());

  EXPECT_EQ(r.Summary(),
            "Jan  5 09:00:00 2026,VX00000042,00000000a1,001BFFFF,2000,UC03,,3.500,2.500,"
            "900, 0.00,60.00,36.05,33.05, 0.0, 0.0, 0.0,0.000,0.000,0.000,0.000,0.000,0.000\r\n");
  // 12 unloads and loads, 900 seeks, 50 bands of 16 transfers each way.
  EXPECT_EQ(r.t.commands.Count(0x1B), 24);
  EXPECT_EQ(r.t.commands.Count(0x2B), 900);
  EXPECT_EQ(r.t.commands.Count(0x2E), 800);
  EXPECT_EQ(r.t.commands.Count(0x28), 1 + 1 + 1 + 800);  // signature twice, the search once

  // The written blocks: header with use count 0 and the pattern behind it.
  const std::string log = r.Log();
  EXPECT_NE(log.find("\r\n***  Basic Performance Test  ***\r\nDrive = VX00000042,  Disc = WO  "
                     "00000000a1, Prg = UC03\r\nFW Rev = UC03, Max LBA = 1835007, Sector Size = "
                     "8192\r\n\r\nBegin Start/Stop Test\r\nAverage:  Start Time= 3.50,  Stop "
                     "Time= 2.50 seconds\r\nMAX LIMITS:  Start =  5.20,  Stop =  5.20 seconds\r\n"
                     "Start/Stop Test Passes\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nInitial Read Not Done\r\n\r\nBegin Write Test from LBA 0x000000"),
            std::string::npos);
  EXPECT_NE(log.find("\r\nSeeks=900, Retries=  0, Rate= 0.00,  Max Limit=90.00"),
            std::string::npos);
  EXPECT_EQ(log.find("FAILS"), std::string::npos);
}

// The second run on the same disc starts at the next slice with use count 1
// and reads the first run's data back; each run appends its own line.
TEST(BasicPerformance, SecondRunUsesTheNextSliceAndReadsTheFirst) {
  BpRun r(Lab(kFreshWo, kNoErrors));
  r.Go();
  r.form.reset();
  r.t.commands.Reset();
  r.Go();
  TBPTestForm& f = *r.form;
  EXPECT_EQ(f.UseCountST.Text(), "1");
  EXPECT_EQ(f.InitReadST.Text(), "PASSES");
  EXPECT_EQ(f.InitReadResultST.Text(), "Rate: ECC=0.000, Retry=0.000, Byte=0.000");
  EXPECT_NE(r.Log().find("\r\nBegin Write Test from LBA 0x000500"), std::string::npos);
  const std::string summary = r.Summary();
  ASSERT_EQ(summary.find("\r\n", summary.find("\r\n") + 2) + 2, summary.size()) << summary;
  EXPECT_NE(summary.find(",UC03,,3.500,2.500,900, 0.00,60.00,36.05,33.05,0.000,0.000,0.000,"),
            std::string::npos);
  EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{0, 0}));
}

// The media check: where the signature is, how full the disc is, and
// whether it may be written. A slice is full when its 1280-block read-back
// window would reach at or past the band spacing: the search refuses it
// before anything is written, as the read of the written data would refuse
// it afterwards. Band spacings of 36,699 (the built-in disc), 3 x 1280 (the
// third slice reaches the spacing exactly) and 2000 (one slice only).
TEST(BasicPerformance, MediaCheckCases) {
  struct Case {
    const char* name;
    const char* disc;
    uint16_t code;          // the code reported
    const char* status;     // StatusST at the end
    const char* useCount;   // UseCountST ("   " when the check failed)
    const char* logText;    // in the log
    const char* header;     // the summary line's last LBA, block length and revision
    int writes;             // WRITE AND VERIFY commands
  };
  constexpr char kBuiltIn[] = ",001BFFFF,2000,UC03";
  const Case cases[] = {
      {"signature in the fourth block from the end",
       R"({"kind": "WO", "serial": "1", "signatureBlock": 3})", 0, "Read Test Complete", "1",
       "Begin Write Test from LBA 0x000000", kBuiltIn, 800},
      {"no signature", R"({"kind": "WO", "serial": "1"})", 0x8008, "Verify: Not Test Media", "   ",
       "\r\nNon Test Media Detected\r\n", kBuiltIn, 0},
      // 28 runs written: the 29th slice would overlap band 1's area.
      {"write-once disc full", R"({"kind": "WO", "serial": "1", "signatureBlock": 0, "testRuns": 28})",
       0x800A, "Media Full ERROR", "   ", "\r\nPerfomance Test FAILS \r\n", kBuiltIn, 0},
      {"rewritable disc full starts again at the second slice",
       R"({"kind": "RW", "serial": "1", "signatureBlock": 0, "testRuns": 29, "testSerial": "VX00000042"})",
       0, "Read Test Complete", "29", "Begin Write Test from LBA 0x000500", kBuiltIn, 800},
      {"write-protected disc",
       R"({"kind": "RW", "serial": "1", "signatureBlock": 0, "writeProtected": true})", 0x801E,
       "Disk is Protected", "   ", "\r\nPerfomance Test FAILS \r\n", kBuiltIn, 0},
      {"write-once, two of three slices used",
       R"({"kind": "WO", "serial": "1", "signatureBlock": 0, "lastLba": 192010, "testRuns": 2})",
       0x800A, "Media Full ERROR", "   ", "\r\nPerfomance Test FAILS \r\n", ",0002EE0A,2000,UC03", 0},
      {"rewritable, two of three slices used: the second slice again",
       R"({"kind": "RW", "serial": "1", "signatureBlock": 0, "lastLba": 192010, "testRuns": 2,
           "testSerial": "VX00000042"})",
       0, "Read Test Complete", "2", "Begin Write Test from LBA 0x000500", ",0002EE0A,2000,UC03",
       800},
      {"rewritable with one slice, used",
       R"({"kind": "RW", "serial": "1", "signatureBlock": 0, "lastLba": 100010, "testRuns": 1,
           "testSerial": "VX00000042"})",
       0x800A, "Media Full ERROR", "   ", "\r\nPerfomance Test FAILS \r\n", ",000186AA,2000,UC03", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BpRun r(Lab(c.disc, kNoErrors));
    r.Go();
    EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{c.code}));
    EXPECT_EQ(r.form->StatusST.Text(), c.status);
    EXPECT_EQ(r.form->UseCountST.Text(), c.useCount);
    EXPECT_NE(r.Log().find(c.logText), std::string::npos) << r.Log();
    EXPECT_EQ(r.t.commands.Count(0x2E), c.writes);
    // The header exists once the capacity is known: a line in every case,
    // without a sub-test's figures when the check failed.
    const std::string summary = r.Summary();
    EXPECT_NE(summary.find(std::string(c.header) + (c.code ? ",\r\n" : ",,3.500,")),
              std::string::npos)
        << summary;
  }
}

// A run whose log or summary line cannot be written: checked before the
// first command of the run, so no slice of a write-once disc is spent; a
// summary file that stops taking lines during the run fails the run at its
// end. Each names the file and the reason, and no summary line is claimed.
TEST(BasicPerformance, FileThatCannotBeWrittenFailsTheRun) {
  enum class Spoil { SummaryBefore, LogBefore, SummaryDuringWrite };
  struct Case {
    const char* name;
    Spoil spoil;
    int writes;  // WRITE AND VERIFY commands
  };
  const Case cases[] = {
      {"summary file a folder", Spoil::SummaryBefore, 0},
      {"log file a folder", Spoil::LogBefore, 0},
      {"summary file a folder from the write on", Spoil::SummaryDuringWrite, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BpRun r(Lab(kFreshWo, kNoErrors));
    ASSERT_TRUE(r.t.lab) << r.t.error;
    r.form = r.t.Open<TBPTestForm>(kDrive);
    TBPTestForm& f = *r.form;
    const std::string data = r.t.State().FolderPath(app::Folder::Data);
    std::string spoilt = data + "/BasicPerf.txt";
    if (c.spoil == Spoil::LogBefore) {
      spoilt = data + "/logs";
      f.LogFileEdit.SetText(spoilt);
    }
    if (c.spoil != Spoil::SummaryDuringWrite) std::filesystem::create_directory(spoilt);
    r.t.commands.Reset();
    f.StartButton.Click();
    if (c.spoil == Spoil::SummaryDuringWrite) {
      r.t.f.application.RunUntil([&] { return f.StatusST.Text() == "Writing band 1 of 50"; });
      std::filesystem::create_directory(spoilt);
    }
    r.t.f.application.RunUntil([&] {
      return !f.Running() && r.t.State().PendingReports() == 0 &&
             !r.t.f.application.HasPosted();
    });
    EXPECT_EQ(f.StatusST.Text(), platform::FileFailureText(spoilt, EISDIR));
    EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{0x8000}));
    EXPECT_EQ(r.t.commands.Count(0x2E), c.writes);
    if (c.writes == 0) {
      EXPECT_TRUE(r.t.commands.Counts().empty());
    }
    std::map<std::string, std::string> results;
    for (const auto& result : f.Results()) results[result.key] = result.text;
    EXPECT_EQ(results.count("summaryLine"), 0u);
    EXPECT_EQ(results["verdict"], "FAILS");
  }
}

// A port that moves less than one block at a time gives a transfer buffer
// smaller than a block: the VXO and the MO test report the buffer failure
// before reading anything.
TEST(BasicPerformance, BufferSmallerThanABlockIsABufferFailure) {
  const char* const devices[] = {
      R"({"target": 1, "kind": "vxo", "serial": "VX00000042",
          "disc": {"kind": "WO", "serial": "1", "signatureBlock": 0}})",
      R"({"target": 1, "kind": "mo", "serial": "MO00000009",
          "disc": {"kind": "MO", "serial": "1", "signatureBlock": 0}})",
  };
  for (const char* device : devices) {
    SCOPED_TRACE(device);
    // 8192-byte VXO blocks, 2048-byte MO blocks.
    DriveTestLab t(
        platform::Format(R"({"ports": [{"maxTransfer": 1024, "devices": [%s]}]})", device));
    ASSERT_TRUE(t.lab) << t.error;
    if (std::string(device).find("vxo") != std::string::npos) {
      auto form = t.Open<TBPTestForm>(kDrive);
      t.RunToEnd(*form, form->StartButton);
      EXPECT_EQ(form->StatusST.Text(), "Verify: Allocate ERROR");
    } else {
      auto form = t.Open<drivetests::TMOBPTestForm>(kDrive);
      t.RunToEnd(*form, form->StartButton);
    }
    EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{0x8003}));
    EXPECT_EQ(t.commands.Count(0x28), 0);
  }
}

// An average stop time of 5.21 s fails the start/stop sub-test; the operator
// goes on and the rest of the run still runs.
TEST(BasicPerformance, SlowStopFailsTheLimitAndTheRunGoesOnAfterYes) {
  BpRun r(Lab(kFreshWo, kNoErrors, R"({"unloadMs": 5210})"));
  r.Go();
  EXPECT_EQ(r.form->StartStopST.Text(), "FAILS  ");
  EXPECT_EQ(r.form->StartStopResultST.Text(),
            "Average:  Start Time= 3.50,  Stop Time= 5.21 seconds");
  ASSERT_EQ(r.t.Questions().size(), 1u);
  EXPECT_EQ(r.t.Questions()[0].kind, "continue-after-error");
  EXPECT_EQ(r.t.Questions()[0].text, " Continue on Error ? ");
  EXPECT_EQ(r.t.Questions()[0].caption, " Do you want to Continue the Test ? ");
  EXPECT_EQ(r.form->WtReadST.Text(), "PASSES");
  // Posted when it happened; the end only logs an event header.
  EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{0x8012}));
  EXPECT_NE(r.Log().find("\r\nStart/Stop Test Fails\r\n"), std::string::npos);
  EXPECT_NE(r.Log().find("\r\nPerfomance Test FAILS \r\n"), std::string::npos);
  EXPECT_NE(r.Summary().find(",3.500,5.210,900,"), std::string::npos);
}

// No to the continue question ends the run there; the line keeps what was
// gathered.
TEST(BasicPerformance, NoToTheContinueQuestionStopsTheRun) {
  BpRun r(Lab(kFreshWo, kNoErrors, R"({"unloadMs": 5210})"));
  r.t.Answer("continue-after-error", {false});
  r.Go();
  EXPECT_EQ(r.form->SeekST.Text(), "Has Not Executed ");
  EXPECT_EQ(r.t.commands.Count(0x2B), 0);
  EXPECT_EQ(r.Summary(),
            "Jan  5 09:00:00 2026,VX00000042,00000000a1,001BFFFF,2000,UC03,,3.500,5.210\r\n");
}

// Every seek retried: the rate is 100 per cent of the seeks and fails.
TEST(BasicPerformance, SeekRetryRateAboveTheLimitFails) {
  BpRun r(Lab(kFreshWo,
            R"({"rates": {"writeRelocation": 0, "verifyRelocation": 0, "writeRetry": 0,
                "readRetry": 0, "ecc": 0, "seekRetry": 1}})"));
  r.Go();
  EXPECT_EQ(r.form->SeekST.Text(), "FAILS  ");
  EXPECT_NE(r.Log().find("\r\nSeeks=900, Retries=900, Rate=100.00,  Max Limit=90.00"),
            std::string::npos);
  EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{0x8012}));
}

// Abort during start/stop ends only that sub-test: "ABORTED", the continue
// question, and Yes goes on with the seek sub-test.
TEST(BasicPerformance, AbortDuringStartStopEndsOnlyThatSubTest) {
  BpRun r(Lab(kFreshWo, kNoErrors));
  ASSERT_TRUE(r.t.lab) << r.t.error;
  r.form = r.t.Open<TBPTestForm>(kDrive);
  TBPTestForm& f = *r.form;
  f.StartButton.Click();
  r.t.f.application.RunUntil([&] { return f.ActiveTestST.Text() == "Start/Stop 3 of 12"; });
  f.AbortButton.Click();
  r.t.f.application.RunUntil([&] {
    return !f.Running() && r.t.f.state->PendingReports() == 0 && !r.t.f.application.HasPosted();
  });
  EXPECT_EQ(f.StartStopST.Text(), "ABORTED");
  EXPECT_EQ(f.SeekST.Text(), "PASSES ");
  EXPECT_EQ(r.t.Questions().size(), 1u);
  EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{0x8001}));
  EXPECT_NE(r.Log().find("\r\nStart/Stop Test Aborted\r\n"), std::string::npos);
  // Three stops and two or three starts were timed; no abort is left over.
  EXPECT_EQ(f.WtReadST.Text(), "PASSES");
}

// The third recovered error of a write sub-test is a write error; the first
// two only log their lines.
TEST(BasicPerformance, TheThirdRecoveredErrorIsAWriteError) {
  // The first three transfers of band 0 (LBA 0..239) answer RECOVERED ERROR.
  BpRun r(Lab(kFreshWo,
            R"({"rates": {"writeRelocation": 0, "verifyRelocation": 0, "writeRetry": 0,
                "readRetry": 0, "ecc": 0, "seekRetry": 0},
                "recovered": [{"first": 0, "last": 239, "times": -1}]})"));
  r.t.Answer("continue-after-error", {false});
  r.Go();
  const std::string log = r.Log();
  EXPECT_NE(log.find("\r\nRecovered Error Band=0, LBA=0x000000, Extent=80"), std::string::npos);
  EXPECT_NE(log.find("\r\nRecovered Error Band=0, LBA=0x000050, Extent=80"), std::string::npos);
  EXPECT_EQ(log.find("LBA=0x0000a0, Extent=80\r"), std::string::npos);
  EXPECT_NE(log.find("\r\nWrite Error LBA 0x0000a0\r\nBand=0, Start=0x0000a0, Extent=80,"),
            std::string::npos)
      << log;
  EXPECT_EQ(r.form->WriteST.Text(), "FAILS  ");
  EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{263}));
  // The write sub-test's piece was appended; the read never ran.
  EXPECT_EQ(r.form->WtReadST.Text(), "Has Not Executed ");
}

// A write error whose sense information is 0 (below the current LBA) names
// the current LBA and counts nothing written for that transfer.
TEST(BasicPerformance, WriteErrorWithoutInformationNamesTheCurrentLba) {
  BpRun r(Lab(kFreshWo,
            R"({"rates": {"writeRelocation": 0, "verifyRelocation": 0, "writeRetry": 0,
                "readRetry": 0, "ecc": 0, "seekRetry": 0},
                "commands": [{"opcode": 46, "occurrence": 3, "times": 1, "reply": "check",
                              "key": 3, "asc": 12, "ascq": 0, "information": 0}]})"));
  r.t.Answer("continue-after-error", {true});
  r.Go();
  EXPECT_NE(r.Log().find("\r\nWrite Error LBA 0x0000a0\r\nBand=0, Start=0x0000a0, Extent=80,"),
            std::string::npos);
  EXPECT_EQ(r.form->WriteST.Text(), "FAILS  ");
  // Yes after the write failure: the read of the written data runs and meets
  // the blank block where the writing stopped.
  EXPECT_EQ(r.form->WtReadST.Text(), "FAILS  ");
  EXPECT_NE(r.Log().find("\r\nRead Error LBA 0x0000a0\r\nBand=0, Start=0x0000a0, Extent=80,"),
            std::string::npos);
}

// The first READ of the written data ends good with 40 of its 80 blocks:
// those 40 are checked (block 5 differs in its last word and asks), block 40
// is a read error, and the posted code is the transport's under-run.
TEST(BasicPerformance, ShortReadChecksWhatArrivedAndFailsAtTheFirstBlockMissing) {
  BpRun r(Lab(kFreshWo,
            R"({"rates": {"writeRelocation": 0, "slip": 0, "verifyRelocation": 0, "writeRetry": 0,
                "readRetry": 0, "ecc": 0, "seekRetry": 0, "verifyRetry": 0},
                "commands": [{"opcode": 40, "occurrence": 4, "reply": "short", "bytes": 327680}],
                "corrupt": [{"first": 5, "offset": 8188}]})"));
  r.t.Answer("continue-after-error", {false});
  r.Go();
  std::vector<std::string> asked;
  for (const drivetest::Question& q : r.t.Questions())
    if (q.kind == "compare-error") asked.push_back(q.text.substr(0, 38));
  EXPECT_EQ(asked, (std::vector<std::string>{"Data Compare Error  LBA=5,  Byte=8188,"}));
  EXPECT_NE(r.Log().find("\r\nRead Error LBA 0x000028\r\nBand=0, Start=0x000000, Extent=80,"),
            std::string::npos)
      << r.Log();
  EXPECT_EQ(r.form->WtReadST.Text(), "FAILS  ");
  EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{18}));
}

// A test disc with one run written, one of its blocks differing from the
// pattern at its last word and one without a header: two compare questions.
TEST(BasicPerformance, CompareErrorsAskAndNoStops) {
  // Block 5 of slice 0 holds the pattern with its last word changed; block 7
  // is all zero.
  const std::string disc = R"({"kind": "WO", "serial": "1", "signatureBlock": 0, "testRuns": 1,
      "testSerial": "VX00000042",
      "blocks": [{"lba": 5, "count": 1, "base": "pattern", "head": "VEVTVAAABQAAAAAAAABWWDAwMDAwMDQy",
                  "diff": "H/wABAECAwQ="},
                 {"lba": 7, "count": 1, "base": "zero"}]})";
  for (bool goOn : {true, false}) {
    SCOPED_TRACE(goOn ? "Yes" : "No");
    BpRun r(Lab(disc, kNoErrors));
    r.t.Answer("compare-error", {goOn});
    r.t.Answer("continue-after-error", {false});
    r.Go();
    std::vector<drivetest::Question> asked;
    for (const drivetest::Question& q : r.t.Questions())
      if (q.kind == "compare-error") asked.push_back(q);
    ASSERT_EQ(asked.size(), goOn ? 2u : 1u);
    EXPECT_EQ(asked[0].caption, " Want to Continue ?");
    EXPECT_EQ(asked[0].text.substr(0, 38), "Data Compare Error  LBA=5,  Byte=8188,");
    if (goOn) {
      EXPECT_EQ(asked[1].text,
                "Test Media ID Error  LBA=7,  Byte=0,  Exp=0x54455354,  Rec=0x00000000");
      EXPECT_EQ(r.form->InitReadST.Text(), "PASSES");
    } else {
      EXPECT_EQ(r.form->InitReadST.Text(), "FAILS  ");
      EXPECT_EQ(r.t.Codes(), (std::vector<uint16_t>{0x800B}));
      EXPECT_EQ(r.form->WriteST.Text(), "Has Not Executed ");
    }
  }
}

}  // namespace

namespace {

// Two unattended runs chained by a worker, as the OPC check and the library
// tests ask for them: each run starts by itself, posts nothing when it
// passes, closes its dialog, and the chain sees postedStatus 0 both times.
TEST(BasicPerformance, ChainedAutoRunsPostNothingAndCloseThemselves) {
  BpRun r(Lab(R"({"kind": "RW", "serial": "1", "signatureBlock": 0})", kNoErrors));
  ASSERT_TRUE(r.t.lab) << r.t.error;
  r.t.State().SetSelectedDevice(kDrive);
  std::vector<uint16_t> seen;
  auto chain = ui::MakeForm<apptest::TDemoRunForm>(r.t.State(), apptest::ChainBody(2, &seen));
  r.t.f.application.ShowModeless(*chain);
  chain->StartButton.Click();
  r.t.f.application.RunUntil([&] { return !chain->Running(); });
  EXPECT_EQ(seen, (std::vector<uint16_t>{0, 0}));
  EXPECT_TRUE(r.t.Codes().empty());
  EXPECT_TRUE(r.t.f.application.ShownForms().size() == 1);  // the chain's own dialog
  const std::string summary = r.Summary();
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 2) << summary;
  // The second run starts at the next slice and reads the first back.
  EXPECT_NE(summary.find("\r\nJan  5 09:0"), std::string::npos);
  EXPECT_EQ(r.t.commands.Count(0x2E), 1600);
}

}  // namespace

namespace {

// Once a block holding the raw pattern (no header) has been read, a later
// block without a header is compared from byte 24: "Data Compare Error" at
// byte 24 in place of "Test Media ID Error".
TEST(BasicPerformance, RawPatternBlockMakesLaterBlocksCompareFromByte24) {
  const std::string disc = R"({"kind": "WO", "serial": "1", "signatureBlock": 0, "testRuns": 1,
      "testSerial": "VX00000042",
      "blocks": [{"lba": 3, "count": 1, "base": "pattern", "head": "Zp1vYoG1L9WlYFnDcuh5edrNubNHJMEx"},
                 {"lba": 7, "count": 1, "base": "zero"}]})";
  BpRun r(Lab(disc, kNoErrors));
  r.Go();
  std::vector<std::string> texts;
  for (const drivetest::Question& q : r.t.Questions())
    if (q.kind == "compare-error") texts.push_back(q.text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Data Compare Error  LBA=7,  Byte=24,  Exp=0x6c059409,  Rec=0x00000000");
}

// "Map each bands Retries": the write logs the counters of bands 0 to 48 at
// each band boundary (band 49 ends the loop without one); the read logs
// them too, from band 1's start on the next line.
TEST(BasicPerformance, MapBandsLogsEveryBandBoundary) {
  BpRun r(Lab(kFreshWo, kNoErrors));
  ASSERT_TRUE(r.t.lab) << r.t.error;
  r.form = r.t.Open<TBPTestForm>(kDrive);
  r.form->MapBandsCB.SetChecked(true);
  r.t.RunToEnd(*r.form, r.form->StartButton);
  const std::string log = r.Log();
  size_t writes = 0, reads = 0;
  for (size_t at = 0; (at = log.find(", Wrt Relos=   0, Ver Relos=   0, Retried=   0\r\n", at)) !=
                      std::string::npos;
       ++at)
    ++writes;
  for (size_t at = 0; (at = log.find(", ECCs=   0, Retried=   0, Bytes=    0\r\n", at)) !=
                      std::string::npos;
       ++at)
    ++reads;
  EXPECT_EQ(writes, 49u);
  EXPECT_EQ(reads, 49u);
  EXPECT_NE(log.find("Begin Write Test from LBA 0x000000LBA=0, Wrt Relos="), std::string::npos);
  EXPECT_NE(log.find("\r\nLBA=36699, Wrt Relos="), std::string::npos);
  EXPECT_NE(log.find("\r\nLBA=0x008f5b, ECCs="), std::string::npos);  // band 1 at 36699
  EXPECT_NE(log.find("\r\nUncorrected Write Relo Rate =  0.00"), std::string::npos);
}

}  // namespace

namespace {

// The seek retry limit is "greater than": 810 retries over 900 seeks is a
// rate of exactly 90.00 and passes, 811 fail. Every seek to LBA 0, one and
// two thirds and the last LBA is retried (599 of them), and the random seeks
// up to the 211th or the 212th smallest of the run's random LBAs.
TEST(BasicPerformance, SeekRetryRateOfExactly90Passes) {
  struct Case {
    uint32_t randomBandEnd;
    const char* line;
    const char* verdict;
  };
  const Case cases[] = {
      {1165567, "\r\nSeeks=900, Retries=810, Rate=90.00,  Max Limit=90.00", "PASSES "},
      {1172516, "\r\nSeeks=900, Retries=811, Rate=90.11,  Max Limit=90.00", "FAILS  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + 2);
    const std::string faults = platform::Format(
        R"({"rates": {"writeRelocation": 0, "slip": 0, "verifyRelocation": 0, "writeRetry": 0,
            "readRetry": 0, "ecc": 0, "seekRetry": 0, "verifyRetry": 0},
            "bands": [{"first": 0, "last": %u, "seekRetry": 1},
                      {"first": 1223338, "last": 1223338, "seekRetry": 1},
                      {"first": 1835007, "last": 1835007, "seekRetry": 1}]})",
        c.randomBandEnd);
    BpRun r(Lab(kFreshWo, faults));
    r.Go();
    EXPECT_NE(r.Log().find(c.line), std::string::npos) << r.Log();
    EXPECT_EQ(r.form->SeekST.Text(), c.verdict);
  }
}

// The worst band is left out of the write relocation rate: relocations in
// two bands of n each count n over 0.98 x 64,000 sectors. 175 is 0.279 and
// passes, 176 is 0.281 and fails (with 64,000 sectors the rate moves in steps
// of 1/627.2 per cent, so 0.28 itself cannot occur). All of them in one band
// count nothing.
TEST(BasicPerformance, WriteRelocationRateAroundItsLimit) {
  struct Case {
    uint32_t perBand;
    int bands;
    const char* rates;
    const char* verdict;
  };
  const Case cases[] = {
      {175, 2, "Rate:  Write Relo=0.279,  Verify Relo=0.000,  Retry=0.000", "PASSES"},
      {176, 2, "Rate:  Write Relo=0.281,  Verify Relo=0.000,  Retry=0.000", "FAILS  "},
      {300, 1, "Rate:  Write Relo=0.000,  Verify Relo=0.000,  Retry=0.000", "PASSES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rates);
    std::string bands = platform::Format(R"({"first": 0, "last": %u, "writeRelocation": 1})",
                                         c.perBand - 1);
    if (c.bands == 2)
      bands += platform::Format(R"(, {"first": 36699, "last": %u, "writeRelocation": 1})",
                                36699 + c.perBand - 1);
    const std::string faults = platform::Format(
        R"({"rates": {"writeRelocation": 0, "slip": 0, "verifyRelocation": 0, "writeRetry": 0,
            "readRetry": 0, "ecc": 0, "seekRetry": 0, "verifyRetry": 0}, "bands": [%s]})",
        bands.c_str());
    BpRun r(Lab(kFreshWo, faults));
    r.t.Answer("continue-after-error", {true});
    r.Go();
    EXPECT_EQ(r.form->WriteResultST.Text(), c.rates);
    EXPECT_EQ(r.form->WriteST.Text(), c.verdict);
  }
}

}  // namespace

namespace {

// A drive whose serial number holds "/../": the default log file name keeps
// it as text, so the run's log stays in the data folder.
TEST(BasicPerformance, SerialNumberCannotNameAnotherFolder) {
  apptest::AppFixture f;
  std::shared_ptr<sim::ScriptedDevice> drive = f.AddScriptedPort();
  // Every command ends GOOD; INQUIRY gets the unit serial number page.
  const std::string serial = "A/../../EVIL";
  sim::ScriptedReply reply;
  reply.data = {0x07, 0x80, 0x00, static_cast<uint8_t>(serial.size())};
  reply.data.insert(reply.data.end(), serial.begin(), serial.end());
  drive->SetDefault(reply);
  app::AppState& s = f.Start();
  drivetests::RegisterDriveTestDialogs(s);
  s.SetSelectedDevice({0, 1, 0});
  auto form = ui::MakeForm<TBPTestForm>(s);
  f.application.ShowModeless(*form);
  const std::filesystem::path log = form->LogFileEdit.Text();
  EXPECT_EQ(log.filename(), "BP_A_.._.._EVIL.Log");
  EXPECT_EQ(log.parent_path(), s.FolderPath(app::Folder::Data));
}

}  // namespace

// The defect list report, the H-series log dump and the Hv-series status
// report run from their dialogs on a simulated lab whose pages are staged:
// the report files against golden copies (time lines set aside), the dump
// files, the failures that stop a report, and a second run.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/AppFixture.h"
#include "app/StatusMessages.h"
#include "decoders/Golden.h"
#include "reports/Dumphlib.h"
#include "reports/Dumphv.h"
#include "reports/Rddefectlist.h"
#include "reports/Reports.h"
#include "sim/Lab.h"

namespace reports {
namespace {

using apptest::ReadFile;
using nlohmann::json;

// The first two fields follow where LabText places each device: the VXO drive is target 1 on the
// first port, the H-series library is target 6 on the first port, and the Hv-series library is
// target 6 on the second port.
constexpr device::DeviceAddress kDrive{0, 1, 0};
constexpr device::DeviceAddress kHLibrary{0, 6, 0};
constexpr device::DeviceAddress kHvLibrary{1, 6, 0};

// These are the staged H-series logs, and hlib_report.txt fixes how they render. Power-on time is
// 1234 h 5 min 6 s, which is 4,442,706 seconds. Only the first error statistic and the first error
// log entry fill every field; the other entries give just a few fields each.
const json kHLogs = {
    {"clock", "2026-12-14 08:30:15"},
    {"powerOnSeconds", 1234 * 3600 + 5 * 60 + 6},
    {"counters", {{"cycles", 70000}, {"liftMoves", 5}, {"magazineReleases", 3}}},
    {"driveLoads", {1, 2}},
    {"errorStatistics",
     {{{"code", 0x21}, {"count", 300}, {"recoverable", 299}, {"unrecoverable", 1}, {"hours", 1200}},
      {{"code", 0x40}, {"count", 2}},
      {{"code", 0x41}, {"count", 1}}}},
    {"errorLog",
     {{{"code", 0x33}, {"command", 0xA5}, {"source", 1}, {"destination", 0x320}, {"picker", 1},
       {"invert", 1}, {"recurrences", 4}, {"hours", 1100}, {"component", 9}, {"subcode", 2},
       {"liftState", 3}, {"liftOffset", 70000}, {"year", 26}, {"month", 11}, {"day", 2},
       {"cycles", 65000}},
      {{"code", 0x34}, {"component", 7}, {"liftState", 2}, {"command", 0xC3}},
      {{"code", 0x35}, {"liftState", 9}, {"command", 0x99}}}},
    {"events",
     {{{"marker", 0xF0}, {"parameters", {0xA5, 0, 1, 0, 2}}},
      {{"marker", 0xF3}, {"parameters", {0x44, 0x00}}},
      {{"marker", 0xFF}, {"parameters", {1}}}}}};

// These are the staged Hv-series logs. Power-on time is 10 h 1 min 1 s, which is 36,061 seconds.
// The first trace word 0x00400ABC is the value that the short-page test later finds in its report.
const json kHvLogs = {
    {"powerOnSeconds", 10 * 3600 + 61},
    {"counters", {{"swaps", 7}, {"overTemperature", 1}, {"fanPower", 2}, {"flipRecoveries", 9}}},
    {"driveLoads", {4, 5, 6, 7}},
    {"errorStatistics", {{{"code", 0x12}, {"count", 3}, {"recoverable", 3}, {"hours", 9}}}},
    {"traceEvents",
     {{{"time", 36000000}, {"w1", 0x00400ABC}, {"w2", 1}, {"w3", 2}},
      {{"time", 12345}, {"w1", 0x00080000}, {"w2", 0x00052400}, {"w3", 16}}}},
    {"tasks",
     {{{"time", 5}, {"task", 0x11}, {"state", 2}, {"flags", 0x1234}},
      {{"time", 36000000}, {"task", 0x8000}, {"flagTask", 0xC000}, {"flags", 0xFFFF}}}},
    {"errorLog",
     {{{"code", 0x0102}, {"severity", 3}, {"file", 7}, {"line", 300}, {"instance", 1},
       {"firmware", 310}, {"timestamp", 99999}, {"text", "Picker jam"}}}}};

// H-series library on 0:6, Hv-series on 1:6, a VXO drive with a disc and
// its defects on 0:1. `hv` is merged into the Hv-series library.
std::string LabText(const json& hv = json::object()) {
  // Each defect is a tuple of six numbers. The drive's serial, not this disc serial, names the
  // defect list files.
  json disc = {{"kind", "WO"},
               {"serial", "0000000b01"},
               {"primaryDefects", {{0x1000, 0x800, 0, 3, 1, 0}, {0x2000, 0x1800, 0, 3, 1, 0}}},
               {"grownDefects", {{0x3456, 0x2C56, 0x7F0001, 5, 0, 42}}}};
  // The serial HL00000006 gives the dump file name HL_HL00000006.log.
  json hLib = {{"target", 6}, {"kind", "h-library"}, {"serial", "HL00000006"}, {"slots", 12},
               {"drives", {{{"port", 0}, {"target", 1}}}}, {"logs", kHLogs}};
  // The serial HV00000016 names the Hv report (Hv_), its LP35_/LP36_ page files and, from its
  // fourth character on, RDD0_0000016.log.
  json hvLib = {{"target", 6}, {"kind", "hv-library"}, {"serial", "HV00000016"}, {"slots", 24},
                {"pickers", 2}, {"drives", json::array()}, {"logs", kHvLogs}};
  // json::update replaces top-level keys whole, so an override of "logs" drops all of kHvLogs
  // rather than merging into it.
  hvLib.update(hv);
  // There are two ports: the first holds the drive and the H-series library, the second holds only
  // the Hv-series library.
  json lab = {{"ports",
               {{{"devices",
                  {{{"target", 1}, {"kind", "vxo"}, {"serial", "VX00000021"}, {"disc", disc}},
                   hLib}}},
                {{"devices", {hvLib}}}}}};
  return lab.dump();
}

// The report with its time lines (the run's clock and time zone) set aside.
std::string Untimed(const std::string& text) {
  // The pattern matches both kinds of time line up to the carriage return, and $1 keeps the label.
  // So "Log created on X\r\n" becomes "Log created on <time>\r\n", and lines without those labels
  // pass through untouched.
  static const std::regex times("(Log created on|Event occurred on) [^\r]*\r\n");
  return std::regex_replace(text, times, "$1 <time>\r\n");
}

class LibraryReports : public ::testing::Test {
 protected:
  // The ASSERT returns early when the lab text is rejected, with the lab's error as the message.
  // Registering the report dialogs lets CreateDialog find them by class name.
  void Open(const std::string& labText) {
    sim::LabOptions options;
    options.labText = labText;
    sim::LabOpening opened = sim::Lab::Open(f.clock, options);
    ASSERT_TRUE(opened.lab) << opened.error;
    lab = std::move(opened.lab);
    f.Start(apptest::kNoAspi, &lab->Host());
    RegisterReportDialogs(*f.state);
  }
  void SetUp() override { Open(LabText()); }
  ~LibraryReports() override { form.reset(); }

  // The returned reference lives in `form`, so it stays valid only until the next Run or the end
  // of the test.
  template <class Form>
  Form& Run(const char* className, device::DeviceAddress at, const std::string& logFile = {}) {
    // The previous dialog is released first, so references from an earlier Run must not be used
    // after this.
    form.reset();
    f.state->SetSelectedDevice(at);
    form = f.state->CreateDialog(className);
    f.application.ShowModeless(*form);
    auto& dialog = static_cast<Form&>(*form);
    // An empty name leaves the dialog's default report path in place.
    if (!logFile.empty()) dialog.Find("LogFileEdit")->SetText(logFile);
    dialog.StartButton.Click();
    // Waiting also for posted messages to drain lets status text and reported codes settle before
    // the test reads them.
    EXPECT_TRUE(f.application.RunUntil([&] { return !dialog.Running() && !f.application.HasPosted(); }));
    return dialog;
  }
  std::string LibLogs(const std::string& name) {
    return f.state->FolderPath(app::Folder::LibLogs) + "/" + name;
  }
  // 0xFFFF stands for "nothing reported", so an expected 0 proves that a success was actually
  // reported.
  uint16_t LastReported() {
    const auto reports = f.state->Reports();
    return reports.empty() ? 0xFFFF : reports.back().code;
  }

  apptest::AppFixture f;
  std::shared_ptr<sim::Lab> lab;
  ui::FormPtr form;
};

TEST_F(LibraryReports, HSeriesDumpOfTheStagedLibrary) {
  auto& dialog = Run<TDumpHlibForm>("TDumpHlibForm", kHLibrary);
  // The name is HL_ followed by the library serial, in the library logs folder.
  const std::string path = LibLogs("HL_HL00000006.log");
  EXPECT_EQ(dialog.ReportPath(), path);
  EXPECT_EQ(dialog.StatusST.Text(), "Log Dump Completed Successfully");
  EXPECT_EQ(LastReported(), 0);
  const std::string text = ReadFile(path);
  golden::Expect("hlib_report.txt", Untimed(text), VXO_TEST_DATA_DIR);
  // The view shows the report written.
  EXPECT_EQ(dialog.ReportMemo.Text(), text);
  // Appended, not replaced: a second run adds a second dump.
  Run<TDumpHlibForm>("TDumpHlibForm", kHLibrary);
  // The second dump is appended as the first run's text from its "Event occurred on" line onward.
  // The part before that line is written only once.
  EXPECT_EQ(ReadFile(path), text + text.substr(text.find("\r\nEvent occurred on")));
}

TEST_F(LibraryReports, HvSeriesReportAndItsDumpFilesAreRebuiltOnASecondRun) {
  auto& dialog = Run<TDumpHvForm>("TDumpHvForm", kHvLibrary);
  const std::string path = LibLogs("Hv_HV00000016.log");
  EXPECT_EQ(dialog.StatusST.Text(), "Log Dump Completed Successfully");
  const std::string text = ReadFile(path);
  golden::Expect("hv_report.txt", Untimed(text), VXO_TEST_DATA_DIR);
  // The closing line comes after the NRAM page went to its own file.
  EXPECT_EQ(text.substr(text.size() - 27), "\r\n\r\n***  Dump Complete  ***");
  const std::string dsp = ReadFile(LibLogs("LP35_HV00000016.log"));
  const std::string nram = ReadFile(LibLogs("LP36_HV00000016.log"));
  // Each line is "\r\n" (2), an 8-digit offset with a colon (9) and 16 bytes as " xx" (48), making
  // 59 bytes. Offsets run 0 to 40,000 in steps of 16: 2500 steps, so 2501 lines.
  EXPECT_EQ(dsp.size(), 2501u * 59);  // lines of 16 bytes up to offset 40,000
  // 1025 lines reach offset 1024 × 16 = 16,384.
  EXPECT_EQ(nram.size(), 1025u * 59);
  EXPECT_EQ(nram.substr(0, 23), "\r\n00000000: 36 00 40 00");
  EXPECT_EQ(dsp.substr(dsp.size() - 59, 11), "\r\n00009c40:");
  // The raw trace pages are kept beside the report.
  EXPECT_EQ(ReadFile(path + ".pg34").substr(0, 4), std::string("\x34\x00\x40\x00", 4));

  // Unlike the H-series dump, the report is rebuilt rather than appended, so apart from its time
  // lines it equals the first run's, and so does the DSP page file.
  Run<TDumpHvForm>("TDumpHvForm", kHvLibrary);
  const std::string again = ReadFile(path);
  EXPECT_EQ(Untimed(again), Untimed(text));
  EXPECT_EQ(ReadFile(LibLogs("LP35_HV00000016.log")), dsp);
}

// The page 30h answer shorter than the 82 bytes asked stops the report; a
// short page 34h does not.
TEST_F(LibraryReports, ShortUnitStatisticsStopTheHvReportAShortEventPageDoesNot) {
  // The form and the app state are released before Open starts the app again on the replacement
  // lab.
  form.reset();
  f.state.reset();
  // This is 48 hex digits, 24 bytes, as the raw page 34h answer. The page 30h text is 64 hex
  // digits, 32 bytes, fewer than the 82 asked. Because "logs" is replaced whole, only these two
  // pages are staged.
  const std::string shortTrace = "340000100000000100400abc000000010000000200000000";
  Open(LabText({{"logs", {{"pages", {{"30", "3000001c" + std::string(56, '1')},
                                     {"34", shortTrace}}}}}}));
  auto& dialog = Run<TDumpHvForm>("TDumpHvForm", kHvLibrary);
  EXPECT_EQ(dialog.StatusST.Text(), "LogSense Pg30 Failed");
  EXPECT_EQ(LastReported(), device::kOverUnderRun);
  const std::string text = ReadFile(LibLogs("Hv_HV00000016.log"));
  // The short event page still yields its trace entry, and the report goes on to page 30h.
  EXPECT_NE(text.find("SCSI Interrupt        00400ABC"), std::string::npos);
  EXPECT_EQ(text.find("Dump Complete"), std::string::npos);
  EXPECT_NE(text.find("***  Unit Statistics Page 30  ***\r\n\r\n\r\nERROR: LogSense Pg30 Failed"),
            std::string::npos);
}

TEST_F(LibraryReports, EachReportRefusesTheOtherSeries) {
  auto& h = Run<TDumpHlibForm>("TDumpHlibForm", kHvLibrary);
  EXPECT_EQ(h.StatusST.Text(), "Not a H-Series Library");
  EXPECT_EQ(LastReported(), app::kNotALibrary);
  auto& hv = Run<TDumpHvForm>("TDumpHvForm", kHLibrary);
  EXPECT_EQ(hv.StatusST.Text(), "Not a Hv-Series Library");
  // The refused report file is still named from the target's serial, and holds the heading with
  // the error under it.
  const std::string text = ReadFile(LibLogs("Hv_HL00000006.log"));
  EXPECT_NE(text.find("*****  Hv Status Report  *****\r\n\r\n\r\nERROR: Not a Hv-Series Library"),
            std::string::npos);
  auto& drive = Run<TDumpHvForm>("TDumpHvForm", kDrive);
  // A drive is refused on its inquiry device type before any series check.
  EXPECT_EQ(drive.StatusST.Text(), "Invalid Inquiry Device Type");
}

TEST_F(LibraryReports, ALongFileNameIsCutTo63CharactersInItsFolder) {
  const std::string name(70, 'n');
  auto& dialog = Run<TDumpHlibForm>("TDumpHlibForm", kHLibrary, LibLogs(name));
  // 70 n's are cut to 63, and the file stays in the folder that was given.
  EXPECT_EQ(dialog.ReportPath(), LibLogs(name.substr(0, 63)));
  EXPECT_TRUE(std::filesystem::exists(LibLogs(name.substr(0, 63))));
  // A bare name is joined directly to the working directory.
  EXPECT_EQ(ReportFileName(*f.state, "x.log"), f.state->WorkingDirectory() + "x.log");
}

TEST_F(LibraryReports, DefectListShortAndLongForms) {
  // Answering Yes gives the short form (RDD0); the No below gives the long form (RDD1).
  f.application.ScriptAnswers({ui::ModalResult::Yes});
  auto& shortForm = Run<TRdDefectListForm>("TRdDefectListForm", kDrive);
  EXPECT_EQ(shortForm.StatusST.Text(), "List Dump Complete.");
  const std::string logs = f.state->FolderPath(app::Folder::Logs);
  // The unit serial number from its fourth character on.
  const std::string shortText = ReadFile(logs + "/RDD0_0000021.log");
  // The run must have written something before it is compared with the golden copy.
  ASSERT_NE(shortText, "");
  f.application.ScriptAnswers({ui::ModalResult::No});
  Run<TRdDefectListForm>("TRdDefectListForm", kDrive);
  const std::string longText = ReadFile(logs + "/RDD1_0000021.log");
  // Both forms go into one golden file, in run order.
  golden::Expect("defect_reports.txt", Untimed(shortText) + Untimed(longText), VXO_TEST_DATA_DIR);
  // From "VX000042" the name keeps "00042", its fourth character on; the 1 gives RDD1.
  EXPECT_EQ(DefectFileName("L", 1, "VX000042"), "L/RDD1_00042.log");
}

// A device without a disc identifier (a library here) fails at that step:
// the error box, the reported status, and a report file with only its
// creation line.
TEST_F(LibraryReports, DefectListFailingAtTheDiscIdentifierLeavesTheCreationLineOnly) {
  f.application.ScriptAnswers({ui::ModalResult::Yes});
  auto& dialog = Run<TRdDefectListForm>("TRdDefectListForm", kHvLibrary);
  EXPECT_EQ(dialog.StatusST.Text(), "Inquiry PC1 Failed");
  EXPECT_EQ(LastReported(), device::kCheckCondition);
  bool told = false;
  // The test looks through every message box shown for the one with this caption and text.
  for (const auto& b : f.application.MessageLog())
    told |= b.caption == "Report Defect List Error" && b.text == "Inquiry PC1 Failed";
  EXPECT_TRUE(told);
  const auto results = dialog.Results();
  ASSERT_FALSE(results.empty());
  // The first result line names the report written; its name uses the library serial from the
  // fourth character on.
  EXPECT_EQ(results.front().text, f.state->FolderPath(app::Folder::Logs) + "/RDD0_0000016.log");
  EXPECT_EQ(Untimed(ReadFile(results.front().text)), "Log created on <time>\r\n");
}

}  // namespace
}  // namespace reports

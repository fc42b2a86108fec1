// The drive log page report and clear on a small simulated drive: the page
// files chunk by chunk, the end-of-text rules, refused pages, abort, bad
// input, and the LOG SELECT lists of the clear.

#include "reports/Drivelogsense.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/AppFixture.h"
#include "app/Optreadwrite.h"
#include "app/StatusMessages.h"
#include "reports/Clrlogsns.h"
#include "reports/LogPageTestSupport.h"
#include "reports/Reports.h"
#include "ui/StatusStream.h"

namespace reports {
namespace {

using apptest::ReadFile;
using reportstest::LogPageDrive;
using reportstest::Reply;
using reportstest::TextReply;

constexpr device::DeviceAddress kDrive{0, 1, 0};

// A port with the log page drive on target 1; the program state on it.
class LogPageTest : public ::testing::Test {
 protected:
  LogPageTest() {
    sim::SimPort port;
    port.driver = "SIMPORT";
    const uint8_t n = f.host.AddPort(port);
    drive = std::make_shared<LogPageDrive>();
    f.host.Attach(n, 1, drive);
    f.Start();
    RegisterReportDialogs(*f.state);
    f.state->SetSelectedDevice(kDrive);
  }
  ~LogPageTest() override { form.reset(); }

  std::string PageFile(uint8_t page, const std::string& serial = "VX00000042") {
    return LogPageFileName(f.state->FolderPath(app::Folder::Logs), page, serial);
  }
  // The file without its creation line (which carries the clock's time).
  std::string Body(const std::string& path) {
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("Log created on ", 0), 0u) << path;
    const size_t eol = text.find("\r\n");
    return eol == std::string::npos ? std::string() : text.substr(eol + 2);
  }
  static std::string Header(uint8_t page) {
    char text[64];
    std::snprintf(text, sizeof text, "\r\n***  LOG SENSE PAGE %02x  ***\r\n", page);
    return text;
  }
  template <class Form>
  Form& Open(const char* className) {
    form = f.state->CreateDialog(className);
    f.application.ShowModeless(*form);
    return static_cast<Form&>(*form);
  }
  bool Settle(app::WorkerDialog& dialog) {
    return f.application.RunUntil(
        [&] { return !dialog.Running() && !f.application.HasPosted(); });
  }
  std::vector<app::ReportRecord> Reports() { return f.state->Reports(); }

  apptest::AppFixture f;
  std::shared_ptr<LogPageDrive> drive;
  ui::FormPtr form;
};

// The five pages of a report, each showing one of the rules:
//   39h: text, then a run of 128 spaces: one chunk although the page says 3;
//   35h: ILLEGAL REQUEST: the header only, and the report goes on;
//   36h: a first chunk full of text: every later chunk is written whole, up
//        to the 3 chunks the first one announced;
//   38h: the end comes from the page length (65,536 - 2 x 2 = 65,532) back to
//        the last byte above a space, not from a run of spaces, and every
//        pointer up to the count is read;
//   3Ah: a short text.
TEST_F(LogPageTest, ReportSavesTheFivePagesByTheirRules) {
  const std::string full(65530, 'F');
  const std::string opc = "OPC one" + std::string(200, ' ') + "tail";
  drive->pages[0x39] = [](uint16_t) { return TextReply(0x39, 3, "\r\nDrive Information\r\n"); };
  drive->pages[0x36] = [&](uint16_t n) {
    return n == 0 ? TextReply(0x36, 3, full) : TextReply(0x36, 3, "\r\nmore " + std::to_string(n));
  };
  drive->pages[0x38] = [&](uint16_t n) {
    Reply d = TextReply(0x38, 2, opc + std::to_string(n));
    d[65533] = 'Z';  // past the position the page length gives
    return d;
  };
  drive->pages[0x3A] = [](uint16_t) { return TextReply(0x3A, 1, "\r\nDrive Configuration\r\n"); };

  auto& dialog = Open<TDriveLogSnsForm>("TDriveLogSnsForm");
  EXPECT_EQ(dialog.HAIdEdit.Text(), "0");
  EXPECT_EQ(dialog.SCSIIdEdit.Text(), "1");
  EXPECT_EQ(dialog.StatusST.Text(), "Select Drive for Report");
  std::vector<std::string> statuses;
  ui::StatusStream stream(f.application, [&](const ui::Form&, const ui::Control&,
                                             const std::string& text) { statuses.push_back(text); });
  dialog.StartButton.Click();
  ASSERT_TRUE(Settle(dialog));

  EXPECT_EQ(dialog.StatusST.Text(), "Log Report Complete");
  EXPECT_EQ(statuses, (std::vector<std::string>{"Reporting Page 39", "Reporting Page 35",
                                                "Reporting Page 36", "Reporting Page 38",
                                                "Reporting Page 3A", "Log Report Complete"}));
  EXPECT_TRUE(Reports().empty()) << "nothing is reported after a good run";
  EXPECT_TRUE(dialog.StartButton.Enabled());
  EXPECT_FALSE(dialog.AbortButton.Enabled());

  EXPECT_EQ(Body(PageFile(0x39)), Header(0x39) + "\r\nDrive Information\r\n");
  EXPECT_EQ(Body(PageFile(0x35)), Header(0x35));
  // Later chunks whole: bytes 4 to 65,533, their spaces included.
  const std::string chunk1 = "\r\nmore 1" + std::string(65530 - 8, ' ');
  const std::string chunk2 = "\r\nmore 2" + std::string(65530 - 8, ' ');
  EXPECT_EQ(Body(PageFile(0x36)) == Header(0x36) + full + chunk1 + chunk2, true);
  EXPECT_EQ(Body(PageFile(0x38)), Header(0x38) + opc + "0" + opc + "1");
  EXPECT_EQ(Body(PageFile(0x3A)), Header(0x3A) + "\r\nDrive Configuration\r\n");

  // Page byte 40h + page, the pointer counting chunks, allocation 65,534.
  std::vector<std::pair<int, int>> asked;
  for (const LogPageDrive::Asked& a : drive->Senses()) {
    EXPECT_EQ(a.allocation, 65534);
    asked.emplace_back(a.pageByte, a.pointer);
  }
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{
                       {0x79, 0}, {0x75, 0}, {0x76, 0}, {0x76, 1}, {0x76, 2}, {0x78, 0},
                       {0x78, 1}, {0x7A, 0}}));
  EXPECT_EQ(f.state->RunLogPath(), f.state->DefaultRunLogPath());
  EXPECT_EQ(f.state->SelectedDevice(), kDrive);
}

// Saving again rebuilds the file; a serial number with a folder separator
// keeps the file in the Logs folder; a short reply counts as zeros beyond
// what came.
TEST_F(LogPageTest, DumpLogPageRebuildsTheFileAndStaysInTheLogsFolder) {
  drive->serial = "VX/../42";
  std::string text = "first run text";
  drive->pages[0x3A] = [&](uint16_t) { return TextReply(0x3A, 1, text); };
  ASSERT_EQ(DumpLogPage(*f.state, kDrive, 0x3A, f.state->Sense()), 0);
  text = "second";
  ASSERT_EQ(DumpLogPage(*f.state, kDrive, 0x3A, f.state->Sense()), 0);
  const std::string path = PageFile(0x3A, "VX_.._42");
  EXPECT_EQ(path, f.state->FolderPath(app::Folder::Logs) + "/Pg3a_VX_.._42.log");
  EXPECT_EQ(Body(path), Header(0x3A) + "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.state->FolderPath(app::Folder::Logs)),
                          std::filesystem::directory_iterator{}),
            1);

  // 20 bytes and no spaces: the text runs to the end of the allocation, the
  // bytes the drive did not send are zeros.
  drive->pages[0x3A] = [](uint16_t) { return TextReply(0x3A, 1, "ABCDEFGHIJKLMNOP", 20); };
  ASSERT_EQ(DumpLogPage(*f.state, kDrive, 0x3A, f.state->Sense()), 0);
  EXPECT_EQ(Body(path), Header(0x3A) + "ABCDEFGHIJKLMNOP" + std::string(65530 - 16, '\0'));
}

TEST_F(LogPageTest, FailuresEndTheDumpAndTheReport) {
  // Serial number failure: no file.
  drive->serial.clear();
  f.host.Detach(0, 1);
  EXPECT_NE(DumpLogPage(*f.state, kDrive, 0x39, f.state->Sense()), 0);
  EXPECT_FALSE(std::filesystem::exists(PageFile(0x39, "")));
  EXPECT_EQ(f.state->RunLogPath(), f.state->DefaultRunLogPath());
}

TEST_F(LogPageTest, AFailingPageStopsTheReportAndIsPosted) {
  drive->pages[0x39] = [](uint16_t) { return TextReply(0x39, 1, "info"); };
  drive->failing[0x35] = 0x03;  // MEDIUM ERROR
  auto& dialog = Open<TDriveLogSnsForm>("TDriveLogSnsForm");
  dialog.StartButton.Click();
  ASSERT_TRUE(Settle(dialog));
  EXPECT_EQ(dialog.StatusST.Text(), "Log Page 35 Failed");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].code, app::kCheckCondition);
  EXPECT_EQ(drive->Senses().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(PageFile(0x39)));
  EXPECT_FALSE(std::filesystem::exists(PageFile(0x36)));
}

// A page file that cannot be written (a folder stands at its name): the
// page's failure, then the file and the reason, on the status line; the code
// is the file error's.
TEST_F(LogPageTest, APageFileThatCannotBeWrittenIsNamedWithItsReason) {
  drive->pages[0x39] = [](uint16_t) { return TextReply(0x39, 1, "info"); };
  std::filesystem::create_directories(PageFile(0x39) + "/kept");
  std::string failure;
  EXPECT_EQ(DumpLogPage(*f.state, kDrive, 0x39, f.state->Sense(), &failure),
            app::kErrorOpeningFile);
  EXPECT_EQ(failure, PageFile(0x39) + ": Is a directory");

  std::string lines;
  ui::StatusStream status(f.application, [&](const ui::Form&, const ui::Control&,
                                             const std::string& text) { lines += text + "\n"; });
  auto& dialog = Open<TDriveLogSnsForm>("TDriveLogSnsForm");
  dialog.StartButton.Click();
  ASSERT_TRUE(Settle(dialog));
  EXPECT_EQ(dialog.StatusST.Text(), PageFile(0x39) + ": Is a directory");
  EXPECT_NE(lines.find("Log Page 39 Failed"), std::string::npos) << lines;
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].code, app::kErrorOpeningFile);
}

TEST_F(LogPageTest, ALaterChunkRefusedEndsTheReportAsAFailure) {
  // Page 39h announces three chunks of full text; the drive refuses the
  // second: the page is cut short, not missing.
  drive->pages[0x39] = [](uint16_t) { return TextReply(0x39, 3, std::string(65530, 'T')); };
  drive->refusedFrom[0x39] = 1;
  auto& dialog = Open<TDriveLogSnsForm>("TDriveLogSnsForm");
  dialog.StartButton.Click();
  ASSERT_TRUE(Settle(dialog));
  EXPECT_EQ(dialog.StatusST.Text(), "Log Page 39 Failed");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].code, app::kCheckCondition);
  EXPECT_EQ(drive->Senses().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(PageFile(0x35)));
}

TEST_F(LogPageTest, AbortWhilePage35IsSavedFinishesThatPage) {
  for (uint8_t page : kReportPages)
    drive->pages[page] = [page](uint16_t) { return TextReply(page, 1, "text"); };
  auto& dialog = Open<TDriveLogSnsForm>("TDriveLogSnsForm");
  drive->onLogSense = [&](uint8_t page, uint16_t) {
    if (page == 0x35) dialog.AbortButtonClick();
  };
  dialog.StartButton.Click();
  ASSERT_TRUE(Settle(dialog));
  EXPECT_EQ(dialog.StatusST.Text(), "Log Report Aborted");
  EXPECT_EQ(Body(PageFile(0x35)), Header(0x35) + "text");
  EXPECT_FALSE(std::filesystem::exists(PageFile(0x36)));
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].message, "Test aborted by user.");
  const std::vector<ui::MessageRecord> boxes = f.Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().caption, "Information");
}

// Text in an id field is refused before anything is sent; so is a number
// outside the fields' range.
TEST_F(LogPageTest, BadIdFieldsAreRefusedBeforeAnyCommand) {
  struct Case {
    const char* dialog;
    const char* ha;
    const char* id;
  };
  const Case cases[] = {{"TDriveLogSnsForm", "x", "1"},
                        {"TDriveLogSnsForm", "0", ""},
                        {"TClrLogSnsForm", "0", "16"},
                        {"TClrLogSnsForm", "1a", "1"}};
  size_t reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dialog) + " " + c.ha + ":" + c.id);
    form = f.state->CreateDialog(c.dialog);
    f.application.ShowModeless(*form);
    form->Get("HAIdEdit").UserSetText(c.ha);
    form->Get("SCSIIdEdit").UserSetText(c.id);
    form->Get("StartButton").Click();
    f.application.ProcessEvents();
    ASSERT_EQ(Reports().size(), ++reports);
    EXPECT_EQ(Reports().back().message, "Bad Input.  Check your inputs and try again");
    EXPECT_TRUE(form->Get("StartButton").Enabled());
    form.reset();
  }
  EXPECT_TRUE(drive->Senses().empty());
  EXPECT_TRUE(drive->Selects().empty());
}

// VXO: nine LOG SELECT, MO: six, each with its 12-byte list; the run works on
// the fields' address and gives the selection back.
TEST_F(LogPageTest, ClearSendsTheLogSelectListsOfTheDriveType) {
  f.state->SetSelectedDevice({0, 5, 0});
  struct Case {
    bool mo;
    std::vector<uint8_t> pages;
    uint8_t length;
  };
  const Case cases[] = {{false, {0x02, 0x03, 0x05, 0x07, 0x33, 0x34, 0x35, 0x36, 0x37}, 4},
                        {true, {0x02, 0x03, 0x05, 0x07, 0x33, 0x34}, 0}};
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mo ? "MO" : "VXO");
    auto& dialog = Open<TClrLogSnsForm>("TClrLogSnsForm");
    EXPECT_EQ(dialog.StatusST.Text(), "Select VXO Drive");
    EXPECT_TRUE(dialog.VXORB.Checked());
    dialog.SCSIIdEdit.UserSetText("1");
    if (c.mo) dialog.MORB.UserSetChecked(true);
    dialog.StartButton.Click();
    ASSERT_TRUE(Settle(dialog));
    EXPECT_EQ(dialog.StatusST.Text(), "Drive Log Sense Cleared");
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(f.state->SelectedDevice(), (device::DeviceAddress{0, 5, 0}));
    const std::vector<LogPageDrive::Select> selects = drive->Selects();
    ASSERT_EQ(selects.size() - before, c.pages.size());
    for (size_t i = 0; i < c.pages.size(); ++i) {
      const LogPageDrive::Select& s = selects[before + i];
      const uint8_t p = c.pages[i];
      EXPECT_EQ(s.cdb[0], 0x4C);
      EXPECT_EQ(s.cdb[1], 0x00) << "no parameter code reset, no save";
      EXPECT_EQ(s.cdb[2], 0x40);
      EXPECT_EQ(s.cdb[7] << 8 | s.cdb[8], 12);
      const std::vector<uint8_t> list = {p,    0, 0, 8, static_cast<uint8_t>(p == 0x07 ? 0x10 : 0x80),
                                         0,    0, c.length, 0, 0, 0, 0};
      EXPECT_EQ(s.list, list) << "page " << int(p);
    }
    before = selects.size();
    dialog.ExitButton.Click();
    form.reset();
  }
}

TEST_F(LogPageTest, TheMenuOffersBothDialogs) {
  app::TOptReadWriteForm1 window(*f.state);
  f.application.ShowModeless(window);
  for (const char* item : {"ReportDrvLogSns", "ClearSenseLogs"}) {
    ASSERT_NE(window.FindMenuItem(item), nullptr) << item;
    EXPECT_TRUE(window.FindMenuItem(item)->Enabled()) << item;
  }
  f.application.HideForm(window);
}

}  // namespace
}  // namespace reports

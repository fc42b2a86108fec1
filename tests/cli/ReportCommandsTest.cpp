// The log page report, the log clear and the map media test as vxo commands
// on the built-in simulated lab.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "CliSupport.h"

namespace {

using clitest::LabDrive;
using clitest::Result;

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class ReportCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() { layout_ = new clitest::LabLayout(clitest::BuiltinLabLayout()); }
  static void TearDownTestSuite() {
    delete layout_;
    layout_ = nullptr;
  }
  Result Vxo(std::vector<std::string> args) {
    args.insert(args.begin(), {"--sim", "--workdir", work_});
    return clitest::RunVxo(args, scratch_.path());
  }
  const LabDrive& Drive(const std::string& kind, bool hasDisc) {
    const LabDrive* d = layout_->Find(kind, hasDisc);
    if (!d) throw std::runtime_error("the built-in lab has no such drive");
    return *d;
  }
  // A drive that was just powered on answers its first command with UNIT
  // ATTENTION; neither the report nor the clear looks for it, so a TEST UNIT
  // READY hears it first, as an operator's program would after power-on.
  void Wake(const LabDrive& d) { Vxo({"--device", d.Address(), "tur"}); }
  // Names of the files in a folder of the working directory.
  std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(work_ + "/" + folder, ec))
      names.insert(e.path().filename().string());
    return names;
  }

  static clitest::LabLayout* layout_;
  clitest::TempDir scratch_;
  std::string work_ = scratch_.file("work");
};

clitest::LabLayout* ReportCommands::layout_ = nullptr;

// The five pages of the drive the fields name, each in its own file.
TEST_F(ReportCommands, LogsenseSavesTheFivePagesOfTheDriveTheFieldsName) {
  const LabDrive& d = Drive("vxo", true);
  Wake(d);
  Result run = Vxo({"logsense", "--ha", std::to_string(d.port), "--target",
                    std::to_string(d.target)});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  for (const char* line : {"Reporting Page 39", "Reporting Page 35", "Reporting Page 36",
                           "Reporting Page 38", "Reporting Page 3A", "Log Report Complete"})
    EXPECT_TRUE(run.HasLine(line)) << line << "\n" << run.out;
  const std::set<std::string> files = Files("Logs");
  ASSERT_EQ(files.size(), 5u);
  const std::string serial = files.begin()->substr(5);  // "Pg35_" + serial + ".log"
  for (const char* page : {"35", "36", "38", "39", "3a"}) {
    const std::string name = std::string("Pg") + page + "_" + serial;
    ASSERT_TRUE(files.count(name)) << name;
    const std::string text = clitest::ReadFile(work_ + "/Logs/" + name);
    EXPECT_EQ(text.rfind("Log created on ", 0), 0u) << name;
    EXPECT_NE(text.find(std::string("\r\n***  LOG SENSE PAGE ") + page + "  ***\r\n\r\n"),
              std::string::npos)
        << name;
  }
  // A page whose text ends inside its first chunk is saved without the
  // spaces after it.
  const std::string config = clitest::ReadFile(work_ + "/Logs/Pg3a_" + serial);
  EXPECT_EQ(config.substr(config.size() - 2), "\r\n") << config;
  EXPECT_NE(clitest::ReadFile(work_ + "/Logs/Pg39_" + serial).find("\r\nDrive Information"),
            std::string::npos);
}

TEST_F(ReportCommands, TextInAnIdFieldIsBadInputBeforeAnyCommand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v", "logsense", "--target", "x"},
        std::vector<std::string>{"-v", "clear-logs", "--ha", "0x1g"}}) {
    Result run = Vxo(args);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.err.find("vxo: Bad Input.  Check your inputs and try again"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("LOG S"), std::string::npos) << run.err;
  }
}

// Nine LOG SELECT for a VXO drive, six for an MO drive (--mo).
TEST_F(ReportCommands, ClearLogsSendsTheDriveTypesLogSelects) {
  const LabDrive& vxo = Drive("vxo", true);
  const LabDrive& mo = Drive("mo", true);
  struct Case {
    const LabDrive& drive;
    bool mo;
    size_t selects;
  };
  for (const Case& c : {Case{vxo, false, 9}, Case{mo, true, 6}}) {
    Wake(c.drive);
    std::vector<std::string> args = {"-v", "clear-logs", "--ha", std::to_string(c.drive.port),
                                     "--target", std::to_string(c.drive.target)};
    if (c.mo) args.push_back("--mo");
    Result run = Vxo(args);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_TRUE(run.HasLine("Drive Log Sense Cleared")) << run.out;
    EXPECT_EQ(Occurrences(run.err, " LOG SELECT ["), c.selects) << run.err;
    EXPECT_EQ(Occurrences(run.err, " LOG SELECT [4C 00 40 00 00 00 00 00 0C 00] out 12/12 -> 0"),
              c.selects)
        << run.err;
  }
}

TEST_F(ReportCommands, MapMediaMapsTheRangeIntoItsFile) {
  const LabDrive& d = Drive("vxo", true);
  const std::string map = scratch_.file("map.log");
  Result run = Vxo({"--device", d.Address(), "map-media", "--start", "0", "--end", "9999",
                    "--length", "4000", "--log", map});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  EXPECT_TRUE(run.HasLine("Map Complete")) << run.out;
  EXPECT_TRUE(run.HasLine("[Continue] 0 Media Checks")) << run.out;
  EXPECT_TRUE(run.HasLine("[Information] Test completed without error.")) << run.out;
  const std::string text = clitest::ReadFile(map);
  EXPECT_NE(text.find("\r\n***  Map Media Started  ***\r\nStart Verifying at LBA=0 "
                      "\r\n  Blank, LBA=0  through  LBA=9999"
                      "\r\n\r\nLBAs Mapped=10000,  100.000% Blank,  0 Media Checks"),
            std::string::npos)
      << text;

  Result bad = Vxo({"--device", d.Address(), "-v", "map-media", "--length", "0"});
  EXPECT_EQ(bad.exitCode, 1) << bad.out;
  EXPECT_NE(bad.err.find("vxo: Bad Input.  Check your inputs and try again"), std::string::npos)
      << bad.err;
  EXPECT_EQ(bad.err.find("VERIFY"), std::string::npos) << bad.err;
}

}  // namespace

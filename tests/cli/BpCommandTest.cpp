// The main job as an operator runs it: `vxo bp` on the built-in lab in a
// fresh working directory, with no device option; twice in a row; on the
// worn drive; and with --json.

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace {

using clitest::Result;

class BpCommand : public testing::Test {
 protected:
  Result Vxo(std::vector<std::string> args) {
    args.insert(args.begin(), {"--sim", "--workdir", work_});
    return clitest::RunVxo(args, scratch_.path());
  }
  std::string Summary() { return clitest::ReadFile(work_ + "/Data/BasicPerf.txt"); }

  clitest::TempDir scratch_;
  std::string work_ = scratch_.file("work");
};

// A fresh working directory selects the drive with the fresh write-once test
// disc; the run streams its steps and ends with the line it appended. The
// second run takes the next slice and appends a second line.
TEST_F(BpCommand, FreshWorkingDirectoryRunsTheMainJobTwice) {
  const Result first = Vxo({"bp"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::vector<std::string> lines = first.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(first.HasLine("Performing Stop"));
  EXPECT_TRUE(first.HasLine("Writing band 49 of 50"));
  EXPECT_EQ(lines[lines.size() - 2], "Appended to " + work_ + "/Data/BasicPerf.txt:");
  const std::string summary = Summary();
  EXPECT_EQ(summary, lines.back() + "\r\n");
  EXPECT_NE(summary.find(",VX00000001,0000000101,001BFFFF,2000,UC03,,"), std::string::npos);
  EXPECT_NE(summary.find(", 0.0, 0.0, 0.0,"), std::string::npos);  // the initial read skipped

  const Result second = Vxo({"bp"});
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  const std::string both = Summary();
  EXPECT_EQ(both.substr(0, summary.size()), summary);
  EXPECT_EQ(both.substr(summary.size()), second.Lines().back() + "\r\n");
  EXPECT_EQ(both.find(", 0.0, 0.0, 0.0,", summary.size()), std::string::npos);
}

// A summary file that cannot be written: the run stops before its first
// command, says which file and why, fails, and claims no appended line.
TEST_F(BpCommand, UnwritableSummaryFileFailsBeforeTheRunAndClaimsNoLine) {
  std::filesystem::create_directories(work_ + "/Data/BasicPerf.txt");
  const Result r = Vxo({"bp"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(r.HasLine(work_ + "/Data/BasicPerf.txt: Is a directory")) << r.out;
  EXPECT_FALSE(r.HasLine("Performing Stop")) << r.out;
  for (const std::string& line : r.Lines()) EXPECT_EQ(line.find("Appended to"), std::string::npos);
}

// The worn drive fails its limits: the continue questions are answered, the
// exit code says the run failed, and --json gives the figures as numbers.
TEST_F(BpCommand, WornDriveFailsWithItsFiguresInJson) {
  const Result r = Vxo({"--device", "0:5:0", "bp", "--json", "--answer", "continue-after-error=yes"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["status"], 0x8012);
  const nlohmann::json& results = doc["results"];
  EXPECT_EQ(results["startStop"]["verdict"], "FAILS");
  EXPECT_GT(results["startStop"]["averageStopS"].get<double>(), 5.2);
  EXPECT_EQ(results["startStop"]["limitStopS"], 5.2);
  EXPECT_EQ(results["write"]["verdict"], "FAILS");
  EXPECT_GT(results["write"]["writeRelocationRate"].get<double>(), 0.28);
  EXPECT_EQ(results["seek"]["seeks"], 900);
  EXPECT_EQ(results["verdict"], "FAILS");
  EXPECT_TRUE(results["summaryLine"].is_string());
}

}  // namespace

// The main job as an operator runs it: `vxo bp` on the built-in lab in a
// fresh working directory, with no device option; twice in a row; on the
// worn drive; and with --json.

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "CliSupport.h"
#include "platform/LinuxSgHost.h"

namespace {

using clitest::Result;

class BpCommand : public testing::Test {
 protected:
  // A run on the built-in lab; it says so first on stderr.
  Result Vxo(std::vector<std::string> args) {
    args.insert(args.begin(), {"--sim", "--workdir", work_});
    Result run = clitest::RunVxo(args, scratch_.path());
    clitest::TakeSimulatedLine(run);
    return run;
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
  EXPECT_EQ(doc["simulated"], true);
}

// Naming no devices on a machine without SCSI generic devices runs nothing:
// no record may come from a simulated drive unasked. The list of devices
// still shows the empty bus, and a later --sim run starts as a fresh one.
TEST_F(BpCommand, WithoutADeviceSourceNoRunFallsBackToTheSimulatedLab) {
  platform::RealClock clock;
  platform::LinuxSgHost host(clock);
  for (const platform::PortInfo& port : host.ports())
    if (!port.targets.empty()) GTEST_SKIP() << "this machine has SCSI generic devices";

  const Result bp = clitest::RunVxo({"--workdir", work_, "bp"}, scratch_.path());
  EXPECT_EQ(bp.exitCode, 3);
  EXPECT_EQ(bp.err, "vxo: no SCSI generic devices on this machine: --sim runs on the built-in "
                    "simulated lab, --lab FILE on a lab of your own\n");
  EXPECT_TRUE(bp.out.empty()) << bp.out;

  const Result devices = clitest::RunVxo({"--workdir", work_, "--json", "devices"}, scratch_.path());
  EXPECT_EQ(devices.exitCode, 0) << devices.err;
  EXPECT_TRUE(devices.err.empty()) << devices.err;
  const nlohmann::json doc = nlohmann::json::parse(devices.out);
  EXPECT_EQ(doc["simulated"], false);
  EXPECT_TRUE(doc["adapters"].empty());
  EXPECT_NE(doc["notes"].dump().find("--sim"), std::string::npos) << doc["notes"];
  EXPECT_FALSE(std::filesystem::exists(work_ + "/VXOapp.ini"));

  const Result simulated = Vxo({"bp"});
  EXPECT_EQ(simulated.exitCode, 0) << simulated.err;
  EXPECT_EQ(clitest::ReadFile(work_ + "/Data/BasicPerf.txt"), simulated.Lines().back() + "\r\n");
}

}  // namespace

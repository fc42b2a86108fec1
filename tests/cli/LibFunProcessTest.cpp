// vxo lib-funtest as a process on the built-in lab's libraries: the
// questions answered by prompt kind (the operator's hands bring the test
// discs to the IE port and take them back), the per-drive results of --json
// and the log's final line; a question nobody answered is named.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace {

class LibFunProcess : public clitest::OnBuiltinDevice {
 protected:
  LibFunProcess() : OnBuiltinDevice("3:6:0") {}
};

TEST_F(LibFunProcess, JsonGivesEachDrivesResultAndTheFinalLine) {
  const clitest::Result r =
      Vxo({"--json", "--answer", "load-ie-port-vxo=yes", "--answer", "load-ie-port-mo=yes",
           "--answer", "check-barcode=yes", "lib-funtest", "--no-bp", "--cycle", "--minutes", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  const nlohmann::json& results = doc["results"];
  EXPECT_EQ(results["result"], "  Functional Test Passed");
  EXPECT_GT(results["moves"].get<int>(), 0);
  EXPECT_EQ(results["recoveredErrors"], 0);
  const nlohmann::json& drives = results["drives"];
  EXPECT_EQ(drives["1"]["serial"], "VX00000031");
  EXPECT_EQ(drives["1"]["state"], "Active");
  EXPECT_EQ(drives["1"]["status"], "Empty");
  EXPECT_EQ(drives["1"]["failureCode"], 0);
  EXPECT_EQ(drives["2"]["state"], "Active");
  EXPECT_EQ(drives["3"]["state"], "OffLine");
  std::vector<std::string> kinds;
  for (const nlohmann::json& m : doc["messages"])
    if (m.contains("kind")) kinds.push_back(m["kind"].get<std::string>());
  EXPECT_EQ(kinds, (std::vector<std::string>{"run-drive-tests", "run-library-test",
                                             "load-ie-port-vxo", "check-barcode", "empty-ie-port",
                                             "run-drive-tests", "run-library-test",
                                             "load-ie-port-mo", "check-barcode", "empty-ie-port"}));
  const std::string log = clitest::ReadFile(work_.path() + "/Data/FUN_HV00000036.Log");
  EXPECT_NE(log.find("\r\n  Functional Test Passed\r\n"), std::string::npos) << log;
}

TEST_F(LibFunProcess, AnUnansweredQuestionIsNamed) {
  const clitest::Result r = Vxo({"lib-funtest", "--no-bp", "--cycle"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("unanswered question (use --answer, --answers, --yes or --no): "
                       "[ CHECK DISC BARCODE ] Put VXO Disc in IE ? "),
            std::string::npos)
      << r.err;
}

// The H-series library has a door: after the operator took the VXO test disc
// back it answers the next command (the door opening for the MO sequence)
// with the IE port's unit attention, which the run must take and go on.
class LibFunProcessHSeries : public clitest::OnBuiltinDevice {
 protected:
  LibFunProcessHSeries() : OnBuiltinDevice("2:6:0") {}
};

TEST_F(LibFunProcessHSeries, BothSequencesPassThroughTheDoor) {
  const clitest::Result r =
      Vxo({"--answer", "load-ie-port-vxo=yes", "--answer", "load-ie-port-mo=yes", "--answer",
           "check-barcode=yes", "lib-funtest", "--no-bp", "--cycle", "--minutes", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_EQ(r.out.find("Door Failed"), std::string::npos) << r.out;
  const std::string log = clitest::ReadFile(work_.path() + "/Data/FUN_HL00000026.Log");
  EXPECT_NE(log.find("\r\n  Functional Test Passed\r\n"), std::string::npos) << log;
}

}  // namespace

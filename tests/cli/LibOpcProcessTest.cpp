// vxo lib-opc as a process on the built-in lab's Hv-series library: the
// drives chosen by option, the questions answered by prompt kind, the
// per-drive results of --json and the record line they name; and the drive
// options it refuses before any device is opened.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace {

class LibOpcProcess : public clitest::OnBuiltinDevice {
 protected:
  LibOpcProcess() : OnBuiltinDevice("3:6:0") {}
};

TEST_F(LibOpcProcess, JsonGivesEachDrivesResultAndItsRecordLine) {
  const clitest::Result r =
      Vxo({"--json", "--answer", "load-ie-port-vxo=yes", "--answer", "load-ie-port-cleaning=yes",
           "lib-opc", "--use-drive", "1", "--inhibit-bp"});
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  const nlohmann::json& results = doc["results"];
  EXPECT_EQ(results["result"], "1 Drives Passed");
  const nlohmann::json& drive = results["drive1"];
  EXPECT_EQ(drive["state"], "passed");
  EXPECT_EQ(drive["serial"], "VX00000031");
  EXPECT_EQ(drive["code"], 0);
  EXPECT_EQ(drive["message"], "Test Complete");
  const std::string record = clitest::ReadFile(work_.path() + "/OPCfiles/LOPC_Clean.Txt");
  EXPECT_EQ(record, "DateTime,DriveSN,DriveFW,DiscSN,BP,OPC1,Clean,OPC2" +
                        drive["record"].get<std::string>());
  EXPECT_NE(drive["record"].get<std::string>().find(
                ",VX00000031,UC03,0000000102,0," +
                std::to_string(drive["opcBefore"].get<int>()) + ",1," +
                std::to_string(drive["opcAfter"].get<int>()) + ","),
            std::string::npos);
}

TEST_F(LibOpcProcess, RefusesDriveOptionsOutOfRange) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"lib-opc", "--drives", "13"},
        std::vector<std::string>{"lib-opc", "--use-drive", "1", "--drives", "2"},
        std::vector<std::string>{"lib-opc", "--host-adapter", "3"}}) {
    const clitest::Result r = Vxo(args);
    EXPECT_NE(r.exitCode, 0) << args.back();
    EXPECT_FALSE(clitest::ReadFile(work_.path() + "/OPCfiles/LOPC_Clean.Txt").size()) << args.back();
  }
}

}  // namespace

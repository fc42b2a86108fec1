// The defect list, H-series and Hv-series reports as vxo commands on the
// built-in lab (each file's path, --stdout), and the decode commands on the
// raw pages a report run kept: the bytes the report got, without a device.

#include <gtest/gtest.h>

#include "CliSupport.h"

namespace {

using clitest::Result;

// The Hv-series library of the built-in lab, at 3:6:0.
class HvReportCommand : public clitest::OnBuiltinDevice {
 protected:
  HvReportCommand() : OnBuiltinDevice("3:6:0") {}
  // Report runs write into the LibLogs folder of the working directory.
  std::string LibLogs(const std::string& name) const { return work_.path() + "/LibLogs/" + name; }
  // Hands its arguments to RunVxo as they stand, in the scratch folder, so a decode command gets
  // only what the test gives it and no device.
  Result Decode(const std::vector<std::string>& args) {
    return clitest::RunVxo(args, scratch_.path());
  }
};

TEST_F(HvReportCommand, PrintsEachFileAndTheDecodersGiveTheReportsBytes) {
  const Result run = Vxo({"report-hv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string report = LibLogs("Hv_HV00000036.log");
  // The run prints each file it wrote as a line of its own: the report, the LP35 and LP36 files,
  // and the raw pages 33 and 34 kept beside the report.
  for (const std::string& file :
       {report, LibLogs("LP35_HV00000036.log"), LibLogs("LP36_HV00000036.log"), report + ".pg33",
        report + ".pg34"})
    EXPECT_TRUE(run.HasLine(file)) << file << "\n" << run.out;
  const std::string text = clitest::ReadFile(report);
  EXPECT_NE(text.find("\r\n***  Dump Complete  ***"), std::string::npos);

  const Result events = Decode({"decode-hv-trace", "events", report + ".pg34"});
  const Result tasks = Decode({"decode-hv-trace", "tasks", report + ".pg33"});
  ASSERT_EQ(events.exitCode, 0) << events.err;
  ASSERT_EQ(tasks.exitCode, 0) << tasks.err;
  EXPECT_NE(events.out.find("LIBRARY RESTART"), std::string::npos) << events.out;
  EXPECT_EQ(tasks.out.rfind("\r\nhhhh:mm:ss:mmm.uuu Task Id", 0), 0u) << tasks.out;
  // The report must hold each decoded page verbatim under its page header, so decoding the kept
  // raw pages gives back the report's own text.
  EXPECT_NE(text.find("***  Event History Page 34  ***\r\n" + events.out + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("***  Task History Page 33  ***\r\n" + tasks.out + "\r\n\r\n"), std::string::npos);
}

TEST_F(HvReportCommand, StdoutPrintsTheReportText) {
  const Result run = Vxo({"report-hv", "--stdout"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // With --stdout the lines end in a bare newline, where the saved file has CRLF.
  EXPECT_TRUE(run.Has("\n***  Event History Page 34  ***\n"));
  EXPECT_TRUE(run.HasLine("***  Dump Complete  ***"));
}

TEST_F(HvReportCommand, AnHSeriesDumpOnThisLibraryFailsAsNotALibraryOfItsSeries) {
  const Result run = Vxo({"report-hlib"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.Has("Not a H-Series Library")) << run.out;
}

TEST_F(HvReportCommand, DecodeCommandsCheckTheirArgumentsAndFile) {
  // Twelve raw bytes are written as a page file. decode-hlib-events reads it from the path alone,
  // while decode-hv-trace also needs events or tasks before the path.
  clitest::WriteFile(scratch_.path() + "/page33", std::string("\x33\x00\x00\x08\x00\x06\x01\x02\xa5\xf0\x00\xff", 12));
  const Result h = Decode({"decode-hlib-events", scratch_.path() + "/page33"});
  EXPECT_EQ(h.exitCode, 0) << h.err;
  EXPECT_EQ(h.out, "\r\n   Move Medium   02 01\r\n   POWER-ON");
  // A missing mode or a missing path is a usage error (exit code 2). A path that does not exist is
  // a run failure (exit code 1) with the system's message.
  EXPECT_EQ(Decode({"decode-hv-trace", scratch_.path() + "/page33"}).exitCode, 2);
  EXPECT_EQ(Decode({"decode-hv-trace", "events"}).exitCode, 2);
  const Result missing = Decode({"decode-hv-trace", "tasks", scratch_.path() + "/none"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
}

class DefectReportCommand : public clitest::OnBuiltinDevice {
 protected:
  DefectReportCommand() : OnBuiltinDevice("0:1:0") {}
};

// The default run answers the short-form question Yes and names its file RDD0_; --long gives an
// RDD1_ file and the long table's header.
TEST_F(DefectReportCommand, ShortFormByDefaultLongFormAsked) {
  const Result shortRun = Vxo({"report-defects"});
  ASSERT_EQ(shortRun.exitCode, 0) << shortRun.err;
  EXPECT_TRUE(shortRun.Has("/Logs/RDD0_")) << shortRun.out;
  EXPECT_TRUE(shortRun.Has("Short Form 0, PBAs only ?  -> Yes"));
  const Result longRun = Vxo({"report-defects", "--long", "--stdout"});
  ASSERT_EQ(longRun.exitCode, 0) << longRun.err;
  EXPECT_TRUE(longRun.Has("/Logs/RDD1_"));
  EXPECT_TRUE(longRun.HasLine("Defect Prime Code   PBA       LBA       RPBA      Drive"));
}

}  // namespace

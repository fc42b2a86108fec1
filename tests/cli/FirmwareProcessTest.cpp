// The firmware downloads as vxo commands on the built-in lab, each in its own
// process: the status lines, the new revision in a later process's inquiry,
// the results of --json and a missing --file.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace {

using clitest::LabDrive;
using clitest::Result;

// The byte at `at` of a made image, after the magic and the revision.
std::string Image(const std::string& head, size_t size) {
  // Fills the image with each index times 13, wrapped to a byte (index 20 gives 260, stored as 4),
  // then overwrites the start with `head`, so any two images differ only where their heads differ.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13);
  bytes.replace(0, head.size(), head);
  return bytes;
}

class FirmwareProcess : public testing::Test {
 protected:
  // One layout is built for the whole suite and shared by its tests; each test still gets its own
  // scratch directory.
  static void SetUpTestSuite() { layout_ = new clitest::LabLayout(clitest::BuiltinLabLayout()); }
  static void TearDownTestSuite() {
    delete layout_;
    layout_ = nullptr;
  }
  Result Vxo(const LabDrive& d, std::vector<std::string> args) {
    // Every run is pointed at the built-in lab, the test's working directory and the drive's
    // address, so state left by one process is seen by the next.
    args.insert(args.begin(), {"--sim", "--workdir", work_, "--device", d.Address()});
    Result r = clitest::RunVxo(args, scratch_.path());
    // Drops the line that announces the simulated lab, leaving only the command's own output.
    clitest::TakeSimulatedLine(r);
    return r;
  }
  const LabDrive& Device(const std::string& kind, bool hasDisc) {
    const LabDrive* d = layout_->Find(kind, hasDisc);
    if (!d) throw std::runtime_error("the built-in lab has no such device");
    return *d;
  }

  static clitest::LabLayout* layout_;
  clitest::TempDir scratch_;
  // Initialised after `scratch_` because members are built in declaration order, so `work_` lies
  // inside that directory.
  std::string work_ = scratch_.file("work");
};

clitest::LabLayout* FirmwareProcess::layout_ = nullptr;

TEST_F(FirmwareProcess, VxoSetShowsItsRevisionInALaterProcess) {
  const LabDrive& d = Device("vxo", false);
  // Twelve pieces of 32768 bytes become fw.001 to fw.012; piece 12 starts at 11 * 32768.
  const std::string image = Image("VXFWUC77", 12 * 32768);
  for (int i = 1; i <= 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "fw.%03d", i);
    clitest::WriteFile(scratch_.file(name), image.substr((i - 1) * 32768, 32768));
  }
  Vxo(d, {"tur"});  // hears the power-on attention
  // Only the first piece is named, yet the expected status lines run through "Writing File .12".
  Result run = Vxo(d, {"fw-vxo", "--file", scratch_.file("fw.001"), "--host-adapter",
                       std::to_string(d.port), "--target", std::to_string(d.target)});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  for (const char* line : {"Firmware Selected", "Writing File .1", "Writing File .12",
                           "Update in Progress", "Wait for Drive to Finish", "Download Complete"})
    EXPECT_TRUE(run.HasLine(line)) << line << "\n" << run.out;
  Result inquiry = Vxo(d, {"inquiry"});
  EXPECT_TRUE(inquiry.Has("UC77")) << inquiry.out;
  // The new revision must replace the lab drive's old one.
  EXPECT_FALSE(inquiry.Has(d.revision)) << inquiry.out;

  Result bad = Vxo(d, {"fw-vxo", "--file", scratch_.file("fw.001"), "--target", "x"});
  // A non-numeric target fails with exit code 1, while a missing --file gives exit code 2.
  EXPECT_EQ(bad.exitCode, 1) << bad.out;
  Result none = Vxo(d, {"fw-vxo"});
  EXPECT_EQ(none.exitCode, 2) << none.err;
}

TEST_F(FirmwareProcess, LibraryAndMoImagesWithTheirJson) {
  const LabDrive& lib = Device("h-library", false);
  const std::string libImage = scratch_.file("lib.mcf");
  clitest::WriteFile(libImage, Image("LBFWH777", 1365 * 258));
  Vxo(lib, {"tur"});
  Result run = Vxo(lib, {"--json", "fw-lib", "--file", libImage, "--single-bank"});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  // Parsing without exceptions marks bad output as discarded instead of throwing, so the next
  // assertion can print it.
  const nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  EXPECT_EQ(doc["results"]["revision"], "H777") << run.out;
  EXPECT_EQ(doc["results"]["cycles"], 1) << run.out;
  EXPECT_TRUE(Vxo(lib, {"inquiry"}).Has("H777"));

  const LabDrive& mo = Device("mo", true);
  const std::string moImage = scratch_.file("mo.dix");
  clitest::WriteFile(moImage, Image("MOFWM777", 40000));
  Vxo(mo, {"tur"});
  Result moRun = Vxo(mo, {"fw-mo", "--file", moImage});
  ASSERT_EQ(moRun.exitCode, 0) << moRun.err << moRun.out;
  EXPECT_TRUE(moRun.HasLine("Writing Offset 2 to drive buffer")) << moRun.out;
  EXPECT_TRUE(moRun.HasLine("Download Complete")) << moRun.out;
  EXPECT_TRUE(Vxo(mo, {"inquiry"}).Has("M777"));
}

}  // namespace

// The built-in lab with the simulated VXO and MO drives: what the host lists,
// its state carried between programs, and the hands on a real drive.

#include <gtest/gtest.h>

#include "LabTestSupport.h"
#include "platform/FileLock.h"
#include "sim/BuiltinLab.h"
#include "sim/DriveFactories.h"
#include "sim/OperatorHands.h"
#include "TestPaths.h"

namespace {

// START STOP UNIT with LoEj and Start as given.
platform::ScsiResult StartStop(platform::ScsiHost& host, uint8_t port, uint8_t target, bool loej,
                               bool start) {
  // CDB byte 4 holds LoEj in bit 1 and Start in bit 0; loej without start ejects the disc, and
  // both together load it.
  platform::ScsiRequest request;
  request.port = port;
  request.target = target;
  request.cdb[0] = 0x1B;
  request.cdb[4] = static_cast<uint8_t>((loej ? 0x02 : 0) | (start ? 0x01 : 0));
  request.cdbLength = 6;
  request.timeoutSeconds = 60;
  return host.execute(request);
}

// TEST UNIT READY, as a program's first command to a drive: it takes the
// power-on attention.
platform::ScsiResult Tur(platform::ScsiHost& host, uint8_t port, uint8_t target) {
  platform::ScsiRequest request;
  request.port = port;
  request.target = target;
  request.cdbLength = 6;
  request.timeoutSeconds = 60;
  return host.execute(request);
}

// A reference dynamic_cast throws std::bad_cast if the device at that place is not an
// OpticalDrive.
sim::MediaState Media(sim::Lab& lab, uint8_t port, uint8_t target) {
  return dynamic_cast<sim::OpticalDrive&>(*lab.DeviceAt(port, target)).Media();
}

TEST(LabBuiltinTest, ListsFourVxoDrivesAndAnMoDriveOnTheFirstTwoPorts) {
  sim::TestLab t;
  ASSERT_TRUE(t.lab);
  std::vector<platform::PortInfo> ports = t.Host().ports();
  ASSERT_EQ(ports.size(), 4u);  // ports 2 and 3 hold the libraries
  // Port 0 holds four VXO drives and port 1 holds one MO drive; every listed VXO target must
  // report a vendor and a product.
  ASSERT_EQ(ports[0].targets.size(), 4u);
  ASSERT_EQ(ports[1].targets.size(), 1u);
  for (const platform::TargetInfo& target : ports[0].targets) {
    EXPECT_EQ(t.lab->DeviceAt(0, target.target)->Kind(), "vxo");
    EXPECT_FALSE(target.vendor.empty());
    EXPECT_FALSE(target.product.empty());
  }
  EXPECT_EQ(t.lab->DeviceAt(1, ports[1].targets[0].target)->Kind(), "mo");

  // A fresh WO test disc, a used RW test disc, no disc, the worn drive's
  // fresh WO test disc; an MO test disc.
  const std::pair<uint8_t, const char*> discs[] = {{1, "WO"}, {2, "RW"}, {5, "WO"}};
  // Targets 1, 2 and 5 on port 0 hold discs of the listed kinds, target 3 is empty, and the MO
  // drive at port 1, target 4 holds an MO disc.
  for (const auto& [target, kind] : discs) {
    sim::DiscInfo info;
    ASSERT_TRUE(t.lab->DiscIn(0, target, info));
    EXPECT_EQ(info.kind, kind);
  }
  sim::DiscInfo info;
  EXPECT_FALSE(t.lab->DiscIn(0, 3, info));
  ASSERT_TRUE(t.lab->DiscIn(1, 4, info));
  EXPECT_EQ(info.kind, "MO");
  auto* used = dynamic_cast<sim::OpticalDrive*>(t.lab->DeviceAt(0, 2).get());
  ASSERT_TRUE(used);
  // The used RW disc at target 2 carries five recorded test runs.
  EXPECT_EQ(used->CurrentDisc()->GetTestRuns().runs, 5u);

  std::vector<std::string> bench;
  for (const sim::BenchDisc& d : t.lab->Bench()) bench.push_back(d.info.kind);
  // The bench lists, in this order, the discs that are not in a drive.
  EXPECT_EQ(bench, (std::vector<std::string>{"CLEAN", "WO", "MO", "RW", "MO"}));
  // A fresh working directory selects the drive with the fresh WO test disc.
  ASSERT_TRUE(t.lab->DefaultDevice());
  // With a fresh working directory, the default device is port 0, target 1.
  EXPECT_EQ(*t.lab->DefaultDevice(), (std::pair<uint8_t, uint8_t>{0, 1}));
}

TEST(LabBuiltinTest, AnEjectedDiscIsStillEjectedInTheNextProgram) {
  labtest::TempDir dir;
  platform::VirtualClock clock;
  sim::LabOptions options;
  // The working directory is where Close keeps the lab state, and where the next Open finds it.
  options.workdir = dir.path();
  {
    sim::LabOpening opened = sim::Lab::Open(clock, options);
    ASSERT_TRUE(opened.lab) << opened.error;
    // The first TUR takes the power-on attention, so the eject that follows is not answered with
    // it.
    Tur(opened.lab->Host(), 0, 1);
    EXPECT_EQ(StartStop(opened.lab->Host(), 0, 1, true, false).scsiStatus, 0);
    EXPECT_EQ(Media(*opened.lab, 0, 1), sim::MediaState::Ejected);
    std::string error;
    ASSERT_TRUE(opened.lab->Close(error)) << error;
  }
  sim::LabOpening next = sim::Lab::Open(clock, options);
  ASSERT_TRUE(next.lab) << next.error;
  // Reopening gives no notes and target 1 is still ejected while target 2 stays ready; Reset
  // brings target 1 back to ready.
  EXPECT_TRUE(next.notes.empty());
  EXPECT_EQ(Media(*next.lab, 0, 1), sim::MediaState::Ejected);
  EXPECT_EQ(Media(*next.lab, 0, 2), sim::MediaState::Ready);
  std::string error;
  ASSERT_TRUE(next.lab->Reset(error)) << error;
  EXPECT_EQ(Media(*next.lab, 0, 1), sim::MediaState::Ready);
}

TEST(LabBuiltinTest, HandsSwapTheTestDiscForTheCleaningDiscAndBack) {
  sim::TestLab t;
  ASSERT_TRUE(t.lab);
  sim::OperatorHands hands(*t.lab);
  Tur(t.Host(), 0, 1);
  // The drive is unloaded before the simulated operator is asked to swap discs.
  ASSERT_EQ(StartStop(t.Host(), 0, 1, true, false).scsiStatus, 0);  // unload

  // A yes to insert-cleaning-disc for port 0, target 1 puts the CLEAN disc from the bench into
  // that drive.
  sim::HandsOutcome out = hands.OnQuestionAnswered("insert-cleaning-disc", true, 0, 1);
  EXPECT_TRUE(out.done) << out.message;
  sim::DiscInfo info;
  ASSERT_TRUE(t.lab->DiscIn(0, 1, info));
  EXPECT_EQ(info.kind, "CLEAN");

  // A yes to insert-test-disc puts the drive's own WO test disc, serial 0000000101, back in.
  out = hands.OnQuestionAnswered("insert-test-disc", true, 0, 1);
  EXPECT_TRUE(out.done) << out.message;
  ASSERT_TRUE(t.lab->DiscIn(0, 1, info));
  EXPECT_EQ(info.kind, "WO");
  EXPECT_EQ(info.serial, "0000000101");
  std::vector<std::string> bench;
  for (const sim::BenchDisc& d : t.lab->Bench()) bench.push_back(d.info.kind);
  // The bench holds the same discs as before, but CLEAN has moved to its end.
  EXPECT_EQ(bench, (std::vector<std::string>{"WO", "MO", "RW", "MO", "CLEAN"}));

  // The MO drive takes no cleaning disc.
  out = hands.OnQuestionAnswered("insert-cleaning-disc", true, 1, 4);
  // The answer for the MO drive fails and leaves an explanatory message instead.
  EXPECT_FALSE(out.done);
  EXPECT_EQ(out.message,
            "Simulated operator: cannot insert the cleaning disc at host adapter 1, target 4: "
            "the drive takes no such disc.");
}

TEST(LabBuiltinTest, DriveAndDiscFaultsNameTheirPlaceInTheLabFile) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"ports": [{"devices": [{"target": 1, "kind": "vxo", "disc": {"kind": "XX"}}]}]})",
       "lab.json: ports[0].devices[0].disc.kind: unknown disc kind \"XX\""},
      {R"({"ports": [{}, {"devices": [{"target": 2, "kind": "mo", "disc": {"kind": "WO"}}]}]})",
       "lab.json: ports[1].devices[0].disc.kind: an MO drive takes MO discs only"},
      {R"({"ports": [{"devices": [{"target": 1, "kind": "vxo", "speed": 2}]}]})",
       "lab.json: ports[0].devices[0].speed: unknown key"},
      {R"({"profiles": {"p": {"warp": 1}},
           "ports": [{"devices": [{"target": 1, "kind": "vxo", "timing": "p"}]}]})",
       "lab.json: ports[0].devices[0].timing.warp: unknown key"},
      {R"({"ports": [], "bench": [{"kind": "WO"}, {"serial": "0000000001"}]})",
       "lab.json: bench[1].kind: must be one of \"WO\", \"RW\", \"MO\", \"CLEAN\""},
      {R"({"ports": [{"devices": [{"target": 1, "kind": "tape"}]}]})",
       "lab.json: ports[0].devices[0].kind: unknown kind \"tape\" (known kinds: h-library, hv-library, mo, vxo)"},
  };
  platform::VirtualClock clock;
  // Each lab text is opened under the name lab.json and must fail, with an error that names the
  // file and the JSON path of the faulty key.
  for (const auto& [text, message] : cases) {
    sim::LabOptions options;
    options.labText = text;
    options.labSource = "lab.json";
    sim::LabOpening opened = sim::Lab::Open(clock, options);
    EXPECT_FALSE(opened.lab) << text;
    EXPECT_EQ(opened.error, message);
  }
}

TEST(LabBuiltinTest, TheFormatDocumentShowsTheBuiltinLab) {
  std::string doc;
  // VXO_SOURCE_DIR has to be defined when this builds; the document must contain the built-in lab
  // text word for word.
  ASSERT_EQ(platform::ReadWholeFile(std::string(VXO_SOURCE_DIR) + "/docs/lab-format.md", doc), 0);
  EXPECT_NE(doc.find(sim::BuiltinLabText()), std::string::npos)
      << "docs/lab-format.md must quote the built-in lab as it is";
}

}  // namespace

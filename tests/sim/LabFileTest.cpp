// Lab file parsing and validation: every fault gives one message that names
// the source and the place; nothing throws.

#include <gtest/gtest.h>

#include "LabTestSupport.h"
#include "sim/DriveFactories.h"
#include "sim/LabFile.h"
#include "sim/LabState.h"
#include "TestPaths.h"

namespace {

using sim::LabSpec;

// One parse failure. name becomes the test's suffix, and text is given to ParseLab under the
// source "lab". message need only appear somewhere in the error, so a case pins the stable leading
// part and any detail after it does not break the test.
struct BadLab {
  const char* name;
  const char* text;
  const char* message;  // expected part of the message
};

// A port with one device, the device's text spliced in.
#define ONE_DEVICE(device) "{\"ports\": [{\"devices\": [" device "]}]}"

const BadLab kBadLabs[] = {
    {"malformed", "{\n  \"ports\": [\n    {,}\n  ]\n}",
     "lab: line 3, column 6: malformed JSON: syntax error"},
    {"truncated", "{\"ports\": [", "lab: line 1, column 12: malformed JSON: syntax error while parsing value - unexpected end of input"},
    {"empty", "", "lab: line 1, column 1: malformed JSON"},
    {"top level array", "[]", "lab: (top level): must be an object"},
    {"unknown top key", "{\"ports\": [], \"portz\": 1}", "lab: portz: unknown key"},
    {"ports missing", "{\"name\": \"x\"}", "lab: (top level): the key \"ports\" is missing"},
    {"ports not array", "{\"ports\": {}}", "lab: ports: must be an array"},
    {"too many ports", "{\"ports\": [{},{},{},{},{},{},{},{},{}]}",
     "lab: ports: 9 ports; a lab has at most 8"},
    {"wrong format", "{\"format\": \"other\", \"ports\": []}",
     "lab: format: \"other\" is not a lab file"},
    {"future version", "{\"version\": 2, \"ports\": []}", "lab: version: 2 is out of range 1..1"},
    {"port not object", "{\"ports\": [3]}", "lab: ports[0]: must be an object"},
    {"unknown port key", "{\"ports\": [{}, {\"speed\": 10}]}", "lab: ports[1].speed: unknown key"},
    {"initiator too big", "{\"ports\": [{\"initiator\": 16}]}",
     "lab: ports[0].initiator: 16 is out of range 0..15"},
    {"initiator negative", "{\"ports\": [{\"initiator\": -1}]}",
     "lab: ports[0].initiator: -1 is out of range 0..15"},
    {"initiator huge", "{\"ports\": [{\"initiator\": 18446744073709551615}]}",
     "lab: ports[0].initiator: 18446744073709551615 is out of range 0..15"},
    {"initiator text", "{\"ports\": [{\"initiator\": \"7\"}]}",
     "lab: ports[0].initiator: must be an integer"},
    {"initiator fraction", "{\"ports\": [{\"initiator\": 6.5}]}",
     "lab: ports[0].initiator: must be an integer"},
    {"empty driver", "{\"ports\": [{\"driver\": \"\"}]}",
     "lab: ports[0].driver: must have 1 to 32 characters"},
    {"driver with space", "{\"ports\": [{\"driver\": \"A B\"}]}",
     "lab: ports[0].driver: must be printable characters without spaces"},
    {"transfer too small", "{\"ports\": [{\"maxTransfer\": 100}]}",
     "lab: ports[0].maxTransfer: 100 is out of range 512..67108864"},
    {"alignment not power", "{\"ports\": [{\"alignment\": 12}]}",
     "lab: ports[0].alignment: 12 is not a power of two"},
    {"devices not array", "{\"ports\": [{\"devices\": 1}]}",
     "lab: ports[0].devices: must be an array"},
    {"device not object", ONE_DEVICE("7"), "lab: ports[0].devices[0]: must be an object"},
    {"target missing", ONE_DEVICE("{\"kind\": \"fake\"}"),
     "lab: ports[0].devices[0]: the key \"target\" is missing"},
    {"kind missing", ONE_DEVICE("{\"target\": 1}"),
     "lab: ports[0].devices[0]: the key \"kind\" is missing"},
    {"target too big", ONE_DEVICE("{\"target\": 16, \"kind\": \"fake\"}"),
     "lab: ports[0].devices[0].target: 16 is out of range 0..15"},
    {"target is initiator", ONE_DEVICE("{\"target\": 7, \"kind\": \"fake\"}"),
     "lab: ports[0].devices[0].target: target 7 is the port's initiator id"},
    {"target is other initiator",
     "{\"ports\": [{\"initiator\": 3, \"devices\": [{\"target\": 3, \"kind\": \"fake\"}]}]}",
     "lab: ports[0].devices[0].target: target 3 is the port's initiator id"},
    {"duplicate target",
     ONE_DEVICE("{\"target\": 3, \"kind\": \"fake\"}, {\"target\": 4, \"kind\": \"fake\"}, "
                "{\"target\": 3, \"kind\": \"fake\"}"),
     "lab: ports[0].devices[2].target: target 3 is already used by ports[0].devices[0]"},
    {"unknown kind", ONE_DEVICE("{\"target\": 1, \"kind\": \"tape\"}"),
     "lab: ports[0].devices[0].kind: unknown kind \"tape\" (known kinds: fake, fakelib)"},
    {"kind not text", ONE_DEVICE("{\"target\": 1, \"kind\": 5}"),
     "lab: ports[0].devices[0].kind: must be a string"},
    {"unknown profile", ONE_DEVICE("{\"target\": 1, \"kind\": \"fake\", \"timing\": \"slow\"}"),
     "lab: ports[0].devices[0].timing: unknown profile \"slow\""},
    {"profiles not object", "{\"profiles\": [], \"ports\": []}", "lab: profiles: must be an object"},
    {"profile not object", "{\"profiles\": {\"fast\": 1}, \"ports\": []}",
     "lab: profiles.fast: must be an object"},
    {"bench not array", "{\"ports\": [], \"bench\": {}}", "lab: bench: must be an array"},
    {"bench disc bad", "{\"ports\": [], \"bench\": [{\"kind\": \"WO\"}, 4]}",
     "lab: bench[1]: a disc must be an object with a string \"kind\""},
};

// The fixture adds nothing; each kBadLabs entry runs as its own test through GetParam.
class BadLabTest : public testing::TestWithParam<BadLab> {};

// Each case gets a fresh LabSpec and error. The registry knows only the kinds fake and fakelib,
// which is why "tape" is refused with that list. Both checks run even if ParseLab succeeds, and
// the streamed error shows the actual message when the substring is absent.
TEST_P(BadLabTest, NamesThePlace) {
  const BadLab& c = GetParam();
  const sim::LabRegistry registry = labtest::FakeRegistry();
  LabSpec plan;
  std::string error;
  EXPECT_FALSE(sim::ParseLab(c.text, "lab", registry, plan, error));
  EXPECT_NE(error.find(c.message), std::string::npos) << "message: " << error;
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_'.
// For example, "target is initiator" yields target_is_initiator, and names must stay unique across
// the table. The cast to unsigned char keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Cases, BadLabTest, testing::ValuesIn(kBadLabs),
                         [](const testing::TestParamInfo<BadLab>& param) {
                           std::string name = param.param.name;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Parses the shared fake lab and checks values from each section. Port 1 sets no maxTransfer, so
// it gets the default of 0x100000, which is 1 MiB.
TEST(LabFileTest, ParsesPortsDevicesProfilesAndBench) {
  const sim::LabRegistry registry = labtest::FakeRegistry();
  LabSpec plan;
  std::string error;
  ASSERT_TRUE(sim::ParseLab(labtest::kFakeLab, "fake.json", registry, plan, error)) << error;
  EXPECT_EQ(plan.name, "fake lab");
  ASSERT_EQ(plan.ports.size(), 2u);
  EXPECT_EQ(plan.ports[0].driver, "PORTA");
  EXPECT_EQ(plan.ports[0].limits.maxTransfer, 65536u);
  // The alignment is kept as a mask, here 511, one less than a power-of-two alignment; that is why
  // an alignment of 12 is refused.
  EXPECT_EQ(plan.ports[0].limits.alignmentMask, 511u);
  EXPECT_EQ(plan.ports[1].initiatorId, 6);
  EXPECT_EQ(plan.ports[1].limits.maxTransfer, 0x100000u);  // the default
  ASSERT_EQ(plan.ports[0].devices.size(), 2u);
  const sim::LabDeviceSpec& d = plan.ports[0].devices[0];
  EXPECT_EQ(d.target, 1);
  EXPECT_EQ(d.kind, "fake");
  // where is the device's path in the file, in the same form the error messages use, so later
  // faults about this device can name its place.
  EXPECT_EQ(d.where, "ports[0].devices[0]");
  // The factory gets the device's own keys, the profile resolved.
  EXPECT_EQ(d.description,
            nlohmann::json::parse(
                R"({"timing": {"seekMs": 1}, "disc": {"kind": "WO", "serial": "WO-1"}})"));
  // Bench discs keep their file order; the first is the cleaning disc CL-1.
  ASSERT_EQ(plan.bench.size(), 2u);
  EXPECT_EQ(plan.bench[0].info.kind, "CLEAN");
  EXPECT_EQ(plan.bench[0].info.serial, "CL-1");
}

// identity is a 16-character value derived from the parsed content. a and b differ only in key
// order and whitespace and get the same identity, while c changes one value and gets another. A
// saved state carries it in its "lab" tag.
TEST(LabFileTest, IdentityFollowsContentNotLayout) {
  const sim::LabRegistry registry = labtest::FakeRegistry();
  LabSpec a, b, c;
  std::string error;
  ASSERT_TRUE(sim::ParseLab("{\"ports\": [], \"name\": \"x\"}", "a", registry, a, error));
  ASSERT_TRUE(sim::ParseLab("{\n  \"name\" : \"x\",\n  \"ports\" : [ ]\n}", "b", registry, b, error));
  ASSERT_TRUE(sim::ParseLab("{\"ports\": [], \"name\": \"y\"}", "c", registry, c, error));
  EXPECT_EQ(a.identity, b.identity);
  EXPECT_NE(a.identity, c.identity);
  EXPECT_EQ(a.identity.size(), 16u);
}

// A lab file or a saved state of about 140 bytes whose bench disc names runs
// as long as the largest disc loads at the cost of its text: the disc it
// describes holds no block one by one.
TEST(LabFileTest, ShortFilesNamingHugeRunsLoadAtTheCostOfTheirText) {
  // Two runs span the whole disc. The first marks blocks 0 through 2147483647 written. The second,
  // based on "erased", covers 7 through 7 + 2147483640 - 1 = 2147483646 and overrides the first
  // there. That leaves 0..6 and 2147483647 written and 7 unwritten, as the loop below checks.
  const std::string disc =
      R"({"kind":"RW","lastLba":2147483647,"testRuns":9,"blocks":[{"lba":0,"count":2147483648},)"
      R"({"lba":7,"count":2147483640,"base":"erased"}]})";
  const std::string lab = R"({"ports":[],"bench":[)" + disc + "]}";
  // Uses the default registry rather than FakeRegistry, so the bench disc is read by the disc code
  // itself.
  const sim::LabRegistry& registry = sim::LabRegistry::Defaults();
  LabSpec plan;
  std::string error;
  ASSERT_TRUE(sim::ParseLab(lab, "lab", registry, plan, error)) << error;
  ASSERT_EQ(plan.bench.size(), 1u);
  EXPECT_EQ(plan.bench[0].info.kind, "RW");

  // The state's "lab" tag must equal the identity given to ParseLabState, or the state counts as
  // another lab's. The same disc text sits under bench[0].disc.
  const std::string state = R"({"format":"vxo-lab-state","version":1,"lab":")" + plan.identity +
                            R"(","devices":[],"bench":[{"disc":)" + disc + "}]}";
  sim::LabStateData data;
  std::string problem;
  ASSERT_EQ(sim::ParseLabState(state, plan.identity, registry, data, problem),
            sim::LabStateRead::Loaded)
      << problem;
  ASSERT_EQ(data.bench.size(), 1u);

  // Both the lab file and the saved state must give a description that builds a disc with no
  // stored block and under 16 KiB of memory. Its cost follows the two runs, not the 2^31 blocks
  // they span.
  for (const nlohmann::json& d : {plan.bench[0].description, data.bench[0].description}) {
    auto built = sim::DiscFromDescription(d, "bench[0]", error);
    ASSERT_TRUE(built) << error;
    EXPECT_EQ(built->StoredBlocks(), 0u);
    EXPECT_LT(built->MemoryBytes(), 16384u);
    EXPECT_TRUE(built->IsWritten(6));
    EXPECT_FALSE(built->IsWritten(7));
    EXPECT_TRUE(built->IsWritten(2147483647));
  }
}

// ReadLabFile records the path as the plan's source. A missing file gives an error naming the path
// and ending in the system's text for the failure.
TEST(LabFileTest, ReadsAFileAndReportsAMissingOne) {
  const sim::LabRegistry registry = labtest::FakeRegistry();
  LabSpec plan;
  std::string error;
  const std::string path = std::string(VXO_TEST_DATA_DIR) + "/small.lab.json";
  ASSERT_TRUE(sim::ReadLabFile(path, registry, plan, error)) << error;
  EXPECT_EQ(plan.source, path);
  EXPECT_EQ(plan.ports.at(0).devices.at(0).target, 3);

  EXPECT_FALSE(sim::ReadLabFile("/nonexistent/lab.json", registry, plan, error));
  EXPECT_EQ(error, "Cannot read the lab file /nonexistent/lab.json: No such file or directory");
}

}  // namespace

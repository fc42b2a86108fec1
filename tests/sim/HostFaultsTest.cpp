// Faults staged on the simulated bus from the lab file's "faults" key: each
// reply as the host sees it, counted by occurrence, and the key's errors.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "sim/BuiltinLab.h"
#include "sim/Lab.h"

namespace sim {
namespace {

std::unique_ptr<Lab> LabWithFaults(platform::Clock& clock, const nlohmann::json& commands,
                                   std::string* error = nullptr) {
  nlohmann::json lab = nlohmann::json::parse(BuiltinLabText());
  lab["faults"]["commands"] = commands;
  LabOptions options;
  options.labText = lab.dump();
  LabOpening opened = Lab::Open(clock, options);
  if (error) *error = opened.error;
  return std::move(opened.lab);
}

platform::ScsiResult Send(Lab& lab, uint8_t port, uint8_t target, uint8_t opcode,
                          uint32_t length = 0) {
  static uint8_t buffer[256];
  platform::ScsiRequest r;
  r.port = port;
  r.target = target;
  r.cdb[0] = opcode;
  r.cdbLength = 6;
  if (opcode == 0x12) r.cdb[4] = static_cast<uint8_t>(length);
  r.direction = length ? platform::DataDirection::In : platform::DataDirection::None;
  r.data = length ? buffer : nullptr;
  r.length = length;
  return lab.Host().execute(r);
}

TEST(HostFaults, EachReplyAsTheHostSeesIt) {
  platform::VirtualClock clock;
  auto lab = LabWithFaults(
      clock, {{{"port", 0}, {"target", 1}, {"opcode", 0x12}, {"occurrence", 2}, {"reply", "busy"}},
              {{"port", 0}, {"target", 1}, {"opcode", 0x12}, {"occurrence", 4}, {"reply", "short"},
               {"bytes", 5}},
              {{"port", 0}, {"target", 1}, {"opcode", 0x00}, {"reply", "check"}, {"key", 3},
               {"asc", 0x11}},
              {{"port", 0}, {"target", 2}, {"opcode", 0x12}, {"reply", "removeDisc"}},
              {{"port", 0}, {"target", 3}, {"opcode", 0x00}, {"occurrence", 2},
               {"reply", "vanish"}}});
  ASSERT_TRUE(lab);
  // INQUIRY: the first as it is, the second busy, the third as it is, the
  // fourth cut to 5 bytes, then as it is (each fault counts its own).
  EXPECT_EQ(Send(*lab, 0, 1, 0x12, 36).transferred, 36u);
  EXPECT_EQ(Send(*lab, 0, 1, 0x12, 36).scsiStatus, 0x08);
  EXPECT_EQ(Send(*lab, 0, 1, 0x12, 36).transferred, 36u);
  const platform::ScsiResult cut = Send(*lab, 0, 1, 0x12, 36);
  EXPECT_EQ(cut.transferred, 5u);
  EXPECT_EQ(cut.scsiStatus, 0);
  EXPECT_EQ(Send(*lab, 0, 1, 0x12, 36).transferred, 36u);
  // CHECK CONDITION with the sense staged, ahead of the power-on attention.
  const platform::ScsiResult check = Send(*lab, 0, 1, 0x00);
  EXPECT_EQ(check.scsiStatus, 0x02);
  EXPECT_EQ(check.sense[2], 3);
  EXPECT_EQ(check.sense[12], 0x11);
  EXPECT_EQ(Send(*lab, 0, 1, 0x00).sense[2], 6);  // then the attention
  // The disc goes onto the bench before the command is answered.
  const size_t bench = lab->Bench().size();
  DiscInfo info;
  ASSERT_TRUE(lab->DiscIn(0, 2, info));
  Send(*lab, 0, 2, 0x12, 36);
  EXPECT_FALSE(lab->DiscIn(0, 2, info));
  EXPECT_EQ(lab->Bench().size(), bench + 1);
  // The device leaves the bus at its second TEST UNIT READY, for good.
  EXPECT_EQ(Send(*lab, 0, 3, 0x00).hostStatus, 0);
  EXPECT_EQ(Send(*lab, 0, 3, 0x00).hostStatus, 0x01);
  EXPECT_EQ(Send(*lab, 0, 3, 0x12, 36).hostStatus, 0x01);
  EXPECT_EQ(lab->Sim().DeviceAt(0, 3), nullptr);
}

TEST(HostFaults, ALabFileWithABadEntryIsRefused) {
  struct Case {
    nlohmann::json entry;
    const char* error;
  };
  const Case cases[] = {
      {{{"target", 1}}, "faults.commands[0].port: is missing"},
      {{{"port", 0}, {"target", 1}, {"reply", "later"}}, "faults.commands[0].reply: must be"},
      {{{"port", 0}, {"target", 16}}, "faults.commands[0].target"},
      {{{"port", 0}, {"target", 1}, {"when", 1}}, "faults.commands[0].when: unknown key"},
  };
  for (const Case& c : cases) {
    platform::VirtualClock clock;
    std::string error;
    EXPECT_FALSE(LabWithFaults(clock, nlohmann::json::array({c.entry}), &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace sim

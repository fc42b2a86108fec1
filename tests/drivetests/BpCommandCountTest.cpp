// The commands both basic performance tests send, counted by opcode over
// whole runs on simulated drives: a fresh disc, the second run on it (with
// the initial read), the per-band counters, and a run through recovered
// errors, a write error and the read that meets the unwritten blocks.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "drivetests/Basicperformancetest.h"
#include "drivetests/DriveTestLab.h"
#include "drivetests/Mobasicperf.h"

namespace {

using drivetest::DriveTestLab;
using Counts = std::map<uint8_t, int>;

constexpr char kVxoLab[] = R"({"ports": [{"devices": [
    {"target": 1, "kind": "vxo", "serial": "VX00000042",
     "disc": {"kind": "WO", "serial": "00000000A1", "signatureBlock": 0}},
    {"target": 2, "kind": "vxo", "serial": "VX00000043",
     "faults": {"recovered": [{"first": 0, "last": 79, "times": -1}],
                "medium": [{"first": 73500, "last": 73500, "failures": 1, "ops": ["write"]}]},
     "disc": {"kind": "WO", "serial": "00000000A2", "signatureBlock": 0}}]}]})";

struct Case {
  const char* name;
  const char* lab;  // empty: the built-in lab
  device::DeviceAddress drive;
  bool mo;
  bool mapBands;
  int runs;         // the commands of the last run are counted
  Counts expected;  // opcode -> commands
};

// Runs the test `runs` times on one lab and counts the last run's commands.
template <class Form>
Counts CountLastRun(const Case& c) {
  DriveTestLab t(c.lab);
  EXPECT_TRUE(t.lab) << t.error;
  if (!t.lab) return {};
  for (int i = 0; i < c.runs; ++i) {
    auto form = t.Open<Form>(c.drive);
    form->MapBandsCB.SetChecked(c.mapBands);
    t.commands.Reset();
    t.RunToEnd(*form, form->StartButton);
  }
  return t.commands.Counts();
}

std::string Text(const Counts& counts) {
  std::string text;
  for (const auto& [opcode, n] : counts)
    text += std::to_string(opcode) + ":" + std::to_string(n) + " ";
  return text;
}

TEST(BpCommandCounts, EachRunSendsTheSameCommands) {
  // TEST UNIT READY 00h, REQUEST SENSE 03h, INQUIRY 12h, MODE SENSE 1Ah,
  // START STOP UNIT 1Bh, READ CAPACITY 25h, READ(10) 28h, SEEK(10) 2Bh,
  // ERASE(10) 2Ch, WRITE AND VERIFY(10) 2Eh, VERIFY(10) 2Fh, SYNCHRONIZE
  // CACHE(10) 35h, LOG SELECT 4Ch, LOG SENSE 4Dh.
  const Case cases[] = {
      {"VXO fresh disc", kVxoLab, {0, 1, 0}, false, false, 1,
       {{0x00, 21}, {0x03, 1}, {0x12, 4}, {0x1A, 3}, {0x1B, 24}, {0x25, 6}, {0x28, 803},
        {0x2B, 900}, {0x2E, 800}, {0x35, 52}, {0x4C, 3}, {0x4D, 52}}},
      {"VXO second run, bands mapped", kVxoLab, {0, 1, 0}, false, true, 2,
       {{0x00, 23}, {0x03, 1}, {0x12, 4}, {0x1A, 3}, {0x1B, 24}, {0x25, 7}, {0x28, 1604},
        {0x2B, 900}, {0x2E, 800}, {0x35, 151}, {0x4C, 4}, {0x4D, 151}}},
      {"VXO recovered and write errors", kVxoLab, {0, 2, 0}, false, false, 1,
       {{0x00, 21}, {0x03, 1}, {0x12, 4}, {0x1A, 3}, {0x1B, 24}, {0x25, 6}, {0x28, 37},
        {0x2B, 900}, {0x2E, 34}, {0x35, 5}, {0x4C, 3}, {0x4D, 5}}},
      {"MO fresh disc", "", {1, 4, 0}, true, false, 1,
       {{0x00, 27}, {0x12, 1}, {0x1B, 32}, {0x25, 7}, {0x28, 152}, {0x2B, 600}, {0x2C, 49},
        {0x2E, 100}, {0x2F, 49}, {0x4C, 16}, {0x4D, 12}}},
      {"MO second run, bands mapped", "", {1, 4, 0}, true, true, 2,
       {{0x00, 27}, {0x12, 1}, {0x1B, 32}, {0x25, 7}, {0x28, 251}, {0x2B, 600}, {0x2C, 49},
        {0x2E, 100}, {0x2F, 49}, {0x4C, 16}, {0x4D, 604}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Counts counts = c.mo ? CountLastRun<drivetests::TMOBPTestForm>(c)
                               : CountLastRun<drivetests::TBPTestForm>(c);
    EXPECT_EQ(counts, c.expected) << Text(counts);
  }
}

}  // namespace

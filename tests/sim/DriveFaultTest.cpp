// Injected faults of the simulated drives, and their thread safety.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "sim/DriveTestBench.h"

namespace {

using commands::kVxoBlockSize;
using sim::CommandFault;
using sim::Disc;
using sim::DiscKind;
using sim::FaultReply;
using sim::testing::DriveBench;

// Every test here talks to host adapter kHa and to the VXO target of the bench.
constexpr uint8_t kHa = DriveBench::kHa;
constexpr uint8_t kT = DriveBench::kVxo;

// One case of a command fault: the fault to add, the four statuses it should produce, and the
// sense the first 263 should carry.
struct CommandCase {
  const char* name;
  CommandFault fault;
  // Results of TEST UNIT READY, READ CAPACITY, TEST UNIT READY, TEST UNIT READY.
  std::vector<device::StatusCode> results;
  uint8_t key;  // sense key of the first 263
  uint8_t asc;
};

TEST(DriveFault, CommandFaultsAnswerTheChosenCommands) {
  // The positional fault reads as follows: the opcode to match (-1 matches the first command
  // whatever its opcode), the occurrence to start at, the number of times (-1 for every one), the
  // reply, then the key and ASC. For "busy twice", opcode 0x00 from its first occurrence two times
  // makes the first and second TUR busy (8). Those are commands 0 and 2, so READ CAPACITY in
  // between is untouched. "second TUR only" starts at occurrence 2, which hits command 2.
  const CommandCase cases[] = {
      {"not ready once", {0x00, 1, 1, FaultReply::CheckCondition, 2, 0x04, 0x00, {}, 0}, {263, 0, 0, 0}, 2, 0x04},
      {"unit attention", {-1, 1, 1, FaultReply::CheckCondition, 6, 0x29, 0x00, {}, 0}, {263, 0, 0, 0}, 6, 0x29},
      {"busy twice", {0x00, 1, 2, FaultReply::Busy, 0, 0, 0, {}, 0}, {8, 0, 8, 0}, 0, 0},
      {"second TUR only", {0x00, 2, 1, FaultReply::CheckCondition, 4, 0x44, 0x00, {}, 0}, {0, 0, 263, 0}, 4, 0x44},
      {"every capacity", {0x25, 1, -1, FaultReply::CheckCondition, 3, 0x31, 0x00, {}, 0}, {0, 263, 0, 0}, 3, 0x31},
      {"no answer", {0x00, 1, 1, FaultReply::NoAnswer, 0, 0, 0, {}, 0}, {17, 0, 0, 0}, 0, 0},
  };
  for (const CommandCase& c : cases) {
    DriveBench b;
    b.LoadVxo(std::make_shared<Disc>(DiscKind::WriteOnce));
    b.vxo->AddCommandFault(c.fault);
    std::vector<device::StatusCode> got;
    uint8_t key = 0, asc = 0;
    uint8_t cap[8];
    for (int i = 0; i < 4; ++i) {
      // Command 1 is READ CAPACITY (opcode 0x25); the other three are TEST UNIT READY.
      const device::StatusCode st =
          i == 1 ? b.drive->ReadCapacity(kHa, kT, 0, 8, cap, b.sense.data()) : b.Tur();
      // Only the first 263 is sampled; the key == 0 guard keeps later failures from overwriting
      // it.
      if (st == 263 && key == 0) key = b.Key(), asc = b.Asc();
      got.push_back(st);
    }
    EXPECT_EQ(got, c.results) << c.name;
    EXPECT_EQ(key, c.key) << c.name;
    EXPECT_EQ(asc, c.asc) << c.name;
  }
}

// A short reply: the READ ends GOOD having moved only the blocks that fit
// the bytes it was allowed (the transport says 18, an under-run), and the
// rest of the host's buffer keeps what it held.
TEST(DriveFault, ShortReplyMovesNoMoreThanItsBytes) {
  DriveBench b;
  b.LoadVxo(std::make_shared<Disc>(DiscKind::Rewritable));
  std::vector<uint8_t> data(8 * kVxoBlockSize, 9);
  ASSERT_EQ(b.drive->WriteAndVerify(kHa, kT, 0, 0, 8, data.data(), b.sense.data()), 0);
  CommandFault fault;
  fault.opcode = 0x28;
  fault.reply = FaultReply::Short;
  // 3 * kVxoBlockSize + 100 allows three whole blocks plus 100 bytes. The 100 bytes are too few
  // for a fourth block, so received rounds down to three blocks.
  fault.bytes = 3 * kVxoBlockSize + 100;  // three whole blocks and a piece
  b.vxo->AddCommandFault(fault);
  std::vector<uint8_t> in(8 * kVxoBlockSize, 0xEE);
  uint32_t received = 0;
  EXPECT_EQ(b.drive->Read10(kHa, kT, 0, false, 0, 8, in.data(), b.sense.data(), &received), 18);
  EXPECT_EQ(received, 3 * kVxoBlockSize);
  EXPECT_EQ(in[3 * kVxoBlockSize - 1], 9);
  EXPECT_EQ(in[3 * kVxoBlockSize], 0xEE);
  // The sectors-read counter counts only the blocks actually moved.
  EXPECT_EQ(b.vxo->Counter37(sim::page37::kSectorsRead), 3u);
  // Once only: the next READ moves everything.
  EXPECT_EQ(b.drive->Read10(kHa, kT, 0, false, 0, 8, in.data(), b.sense.data(), &received), 0);
  EXPECT_EQ(received, 8 * kVxoBlockSize);
}

TEST(DriveFault, MediumErrorClearsAfterItsFailuresAsMapMediaRetries) {
  DriveBench b;
  b.LoadVxo(std::make_shared<Disc>(DiscKind::Rewritable));
  std::vector<uint8_t> data(100 * kVxoBlockSize, 9);
  ASSERT_EQ(b.drive->WriteAndVerify(kHa, kT, 0, 0, 100, data.data(), b.sense.data()), 0);
  // A medium error over LBA 40 to 40 that fails three times for VERIFY or READ and then clears.
  b.vxo->AddMediumError({40, 40, 3, sim::kOpVerify | sim::kOpRead});
  // The multi-block verify fails at 40, then single-block retries: two more
  // failures, then success on the third retry.
  EXPECT_EQ(b.drive->Verify(kHa, kT, 0, false, 0, 100, b.sense.data()), 263);
  EXPECT_EQ(b.Key(), 3);
  EXPECT_EQ(b.Asc(), 0x11);
  EXPECT_EQ(b.Info(), 40u);
  EXPECT_EQ(b.drive->Verify(kHa, kT, 0, false, 40, 1, b.sense.data()), 263);
  EXPECT_EQ(b.drive->Verify(kHa, kT, 0, false, 40, 1, b.sense.data()), 263);
  EXPECT_EQ(b.drive->Verify(kHa, kT, 0, false, 40, 1, b.sense.data()), 0);
  // The error has used up its three failures, so a READ over LBA 40 now succeeds.
  EXPECT_EQ(b.drive->Read10(kHa, kT, 0, false, 0, 80, data.data(), b.sense.data()), 0);
  // Page 05h counts all three failures as uncorrected.
  EXPECT_EQ(b.vxo->CounterPage(0x05).uncorrected, 3u);

  // A range that never clears fails reads too, after the good blocks before it.
  b.vxo->AddMediumError({60, 61, -1, sim::kOpRead});
  // A READ of 50 to 69 stops at 60, and the sense information field names that block.
  EXPECT_EQ(b.drive->Read10(kHa, kT, 0, false, 50, 20, data.data(), b.sense.data()), 263);
  EXPECT_EQ(b.Info(), 60u);
  EXPECT_EQ(b.drive->Read10(kHa, kT, 0, false, 61, 1, data.data(), b.sense.data()), 263);
  // Only the two failing READs count as uncorrected reads on page 37h; the three VERIFY failures
  // above do not.
  EXPECT_EQ(b.vxo->Counter37(sim::page37::kUncorrectedReads), 2u);

  // A write error: the blocks before it are written.
  b.vxo->AddMediumError({150, 150, 1, sim::kOpWrite});
  EXPECT_EQ(b.drive->WriteAndVerify(kHa, kT, 0, 140, 20, data.data(), b.sense.data()), 263);
  EXPECT_EQ(b.Key(), 3);
  EXPECT_EQ(b.Asc(), 0x0C);
  EXPECT_EQ(b.Info(), 150u);
  EXPECT_TRUE(b.vxo->CurrentDisc()->IsWritten(149));
  EXPECT_FALSE(b.vxo->CurrentDisc()->IsWritten(150));
}

// A recovered error over 500 to 599 for two writes. The first two 40-block writes touch the range
// and end with 263, key 1 and vendor byte E0h. The third, 560 to 599, still overlaps the range but
// ends GOOD because the two times are used up. FirstBlank finding nothing shows that all 120
// blocks were written even when the status reported an error.
TEST(DriveFault, RecoveredErrorsCarryVendorByteE0AndStillWrite) {
  DriveBench b;
  b.LoadVxo(std::make_shared<Disc>(DiscKind::WriteOnce));
  b.vxo->AddRecoveredError({500, 599, 2, sim::kOpWrite});
  std::vector<uint8_t> data(80 * kVxoBlockSize, 4);
  for (int i = 0; i < 3; ++i) {
    // Clears byte 21 so that an E0h from the previous round cannot pass the check.
    b.sense[21] = 0;
    const device::StatusCode st =
        b.drive->WriteAndVerify(kHa, kT, 0, 480 + 40 * i, 40, data.data(), b.sense.data());
    if (i < 2) {
      EXPECT_EQ(st, 263);
      EXPECT_EQ(b.Key(), 1);
      EXPECT_EQ(b.sense[21], 0xE0);
    } else {
      EXPECT_EQ(st, 0);
    }
  }
  EXPECT_EQ(b.vxo->CurrentDisc()->FirstBlank(480, 120), std::nullopt);
}

TEST(DriveFault, AVanishedDriveTimesOutAndChargesTheSelectionTime) {
  DriveBench b;
  b.vxo->SetVanished(true);
  const uint64_t ms = b.Elapsed([&] { EXPECT_EQ(b.Tur(), 17); });
  // The time charged for a vanished drive is exactly the drive's selection timeout.
  EXPECT_EQ(ms, b.vxo->Timing().selectionTimeoutMs);
  b.vxo->SetVanished(false);
  EXPECT_EQ(b.Tur(), 263);  // back, without a disc
  // The host's own detach works the same way for the executor.
  b.host.Detach(0, kT);
  EXPECT_EQ(b.Tur(), 17);
}

// Applying a fault description normalises it: the ops list becomes a bitmask, and a recovered
// entry without "last" ends at its "first" (5). Opcodes are plain JSON numbers, so 40 is 0x28.
// ToJson followed by Apply must reproduce the same JSON.
TEST(DriveFault, FaultsFromTheDescriptionAreValidated) {
  sim::FaultSet f;
  std::string error;
  ASSERT_TRUE(f.Apply(nlohmann::json::parse(R"({
      "rates": {"writeRelocation": 0.001, "seed": 9},
      "medium": [{"first": 10, "last": 12, "failures": 2, "ops": ["read"]}],
      "recovered": [{"first": 5, "times": -1}],
      "commands": [{"opcode": 40, "occurrence": 3, "reply": "busy"},
                   {"opcode": 40, "reply": "short", "bytes": 4096}]})"),
                      "faults", error))
      << error;
  EXPECT_EQ(f.medium[0].ops, sim::kOpRead);
  EXPECT_EQ(f.recovered[0].last, 5u);
  EXPECT_EQ(f.commands[0].opcode, 0x28);
  EXPECT_EQ(f.commands[1].reply, FaultReply::Short);
  EXPECT_EQ(f.commands[1].bytes, 4096u);
  EXPECT_EQ(f.rates.seed, 9u);
  sim::FaultSet back;
  ASSERT_TRUE(back.Apply(f.ToJson(), "faults", error)) << error;
  EXPECT_EQ(back.ToJson(), f.ToJson());
  const std::pair<const char*, const char*> bad[] = {
      {R"({"medium": [{"first": 10, "last": 5}]})", "faults.medium[0].last: must be a whole number from 10 to 4294967295"},
      {R"({"commands": [{"reply": "maybe"}]})", "faults.commands[0].reply: must be \"check\", \"busy\", \"noAnswer\" or \"short\""},
      {R"({"rates": {"ecc": 2}})", "faults.rates.ecc: must be a number from 0 to 1"},
      {R"({"medium": [{"first": 1, "ops": ["seek"]}]})", "faults.medium[0].ops: must be a list of \"read\", \"write\", \"verify\""},
      {R"({"hiccup": 1})", "faults.hiccup: unknown key"},
  };
  // A fresh FaultSet for each bad case; the shared error string is overwritten by each failing
  // Apply.
  for (const auto& [text, message] : bad) {
    sim::FaultSet g;
    EXPECT_FALSE(g.Apply(nlohmann::json::parse(text), "faults", error)) << text;
    EXPECT_EQ(error, message);
  }
}

// A worker thread writes 200 runs of 8 blocks while the main thread keeps reading the counters,
// the saved state and the identity. The worker has its own sense buffer, so the two threads share
// only the drive.
TEST(DriveFault, StateCanBeReadWhileAWorkerRunsCommands) {
  DriveBench b;
  b.LoadVxo(std::make_shared<Disc>(DiscKind::Rewritable));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    std::vector<uint8_t> data(8 * kVxoBlockSize, 1);
    device::SenseBuffer sense{};
    for (uint32_t i = 0; i < 200; ++i)
      b.drive->WriteAndVerify(kHa, kT, 0, i * 8, 8, data.data(), sense.data());
    done = true;
  });
  uint64_t reads = 0;
  while (!done) {
    // Summing the values gives the polling loop a use for them, and the final check shows that it
    // saw progress.
    reads += b.vxo->Counter37(1) + b.vxo->CommandCount();
    (void)b.vxo->SaveState();
    (void)b.vxo->Identity();
  }
  worker.join();
  // Counter 1 of page 37h counts blocks written: 200 × 8 = 1600.
  EXPECT_EQ(b.vxo->Counter37(1), 1600u);
  EXPECT_GT(reads, 0u);
}

}  // namespace

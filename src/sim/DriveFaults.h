#pragma once
// Injected faults of a simulated drive: medium errors on LBA ranges that clear
// after a number of failed attempts, recovered errors, a CHECK CONDITION with
// given sense (or BUSY, or no answer) for a given command, and the rates of
// relocations, retries and ECC corrections that feed the drive's counters.
// Rates draw from a seeded generator, so a run repeats exactly.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

// Which commands a medium or recovered error hits.
enum FaultOps : uint8_t { kOpRead = 1, kOpWrite = 2, kOpVerify = 4, kOpAll = 7 };

// Blocks first..last fail with MEDIUM ERROR `failures` times each, then
// succeed (failures < 0: never clear).
struct MediumErrorFault {
  uint32_t first = 0;
  uint32_t last = 0;
  int failures = -1;
  uint8_t ops = kOpAll;
};

// A command touching first..last completes but answers RECOVERED ERROR
// (sense key 1, ASC 17h/01h, vendor byte 21 = E0h, information = the LBA),
// `times` times in all (< 0: always).
struct RecoveredErrorFault {
  uint32_t first = 0;
  uint32_t last = 0;
  int times = 1;
  uint8_t ops = kOpWrite;
};

// The answer a command gets instead of its own.
enum class FaultReply : uint8_t {
  CheckCondition,  // status 02h with the given sense
  Busy,            // status 08h
  NoAnswer,        // selection time-out (the target does not answer)
  Short,           // the command's own answer, its data-in cut to `bytes`
};

// A command (opcode, or any command when opcode < 0) answered with `reply`.
// occurrence n > 0: from the n-th such command on (counted from when the fault
// was added); times: how many commands in all (< 0: every one).
struct CommandFault {
  int opcode = -1;
  int occurrence = 1;
  int times = 1;
  FaultReply reply = FaultReply::CheckCondition;
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  std::optional<uint8_t> byte21;  // vendor sense byte 21
  uint32_t information = 0;       // sense bytes 3..6 (valid bit set when non-zero)
  uint32_t bytes = 0;             // Short: the most bytes the data-in phase moves
};

// Probabilities per block (or per seek) of the counted events.
struct ErrorRates {
  double writeRelocation = 0;   // block relocated while writing (adds a grown defect)
  double slip = 0;              // of those, slipped instead of relocated
  double verifyRelocation = 0;  // block relocated by the verify pass
  double writeRetry = 0;        // write retried
  double readRetry = 0;         // read retried
  double seekRetry = 0;         // per SEEK: a read retry while settling
  double ecc = 0;               // read block needed ECC correction
  uint32_t maxCorrectedBytes = 8;  // bytes corrected in such a block: 1..max
  double verifyRetry = 0;       // verify pass retried (MO page 05h)
  double eraseRetry = 0;        // erase retried (MO page 33h)
  double blankRetry = 0;        // blank verify retried (MO page 34h)
  uint64_t seed = 1;
};

// Blocks first..last (and seeks to them) take their own rates: each rate the
// band names replaces the drive's rate there, the others stay the drive's.
struct RateBand {
  uint32_t first = 0;
  uint32_t last = 0;
  std::vector<std::pair<double ErrorRates::*, double>> rates;
  std::optional<uint32_t> maxCorrectedBytes;
};

// READ returns blocks first..last (those that hold data) with the 32-bit word
// at byte `offset` replaced by `value` (big-endian; without a value, the
// stored word with every bit inverted). Offset 0 with value 0 gives a block
// without its header.
struct CorruptRead {
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t offset = 24;
  std::optional<uint32_t> value;
};

struct FaultSet {
  std::vector<MediumErrorFault> medium;
  std::vector<RecoveredErrorFault> recovered;
  std::vector<CommandFault> commands;
  std::vector<RateBand> bands;
  std::vector<CorruptRead> corrupt;
  ErrorRates rates;

  // The rates that hold for a block (or a seek to it).
  ErrorRates RatesAt(uint32_t lba) const;

  // Reads a "faults" object (keys in docs/sim-drives.md); false with
  // "<where>.<key>: ..." on an unknown key or a bad value.
  bool Apply(const nlohmann::json& j, const std::string& where, std::string& error);
  nlohmann::json ToJson() const;
};

// A small deterministic generator (xorshift64*) for the rates.
class FaultRandom {
 public:
  explicit FaultRandom(uint64_t seed = 1) { Seed(seed); }
  void Seed(uint64_t seed) { state_ = seed ? seed : 0x9E3779B97F4A7C15ull; }
  uint64_t State() const { return state_; }
  void SetState(uint64_t s) { state_ = s ? s : 1; }
  uint64_t NextU64();
  // Uniform in [0, 1).
  double NextUnit();
  // true with probability p.
  bool Chance(double p) { return p > 0 && NextUnit() < p; }

 private:
  uint64_t state_ = 1;
};

}  // namespace sim

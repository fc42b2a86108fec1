#pragma once
// A simulated optical disc: write-once (WO), rewritable (RW), magneto-optical
// (MO) or cleaning disc, with up to two sides. Each side has its own serial
// number, its blocks, its defect lists and optionally pre-written test bands.
//
// Blocks are stored sparsely: a block that is a known pattern (the test
// pattern block or all zeros) with its first 24 bytes changed costs those
// 24 bytes and a few more; other blocks cost the bytes that differ from the
// nearer pattern. A run of such blocks read from a description or saved
// state (equal heads, or a counter in the head stepping by one), and an
// erased range, is held as one entry whatever its length. A disc is safe to
// share between threads: every operation takes the disc's own lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

enum class DiscKind : uint8_t { WriteOnce, Rewritable, MagnetoOptical, Cleaning };

// "WO", "RW", "MO", "CLEAN".
const char* DiscKindName(DiscKind kind);
std::optional<DiscKind> DiscKindFromName(std::string_view name);

// One entry of a defect list.
struct DefectEntry {
  uint32_t pba = 0;         // physical block address
  uint32_t lba = 0;         // logical block address
  uint32_t rpba = 0;        // replacement physical block address
  uint8_t code = 0;         // defect code, 5 bits
  bool prime = false;       // found by the factory certification
  uint32_t driveValue = 0;  // 24-bit drive value
  friend bool operator==(const DefectEntry&, const DefectEntry&) = default;
};

// Pre-written test bands, as the basic performance tests lay them out:
// `runs` runs, run r written in each of the 50 band areas with use count r.
struct TestRuns {
  uint32_t runs = 0;
  std::string serial;  // drive serial in the VXO test block headers (10 characters)
  friend bool operator==(const TestRuns&, const TestRuns&) = default;
};

class Disc {
 public:
  static constexpr uint32_t kVxoBlockSize = 8192;
  static constexpr uint32_t kVxoLastLba = 1835007;
  static constexpr uint32_t kMoLastLba = 1247999;

  // Default block size and last LBA by kind (VXO 8,192 bytes; MO 2,048).
  Disc(DiscKind kind, uint32_t blockSize = 0, uint32_t lastLba = 0, int sides = 2);
  ~Disc();
  Disc(const Disc&) = delete;
  Disc& operator=(const Disc&) = delete;

  // Builds a disc from its description or saved state (keys in
  // docs/sim-drives.md). A bad description gives nullptr and a message that
  // starts with `where` ("ports[0].devices[1].disc.kind: unknown disc kind \"XX\"").
  static std::shared_ptr<Disc> FromJson(const nlohmann::json& description,
                                        const std::string& where, std::string& error);
  // The disc as a description that FromJson restores exactly (contents included).
  nlohmann::json ToJson() const;
  // A copy with the same contents.
  std::shared_ptr<Disc> Clone() const;

  DiscKind Kind() const { return kind_; }
  bool IsCleaning() const { return kind_ == DiscKind::Cleaning; }
  uint32_t BlockSize() const { return blockSize_; }
  uint32_t LastLba() const { return lastLba_; }
  int SideCount() const { return sideCount_; }

  // The side facing the drive's head (0 = side A).
  int Side() const;
  void SetSide(int side);
  // Turns the disc over (a library that inverts the disc).
  void Flip();

  bool WriteProtected() const;
  void SetWriteProtected(bool on);
  std::string Barcode() const;
  void SetBarcode(const std::string& barcode);

  // Serial number of the side facing the head: 40 bits, shown as 10
  // lower-case hexadecimal digits.
  uint64_t Serial() const;
  std::string SerialText() const;
  uint64_t SerialOf(int side) const;
  void SetSerial(int side, uint64_t serial);

  // Contents of the side facing the head. LBAs above LastLba() are blank and
  // cannot be written.
  bool IsWritten(uint32_t lba) const;
  // First blank / first written LBA in [lba, lba + count), if any.
  std::optional<uint32_t> FirstBlank(uint32_t lba, uint32_t count) const;
  std::optional<uint32_t> FirstWritten(uint32_t lba, uint32_t count) const;
  // Copies BlockSize() bytes of the block to out; a blank block reads as
  // zeros and gives false.
  bool ReadBlock(uint32_t lba, uint8_t* out) const;
  // Reads `count` consecutive blocks; stops before the first blank one and
  // returns the number of blocks copied.
  uint32_t ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out) const;
  void WriteBlock(uint32_t lba, const uint8_t* data);
  void WriteBlocks(uint32_t lba, uint32_t count, const uint8_t* data);
  // Makes blocks blank again (rewritable and MO discs; the caller checks).
  // Costs what the range holds, not its length.
  void EraseBlocks(uint32_t lba, uint32_t count);
  // Writes `count` blocks held as one run: each is the test pattern block
  // (patternBase) or zeros with `head` (24 bytes) over its first bytes; with
  // stepAt >= 0 the big-endian counter of stepWidth bytes at stepAt grows by
  // one per block. Costs the same for any count.
  void WriteRun(uint32_t lba, uint32_t count, bool patternBase, const uint8_t* head,
                int stepAt = -1, int stepWidth = 0);

  // Test disc set-up on the side facing the head.
  // Writes the test signature ('T','E','S','T' at offsets 100, 110, 120, 140)
  // into block LastLba() - fromEnd (fromEnd 0..4).
  void WriteSignature(uint32_t fromEnd);
  // Lays out pre-written test bands (VXO or MO header layout by kind).
  void SetTestRuns(const TestRuns& runs);
  TestRuns GetTestRuns() const;

  // Defect lists of the side facing the head.
  std::vector<DefectEntry> PrimaryDefects() const;
  std::vector<DefectEntry> GrownDefects() const;
  void SetPrimaryDefects(std::vector<DefectEntry> list);
  void AddGrownDefect(const DefectEntry& entry);

  // Cleaning disc: the number of cleanings it has done.
  uint32_t Cleanings() const;
  void CountCleaning();

  // Memory held by the block stores of both sides, in bytes (an estimate of
  // the heap it takes, containers included).
  size_t MemoryBytes() const;
  // Blocks held one by one in the block store of the side facing the head
  // (runs held as one entry are not counted).
  size_t StoredBlocks() const;

 private:
  struct SideData;
  SideData& Cur();
  const SideData& Cur() const;

  const DiscKind kind_;
  const uint32_t blockSize_;
  const uint32_t lastLba_;
  const int sideCount_;
  mutable std::mutex mutex_;
  int side_ = 0;
  bool writeProtected_ = false;
  std::string barcode_;
  uint32_t cleanings_ = 0;
  std::vector<std::unique_ptr<SideData>> sides_;
};

}  // namespace sim

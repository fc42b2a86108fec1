/*
 * Simulates an optical disc with one or two sides, each a sparse block store. A block is resolved
 * in a fixed order. First comes an entry held on its own in a chunk of 256: it keeps a 24-byte
 * head, a base (the test pattern or zeros) and an optional diff of the rest. Next comes a run of
 * blocks kept as one span, then the pre-written test bands computed from the geometry and the
 * side's test runs. Anything else reads as blank. Every public member takes `mutex_` and works on
 * the current side. ToJson and FromJson convert to and from the description format, and Clone goes
 * through both.
 */
#include "sim/Disc.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "commands/TestPattern.h"
#include "sim/Base64.h"
#include "sim/DriveJson.h"

namespace sim {
namespace {

struct KindName {
  DiscKind kind;
  const char* name;
};
// Maps kinds to names in both directions; a kind not listed prints as "?".
constexpr KindName kKindNames[] = {
    {DiscKind::WriteOnce, "WO"},
    {DiscKind::Rewritable, "RW"},
    {DiscKind::MagnetoOptical, "MO"},
    {DiscKind::Cleaning, "CLEAN"},
};

// The first 24 bytes of a block are stored verbatim; the rest is rebuilt from the base and, where
// present, a diff.
constexpr size_t kHead = 24;          // bytes kept in every block entry
// A chunk's key is `lba >> 8` and the entry's index is `lba & 255`.
constexpr uint32_t kChunkShift = 8;   // 256 blocks per chunk
constexpr uint32_t kChunkSize = 1u << kChunkShift;
// The disc below its last ten blocks is split into this many band areas, one band each.
constexpr uint32_t kBands = 50;
// Blocks per band on a disc that is not magneto-optical.
constexpr uint32_t kVxoSlice = 1280;

// Block states live in the low seven bits of Entry::state; bit 7 is the diff flag.
enum : uint8_t { kNone = 0, kWritten = 1, kErased = 2 };
enum : uint8_t { kBaseZero = 0, kBasePattern = 1 };

const uint8_t* Pattern() { return commands::TestPattern::CachedPattern8K(); }
const uint8_t* Zeros() {
  // 8192 zero bytes, which is the largest block size the constructor allows, so any block can be
  // copied from it.
  static const std::array<uint8_t, 8192> zeros{};
  return zeros.data();
}

// Differences of bytes [kHead, size) of `data` from `base`, as runs of
// <offset u16><length u16><bytes>; runs closer than 5 bytes are merged.
std::vector<uint8_t> Diff(const uint8_t* data, const uint8_t* base, size_t size) {
  // The scan starts at kHead because the head is stored apart. A run absorbs a gap of up to four
  // equal bytes, and the fifth equal byte ends it. Example: bytes 30 and 34 differ and bytes
  // 31..33 match, which gives one run at offset 30 of length 5. Bytes 30 and 36 differ, which
  // gives two runs. Offsets and lengths fit in 16 bits because blocks are at most 8192 bytes.
  std::vector<uint8_t> out;
  size_t i = kHead;
  while (i < size) {
    if (data[i] == base[i]) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    size_t same = 0;
    for (size_t k = end; k < size; ++k) {
      if (data[k] == base[k]) {
        if (++same >= 5) break;
      } else {
        same = 0;
        end = k + 1;
      }
    }
    const size_t len = end - i;
    out.push_back(static_cast<uint8_t>(i >> 8));
    out.push_back(static_cast<uint8_t>(i));
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), data + i, data + end);
    i = end;
  }
  return out;
}

// Applies runs made by Diff; runs outside the block are ignored.
void ApplyDiff(uint8_t* block, size_t size, const std::vector<uint8_t>& diff) {
  // A run whose bytes extend past the end of the diff stops decoding. A run that does not fit in
  // the block is skipped, and the runs after it still apply.
  size_t p = 0;
  while (p + 4 <= diff.size()) {
    const size_t off = (size_t{diff[p]} << 8) | diff[p + 1];
    const size_t len = (size_t{diff[p + 2]} << 8) | diff[p + 3];
    p += 4;
    if (p + len > diff.size()) return;
    if (off + len <= size) std::memcpy(block + off, diff.data() + p, len);
    p += len;
  }
}

// Stricter than ApplyDiff. It rejects a cut header, cut run data, a run that reaches into the head
// (offset under 24) and a run past the block. An empty diff passes.
bool ValidDiff(const std::vector<uint8_t>& diff, size_t size) {
  size_t p = 0;
  while (p < diff.size()) {
    if (p + 4 > diff.size()) return false;
    const size_t off = (size_t{diff[p]} << 8) | diff[p + 1];
    const size_t len = (size_t{diff[p + 2]} << 8) | diff[p + 3];
    p += 4;
    if (p + len > diff.size() || off < kHead || off + len > size) return false;
    p += len;
  }
  return true;
}

// Big-endian over `bytes` bytes; Put drops any higher bits of `v`.
void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}
uint64_t Get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Adds n to the big-endian counter of `width` bytes at `at` (wrapping).
void Step(uint8_t* head, int at, int width, uint64_t n) {
  // A negative offset (-1) means the head has no counter.
  if (at < 0) return;
  // Width is at most 4 wherever a step is accepted, so the shift stays within 32 bits. Example:
  // width 2, 0xFFFF plus 1 wraps to 0.
  const uint64_t mask = (uint64_t{1} << (8 * width)) - 1;
  Put(head + at, (Get(head + at, width) + n) & mask, width);
}

}  // namespace

const char* DiscKindName(DiscKind kind) {
  for (const KindName& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "?";
}

std::optional<DiscKind> DiscKindFromName(std::string_view name) {
  for (const KindName& k : kKindNames)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// One side: sparse block store, pre-written bands, defect lists.

struct Disc::SideData {
#pragma pack(push, 1)
  // Packed to 26 bytes, so a chunk's 256 entries take 6656 bytes.
  struct Entry {
    uint8_t state;  // kNone, kWritten, kErased; bit 7: has a diff
    // kBasePattern or kBaseZero: what the bytes after the head are rebuilt from.
    uint8_t base;
    uint8_t head[kHead];
  };
#pragma pack(pop)
  static_assert(sizeof(Entry) == 26);
  struct Chunk {
    std::array<Entry, kChunkSize> entries{};
    // The number of entries not in kNone; Clear frees the chunk when it drops to zero.
    uint32_t used = 0;
  };

  // A run of blocks held as one entry: written blocks whose heads are equal
  // or differ by a counter that steps by one per block (block k has the
  // counter at stepAt grown by k), or blocks erased over the pre-written
  // bands. Runs come from descriptions and saved states and from erasing, so
  // a run of any length costs the same. They never overlap each other nor
  // the blocks held one by one in the chunks.
  struct Span {
    // Number of blocks from the run's first LBA, which is its key in `spans`.
    uint32_t count = 0;
    uint8_t state = kWritten;  // kWritten or kErased
    uint8_t base = kBasePattern;
    // Offset of the counter in the head, -1 for none; the width is 1 to 4 bytes.
    int8_t stepAt = -1;
    uint8_t stepWidth = 0;
    uint8_t head[kHead]{};
  };

  // A 40-bit value (SetSerial masks it), printed as ten hex digits.
  uint64_t serial = 0;
  std::unordered_map<uint32_t, std::unique_ptr<Chunk>> chunks;
  // An entry with bit 7 set has its diff here under its LBA; Clear and WriteBlocks drop it with
  // the flag.
  std::unordered_map<uint32_t, std::vector<uint8_t>> diffs;
  std::map<uint32_t, Span> spans;  // by first LBA
  // The test runs decide where FindRule sees pre-written bands.
  TestRuns runs;
  std::vector<DefectEntry> primary;
  std::vector<DefectEntry> grown;

  // Null both for a missing chunk and for an empty entry, so callers go on to the spans and the
  // bands.
  const Entry* Find(uint32_t lba) const {
    auto it = chunks.find(lba >> kChunkShift);
    if (it == chunks.end()) return nullptr;
    const Entry& e = it->second->entries[lba & (kChunkSize - 1)];
    return (e.state & 0x7F) == kNone ? nullptr : &e;
  }
  // Creates the chunk on demand and counts an entry as used the first time it is handed out empty;
  // the caller then gives it a state, so `used` keeps matching the non-empty entries.
  Entry& Slot(uint32_t lba) {
    std::unique_ptr<Chunk>& c = chunks[lba >> kChunkShift];
    if (!c) c = std::make_unique<Chunk>();
    Entry& e = c->entries[lba & (kChunkSize - 1)];
    if ((e.state & 0x7F) == kNone) ++c->used;
    return e;
  }
  // Drops the diff, empties the entry and frees the chunk with its last used entry.
  void Clear(uint32_t lba) {
    auto it = chunks.find(lba >> kChunkShift);
    if (it == chunks.end()) return;
    Entry& e = it->second->entries[lba & (kChunkSize - 1)];
    if ((e.state & 0x7F) == kNone) return;
    if (e.state & 0x80) diffs.erase(lba);
    e = Entry{};
    if (--it->second->used == 0) chunks.erase(it);
  }
  // Clears the blocks held one by one in [from, end): visits only the chunks
  // that exist, so a long range costs no more than the blocks it holds.
  void ClearRange(uint32_t from, uint64_t end) {
    if (chunks.empty() || end <= from) return;
    const uint64_t first = from >> kChunkShift;
    const uint64_t last = (end - 1) >> kChunkShift;
    std::vector<uint32_t> keys;
    // Takes the cheaper path: scan the stored chunks when the range spans more keys than there are
    // chunks, else probe each key. Example: a range over 1000 keys with 3 chunks stored visits 3
    // chunks.
    if (last - first + 1 > chunks.size()) {
      for (const auto& [key, chunk] : chunks)
        if (key >= first && key <= last) keys.push_back(key);
    } else {
      for (uint64_t key = first; key <= last; ++key)
        if (chunks.count(static_cast<uint32_t>(key))) keys.push_back(static_cast<uint32_t>(key));
    }
    for (uint32_t key : keys) {
      // Clips the range to the chunk's 256 LBAs; 64-bit arithmetic keeps an end of 2^32 from
      // wrapping.
      const uint64_t lo = std::max<uint64_t>(from, uint64_t{key} << kChunkShift);
      const uint64_t hi = std::min<uint64_t>(end, (uint64_t{key} + 1) << kChunkShift);
      for (uint64_t x = lo; x < hi; ++x) Clear(static_cast<uint32_t>(x));
    }
  }

  // The run holding an LBA, if any.
  const std::pair<const uint32_t, Span>* FindSpan(uint32_t lba) const {
    if (spans.empty()) return nullptr;
    // upper_bound finds the first run starting after `lba`; only the run before it can hold `lba`.
    auto it = spans.upper_bound(lba);
    if (it == spans.begin()) return nullptr;
    --it;
    // Example: a run at 100 with count 10 holds 109 (9 < 10) but not 110.
    return lba - it->first < it->second.count ? &*it : nullptr;
  }
  // Takes [from, end) out of the runs; the parts of a run outside it stay.
  void CutSpans(uint32_t from, uint64_t end) {
    if (spans.empty() || end <= from) return;
    auto it = spans.upper_bound(from);
    // Steps back to the run starting at or before `from`, because that run may reach into the
    // range.
    if (it != spans.begin()) --it;
    while (it != spans.end() && it->first < end) {
      const uint32_t start = it->first;
      const Span span = it->second;
      const uint64_t stop = uint64_t{start} + span.count;
      // A run that ends at or before `from` is untouched.
      if (stop <= from) {
        ++it;
        continue;
      }
      it = spans.erase(it);
      // The left remainder keeps the head as it is, since its first block is unchanged.
      if (start < from) {
        Span left = span;
        left.count = from - start;
        spans.emplace(start, left);
      }
      // The right remainder starts at `end`, so its counter advances by `end - start`. Example: a
      // stepped run at 100 with count 10, cut over [100, 104), leaves a run at 104 with count 6
      // and its counter grown by 4. No later run can start before `stop`, so the loop ends here.
      if (stop > end) {
        Span right = span;
        right.count = static_cast<uint32_t>(stop - end);
        Step(right.head, right.stepAt, right.stepWidth, end - start);
        spans.emplace(static_cast<uint32_t>(end), right);
        break;
      }
    }
  }
  // Adds a run over [from, from + span.count), which holds nothing else by
  // then. An erased run joins the erased runs it touches.
  void AddSpan(uint32_t from, Span span) {
    // Only erased runs merge. An erased run starting right after the new one is taken in first.
    // Then an erased run ending right at `from` absorbs the sum. Written runs stay apart because
    // their heads differ.
    if (span.state == kErased) {
      auto next = spans.find(from + span.count);
      if (next != spans.end() && next->second.state == kErased) {
        span.count += next->second.count;
        spans.erase(next);
      }
      auto it = spans.lower_bound(from);
      if (it != spans.begin()) {
        --it;
        if (it->second.state == kErased && uint64_t{it->first} + it->second.count == from) {
          it->second.count += span.count;
          return;
        }
      }
    }
    spans.emplace(from, span);
  }
};

// Both overloads give the current side's data.
Disc::SideData& Disc::Cur() { return *sides_[static_cast<size_t>(side_)]; }
const Disc::SideData& Disc::Cur() const { return *sides_[static_cast<size_t>(side_)]; }

Disc::Disc(DiscKind kind, uint32_t blockSize, uint32_t lastLba, int sides)
    : kind_(kind),
      blockSize_(blockSize ? std::min<uint32_t>(blockSize, 8192)
                           : (kind == DiscKind::MagnetoOptical ? 2048 : kVxoBlockSize)),
      lastLba_(lastLba ? lastLba : (kind == DiscKind::MagnetoOptical ? kMoLastLba : kVxoLastLba)),
      sideCount_(std::clamp(sides, 1, 2)) {
  for (int i = 0; i < sideCount_; ++i) sides_.push_back(std::make_unique<SideData>());
}

Disc::~Disc() = default;

int Disc::Side() const {
  std::lock_guard lock(mutex_);
  return side_;
}
void Disc::SetSide(int side) {
  std::lock_guard lock(mutex_);
  // A side outside the disc is ignored.
  if (side >= 0 && side < sideCount_) side_ = side;
}
void Disc::Flip() {
  std::lock_guard lock(mutex_);
  // A one-sided disc does not flip.
  if (sideCount_ == 2) side_ ^= 1;
}
bool Disc::WriteProtected() const {
  std::lock_guard lock(mutex_);
  return writeProtected_;
}
void Disc::SetWriteProtected(bool on) {
  std::lock_guard lock(mutex_);
  writeProtected_ = on;
}
std::string Disc::Barcode() const {
  std::lock_guard lock(mutex_);
  return barcode_;
}
void Disc::SetBarcode(const std::string& barcode) {
  std::lock_guard lock(mutex_);
  barcode_ = barcode;
}
uint64_t Disc::Serial() const {
  std::lock_guard lock(mutex_);
  return Cur().serial;
}
std::string Disc::SerialText() const {
  char text[16];
  // Ten hex digits, zero-padded: serial 0xABC gives "0000000abc".
  std::snprintf(text, sizeof text, "%010llx", static_cast<unsigned long long>(Serial()));
  return text;
}
uint64_t Disc::SerialOf(int side) const {
  std::lock_guard lock(mutex_);
  // Gives 0 for a side the disc does not have.
  return side >= 0 && side < sideCount_ ? sides_[static_cast<size_t>(side)]->serial : 0;
}
void Disc::SetSerial(int side, uint64_t serial) {
  std::lock_guard lock(mutex_);
  if (side >= 0 && side < sideCount_)
    sides_[static_cast<size_t>(side)]->serial = serial & 0xFFFFFFFFFFull;
}

// The pre-written test bands: the band and run that hold an LBA.
namespace {
struct RuleHit {
  uint32_t band = 0;
  uint32_t bandStart = 0;
  uint32_t run = 0;
};

struct RuleGeometry {
  uint32_t spacing = 0;
  uint32_t first = 0;     // start of run 0 within a band area
  uint32_t slice = 0;     // blocks per band
  uint32_t useBase = 0;   // use count of run 0
  uint32_t limit = 0;     // highest LBA a band may hold
};

RuleGeometry Geometry(DiscKind kind, uint32_t blockSize, uint32_t lastLba) {
  RuleGeometry g;
  // Each of the 50 band areas spans `spacing` blocks. The limit keeps bands out of the last ten
  // blocks, and a disc of ten blocks or fewer has none.
  g.spacing = lastLba > 10 ? (lastLba - 10) / kBands : 0;
  g.limit = lastLba > 10 ? lastLba - 10 : 0;
  if (kind == DiscKind::MagnetoOptical) {
    // On MO a band is 1 MiB of blocks (512 at 2048 bytes). Run 0 starts one band in, and use
    // counts start at 1; other kinds start at 0 and count from 0.
    g.slice = 0x100000 / blockSize;
    g.first = g.slice;
    g.useBase = 1;
  } else {
    g.slice = kVxoSlice;
  }
  return g;
}

std::optional<RuleHit> FindRule(const RuleGeometry& g, uint32_t runs, uint32_t lba) {
  // The bands stay clear of the last ten blocks, which hold the signature.
  if (!runs || !g.spacing || !g.slice || lba > g.limit) return std::nullopt;
  // Example: spacing 1000, a slice of 1280 and two runs. LBA 1500 is in area 1, but area 0 is
  // tried first: offset 1500 gives run 1 of band 0, starting at 1280. So the longer band below
  // wins over area 1.
  const uint32_t area = lba / g.spacing;
  // A later run of the band area below may reach into this area; it wins.
  for (int back = 1; back >= 0; --back) {
    if (area < static_cast<uint32_t>(back)) continue;
    const uint32_t k = area - static_cast<uint32_t>(back);
    // Area 50 holds the remainder of the limit past 50 areas; only band 49 can reach into it.
    if (k >= kBands) continue;
    const uint64_t off = uint64_t{lba} - uint64_t{k} * g.spacing;
    if (off < g.first) continue;
    const uint64_t r = (off - g.first) / g.slice;
    // Past the runs actually written in that band.
    if (r >= runs) continue;
    const uint32_t start = k * g.spacing + g.first + static_cast<uint32_t>(r) * g.slice;
    return RuleHit{k, start, static_cast<uint32_t>(r)};
  }
  return std::nullopt;
}

void RuleHead(DiscKind kind, uint32_t blockSize, const RuleGeometry& g, const TestRuns& runs,
              const RuleHit& hit, uint32_t lba, uint8_t* head) {
  // The head starts as pattern bytes; the fields below overwrite parts of it.
  std::memcpy(head, Pattern(), kHead);
  const uint32_t use = hit.run + g.useBase;
  if (kind == DiscKind::MagnetoOptical) {
    // Blocks per 512 KiB transfer. Example: 2048-byte blocks give 256, so LBA bandStart + 300 has
    // index 44.
    const uint32_t perTransfer = 0x80000 / blockSize;
    head[0] = 0x5A;
    head[1] = 0xA5;
    head[2] = 0x5A;
    head[3] = 0xA5;
    Put(head + 4, hit.bandStart, 4);
    Put(head + 8, hit.band, 2);
    Put(head + 10, perTransfer, 2);
    Put(head + 12, (lba - hit.bandStart) % perTransfer, 2);
    Put(head + 14, use, 2);
  } else {
    std::memcpy(head, "TEST", 4);
    Put(head + 4, lba & 0xFFFFFF, 3);
    Put(head + 7, hit.bandStart & 0xFFFFFF, 3);
    head[10] = static_cast<uint8_t>(hit.band);
    Put(head + 12, use, 2);
    std::memset(head + 14, 0, 10);
    // The test serial fills at most 10 bytes and is zero-padded.
    std::memcpy(head + 14, runs.serial.data(), std::min<size_t>(10, runs.serial.size()));
  }
}
}  // namespace

bool Disc::IsWritten(uint32_t lba) const {
  // Uses the same order as ReadBlocks. An erased entry or run answers false, which hides a band
  // under it.
  if (lba > lastLba_ || IsCleaning()) return false;
  std::lock_guard lock(mutex_);
  const SideData& s = Cur();
  if (const SideData::Entry* e = s.Find(lba)) return (e->state & 0x7F) == kWritten;
  if (const auto* span = s.FindSpan(lba)) return span->second.state == kWritten;
  return FindRule(Geometry(kind_, blockSize_, lastLba_), s.runs.runs, lba).has_value();
}

std::optional<uint32_t> Disc::FirstBlank(uint32_t lba, uint32_t count) const {
  // The 64-bit counter keeps `lba + count` past 2^32 from wrapping; each IsWritten call locks on
  // its own.
  for (uint64_t x = lba; x < uint64_t{lba} + count; ++x)
    if (!IsWritten(static_cast<uint32_t>(x))) return static_cast<uint32_t>(x);
  return std::nullopt;
}

std::optional<uint32_t> Disc::FirstWritten(uint32_t lba, uint32_t count) const {
  for (uint64_t x = lba; x < uint64_t{lba} + count; ++x)
    if (IsWritten(static_cast<uint32_t>(x))) return static_cast<uint32_t>(x);
  return std::nullopt;
}

bool Disc::ReadBlock(uint32_t lba, uint8_t* out) const {
  return ReadBlocks(lba, 1, out) == 1;
}

// Returns how many blocks were read before the first unreadable one. That block is zeroed and the
// later ones are left untouched. A block past the last LBA, or any block of a cleaning disc, is
// unreadable.
uint32_t Disc::ReadBlocks(uint32_t lba, uint32_t count, uint8_t* out) const {
  std::lock_guard lock(mutex_);
  const SideData& s = Cur();
  const RuleGeometry g = Geometry(kind_, blockSize_, lastLba_);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = lba + i;
    uint8_t* block = out + size_t{i} * blockSize_;
    if (x > lastLba_ || IsCleaning()) {
      std::memset(block, 0, blockSize_);
      return i;
    }
    if (const SideData::Entry* e = s.Find(x)) {
      if ((e->state & 0x7F) != kWritten) {
        std::memset(block, 0, blockSize_);
        return i;
      }
      std::memcpy(block, e->base == kBasePattern ? Pattern() : Zeros(), blockSize_);
      // The base goes over the whole block first and the head over its start; the min keeps a
      // block shorter than 24 bytes in bounds.
      std::memcpy(block, e->head, std::min<size_t>(kHead, blockSize_));
      if (e->state & 0x80) {
        auto it = s.diffs.find(x);
        if (it != s.diffs.end()) ApplyDiff(block, blockSize_, it->second);
      }
      continue;
    }
    if (const auto* span = s.FindSpan(x)) {
      const SideData::Span& run = span->second;
      if (run.state != kWritten) {
        std::memset(block, 0, blockSize_);
        return i;
      }
      std::memcpy(block, run.base == kBasePattern ? Pattern() : Zeros(), blockSize_);
      uint8_t head[kHead];
      std::memcpy(head, run.head, kHead);
      // A run stores the head of its first block; this block's counter is grown by its distance
      // from the start.
      Step(head, run.stepAt, run.stepWidth, x - span->first);
      std::memcpy(block, head, std::min<size_t>(kHead, blockSize_));
      continue;
    }
    if (auto hit = FindRule(g, s.runs.runs, x)) {
      // A band block is all pattern except for the head built by RuleHead.
      std::memcpy(block, Pattern(), blockSize_);
      RuleHead(kind_, blockSize_, g, s.runs, *hit, x, block);
      continue;
    }
    std::memset(block, 0, blockSize_);
    return i;
  }
  return count;
}

void Disc::WriteBlock(uint32_t lba, const uint8_t* data) { WriteBlocks(lba, 1, data); }

void Disc::WriteBlocks(uint32_t lba, uint32_t count, const uint8_t* data) {
  std::lock_guard lock(mutex_);
  SideData& s = Cur();
  const size_t rest = blockSize_ > kHead ? blockSize_ - kHead : 0;
  // Runs in the range are cut first, clipped to the disc in 64 bits, so the entries written below
  // never overlap a run.
  if (!IsCleaning() && count && lba <= lastLba_)
    s.CutSpans(lba, std::min<uint64_t>(uint64_t{lba} + count, uint64_t{lastLba_} + 1));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = lba + i;
    if (x > lastLba_ || IsCleaning()) return;
    const uint8_t* block = data + size_t{i} * blockSize_;
    uint8_t base;
    std::vector<uint8_t> diff;
    // A tail equal to a base needs no diff. Otherwise the smaller diff wins, and a tie goes to the
    // pattern.
    if (std::memcmp(block + kHead, Pattern() + kHead, rest) == 0) {
      base = kBasePattern;
    } else if (std::memcmp(block + kHead, Zeros() + kHead, rest) == 0) {
      base = kBaseZero;
    } else {
      std::vector<uint8_t> vsPattern = Diff(block, Pattern(), blockSize_);
      std::vector<uint8_t> vsZero = Diff(block, Zeros(), blockSize_);
      if (vsPattern.size() <= vsZero.size()) {
        base = kBasePattern;
        diff = std::move(vsPattern);
      } else {
        base = kBaseZero;
        diff = std::move(vsZero);
      }
    }
    SideData::Entry& e = s.Slot(x);
    // The old diff goes before the entry is rewritten, so a block that now matches its base keeps
    // no stale diff.
    if (e.state & 0x80) s.diffs.erase(x);
    e.state = kWritten;
    e.base = base;
    // Zeroed first for blocks shorter than the head.
    std::memset(e.head, 0, kHead);
    std::memcpy(e.head, block, std::min<size_t>(kHead, blockSize_));
    if (!diff.empty()) {
      e.state |= 0x80;
      diff.shrink_to_fit();
      s.diffs[x] = std::move(diff);
    }
  }
}

void Disc::EraseBlocks(uint32_t lba, uint32_t count) {
  std::lock_guard lock(mutex_);
  SideData& s = Cur();
  // Example: with last LBA 999, a count of 1000 from LBA 0 qualifies. Clearing the test runs
  // removes every band with the blocks.
  if (lba == 0 && uint64_t{count} > lastLba_) {
    // The whole side: nothing is left, the test bands included.
    s.chunks.clear();
    s.diffs.clear();
    s.spans.clear();
    s.runs = TestRuns{};
    return;
  }
  if (!count || lba > lastLba_) return;
  const uint64_t end = std::min<uint64_t>(uint64_t{lba} + count, uint64_t{lastLba_} + 1);
  // Entries and runs in the range go first, so the erased run added below holds nothing else, as
  // AddSpan requires.
  s.ClearRange(lba, end);
  s.CutSpans(lba, end);
  // Where the pre-written bands may reach, an erased run hides them; the
  // cost does not grow with the length of the range.
  const RuleGeometry g = Geometry(kind_, blockSize_, lastLba_);
  if (s.runs.runs && g.spacing && g.slice && lba <= g.limit) {
    // The erased run stops at the band limit because bands never reach the last ten blocks.
    // Without test runs nothing is added, and removal alone already reads blank.
    const uint64_t stop = std::min<uint64_t>(end, uint64_t{g.limit} + 1);
    SideData::Span erased;
    erased.state = kErased;
    erased.count = static_cast<uint32_t>(stop - lba);
    s.AddSpan(lba, erased);
  }
}

void Disc::WriteRun(uint32_t lba, uint32_t count, bool patternBase, const uint8_t* head,
                    int stepAt, int stepWidth) {
  std::lock_guard lock(mutex_);
  SideData& s = Cur();
  if (IsCleaning() || !count || lba > lastLba_) return;
  const uint64_t end = std::min<uint64_t>(uint64_t{lba} + count, uint64_t{lastLba_} + 1);
  s.ClearRange(lba, end);
  s.CutSpans(lba, end);
  SideData::Span run;
  run.count = static_cast<uint32_t>(end - lba);
  run.state = kWritten;
  run.base = patternBase ? kBasePattern : kBaseZero;
  // A step is kept only within the head and with a width of 1 to 4; otherwise every block of the
  // run has the same head.
  if (stepAt >= 0 && stepWidth >= 1 && stepWidth <= 4 &&
      static_cast<size_t>(stepAt) + static_cast<size_t>(stepWidth) <= kHead) {
    run.stepAt = static_cast<int8_t>(stepAt);
    run.stepWidth = static_cast<uint8_t>(stepWidth);
  }
  std::memcpy(run.head, head, kHead);
  s.AddSpan(lba, run);
}

void Disc::WriteSignature(uint32_t fromEnd) {
  // Targets block `lastLba - fromEnd`, with `fromEnd` from 0 to 4. The letters sit at bytes 100,
  // 110, 120 and 140, so the block must be longer than 140 bytes. WriteBlocks stores it as a zero
  // base with a diff.
  if (fromEnd > 4 || blockSize_ <= 140 || fromEnd > lastLba_) return;
  std::vector<uint8_t> block(blockSize_, 0);
  block[100] = 'T';
  block[110] = 'E';
  block[120] = 'S';
  block[140] = 'T';
  WriteBlocks(lastLba_ - fromEnd, 1, block.data());
}

void Disc::SetTestRuns(const TestRuns& runs) {
  std::lock_guard lock(mutex_);
  // Changes which bands reads and IsWritten find on the current side; stored blocks stay.
  Cur().runs = runs;
}

TestRuns Disc::GetTestRuns() const {
  std::lock_guard lock(mutex_);
  return Cur().runs;
}

std::vector<DefectEntry> Disc::PrimaryDefects() const {
  std::lock_guard lock(mutex_);
  return Cur().primary;
}
std::vector<DefectEntry> Disc::GrownDefects() const {
  std::lock_guard lock(mutex_);
  return Cur().grown;
}
void Disc::SetPrimaryDefects(std::vector<DefectEntry> list) {
  std::lock_guard lock(mutex_);
  Cur().primary = std::move(list);
}
void Disc::AddGrownDefect(const DefectEntry& entry) {
  std::lock_guard lock(mutex_);
  Cur().grown.push_back(entry);
}
uint32_t Disc::Cleanings() const {
  std::lock_guard lock(mutex_);
  return cleanings_;
}
void Disc::CountCleaning() {
  std::lock_guard lock(mutex_);
  ++cleanings_;
}

// An estimate built from container sizes and assumed node layouts, not a measurement of
// allocations.
size_t Disc::MemoryBytes() const {
  std::lock_guard lock(mutex_);
  size_t total = sizeof(Disc);
  for (const auto& s : sides_) {
    total += sizeof(SideData);
    // A node of an unordered_map holds the next pointer, the key, the value
    // and the cached hash; the bucket array holds one pointer per bucket.
    total += s->chunks.bucket_count() * sizeof(void*);
    total += s->chunks.size() * (sizeof(void*) * 3 + sizeof(SideData::Chunk));
    total += s->diffs.bucket_count() * sizeof(void*);
    for (const auto& [lba, d] : s->diffs) total += sizeof(void*) * 6 + d.capacity();
    // A node of a map holds three pointers and the colour besides the value.
    total += s->spans.size() *
             (sizeof(void*) * 4 + sizeof(std::pair<const uint32_t, SideData::Span>));
    total += (s->primary.capacity() + s->grown.capacity()) * sizeof(DefectEntry);
  }
  return total;
}

size_t Disc::StoredBlocks() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // Counts only the blocks held one by one on the current side; runs and bands are not included.
  for (const auto& [key, chunk] : Cur().chunks) n += chunk->used;
  return n;
}

std::shared_ptr<Disc> Disc::Clone() const {
  std::string error;
  // A round trip through the description; the error text is dropped, and a description that fails
  // to load gives nullptr.
  return FromJson(ToJson(), "disc", error);
}

// ---------------------------------------------------------------------------
// Description and saved state.

namespace {

nlohmann::json DefectsToJson(const std::vector<DefectEntry>& list) {
  nlohmann::json a = nlohmann::json::array();
  for (const DefectEntry& d : list)
    a.push_back({d.pba, d.lba, d.rpba, d.code, d.prime ? 1 : 0, d.driveValue});
  return a;
}

bool DefectsFromJson(const nlohmann::json& a, const std::string& where, std::string& error,
                     std::vector<DefectEntry>& out) {
  JsonReader r(a, where, error);
  if (!a.is_array()) return r.Fail(where, "must be a list");
  // Cleared first, so a failure part-way leaves only the entries read so far.
  out.clear();
  for (size_t i = 0; i < a.size(); ++i) {
    const nlohmann::json& e = a[i];
    const std::string at = where + "[" + std::to_string(i) + "]";
    bool ok = e.is_array() && e.size() == 6;
    for (size_t k = 0; ok && k < 6; ++k) ok = IsWhole(e[k]);
    if (!ok)
      return r.Fail(at, "must be [pba, lba, rpba, code, prime, drive] of whole numbers");
    DefectEntry d;
    d.pba = static_cast<uint32_t>(e[0].get<uint64_t>());
    d.lba = static_cast<uint32_t>(e[1].get<uint64_t>());
    d.rpba = static_cast<uint32_t>(e[2].get<uint64_t>());
    // The code is cut to 5 bits, the drive value to 24 bits and the rest to 32 bits.
    d.code = static_cast<uint8_t>(e[3].get<uint64_t>() & 0x1F);
    d.prime = e[4].get<uint64_t>() != 0;
    d.driveValue = static_cast<uint32_t>(e[5].get<uint64_t>() & 0xFFFFFF);
    out.push_back(d);
  }
  return true;
}

// Factory defects spread evenly over the disc, the same for the same count.
std::vector<DefectEntry> MakePrimary(uint32_t count, uint32_t lastLba, uint64_t serial) {
  std::vector<DefectEntry> list;
  if (!count) return list;
  const uint32_t step = std::max<uint32_t>(1, lastLba / count);
  for (uint32_t i = 0; i < count; ++i) {
    DefectEntry d;
    // Example: last LBA 1000, 4 defects, serial 0. The step is 250, and defect 1 sits at 250 +
    // 7919 % 250 = 419. The min keeps the last entry on the disc.
    d.lba = std::min(lastLba, i * step + static_cast<uint32_t>((serial + i * 7919u) % step));
    d.pba = d.lba + 0x1000;
    d.rpba = 0xF00000 + i;
    d.code = 1;
    d.prime = true;
    d.driveValue = i;
    list.push_back(d);
  }
  return list;
}

bool ParseSerial(JsonReader& r, const char* key, uint64_t& out) {
  // An absent key succeeds and leaves `out` as it was.
  if (!r.Has(key)) return true;
  const nlohmann::json& v = r.Json()[key];
  if (!v.is_string()) return r.Fail(r.At(key), "must be 10 hexadecimal digits");
  const std::string s = v.get<std::string>();
  if (s.empty() || s.size() > 10 ||
      s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return r.Fail(r.At(key), "must be 10 hexadecimal digits");
  // At most ten hex digits make 40 bits, so stoull cannot overflow here.
  out = std::stoull(s, nullptr, 16);
  return true;
}

}  // namespace

nlohmann::json Disc::ToJson() const {
  std::lock_guard lock(mutex_);
  nlohmann::json j;
  j["kind"] = DiscKindName(kind_);
  if (!barcode_.empty()) j["barcode"] = barcode_;
  // A cleaning disc is described by its kind, barcode and cleaning count only.
  if (kind_ == DiscKind::Cleaning) {
    j["cleanings"] = cleanings_;
    return j;
  }
  j["blockSize"] = blockSize_;
  j["lastLba"] = lastLba_;
  j["sides"] = sideCount_;
  j["side"] = side_;
  j["writeProtected"] = writeProtected_;
  for (int si = 0; si < sideCount_; ++si) {
    const SideData& s = *sides_[static_cast<size_t>(si)];
    nlohmann::json side;
    char serial[16];
    std::snprintf(serial, sizeof serial, "%010llx", static_cast<unsigned long long>(s.serial));
    side["serial"] = serial;
    if (s.runs.runs) {
      side["testRuns"] = s.runs.runs;
      side["testSerial"] = s.runs.serial;
    }
    if (!s.primary.empty()) side["primaryDefects"] = DefectsToJson(s.primary);
    if (!s.grown.empty()) side["grownDefects"] = DefectsToJson(s.grown);
    // Blocks as runs: consecutive blocks of one base whose heads are equal or
    // differ only by a counter that steps by one (the LBA field of a VXO test
    // block at 4..6, the block index of an MO test block at 12..13).
    std::vector<uint32_t> keys;
    for (const auto& [key, chunk] : s.chunks) keys.push_back(key);
    // The map is unordered, so keys are sorted to emit blocks in LBA order.
    std::sort(keys.begin(), keys.end());
    nlohmann::json single = nlohmann::json::array();
    struct Run {
      uint32_t lba = 0, count = 0;
      uint8_t state = 0, base = 0;
      uint8_t head[kHead]{};
      int stepAt = -1, stepWidth = 0;
      uint8_t last[kHead]{};
    } run;
    // Writes the current run as one description and empties it; "step" appears only when a counter
    // was found.
    auto flush = [&]() {
      if (!run.count) return;
      nlohmann::json b;
      b["lba"] = run.lba;
      if (run.count > 1) b["count"] = run.count;
      if (run.state == kErased) {
        b["base"] = "erased";
      } else {
        b["base"] = run.base == kBasePattern ? "pattern" : "zero";
        b["head"] = Base64Encode(run.head, kHead);
        if (run.stepAt >= 0) b["step"] = {run.stepAt, run.stepWidth};
      }
      single.push_back(std::move(b));
      run.count = 0;
    };
    // True when the counter at `at` grows by exactly one (wrapping) and every other head byte is
    // equal. Example, width 3: 0x0000FF to 0x000100.
    auto stepped = [](const uint8_t* prev, const uint8_t* next, int at, int width) {
      const uint64_t mask = (uint64_t{1} << (8 * width)) - 1;
      if (((Get(prev + at, width) + 1) & mask) != Get(next + at, width))
        return false;
      return std::memcmp(prev, next, static_cast<size_t>(at)) == 0 &&
             std::memcmp(prev + at + width, next + at + width, kHead - at - width) == 0;
    };
    for (uint32_t key : keys) {
      const SideData::Chunk& c = *s.chunks.at(key);
      for (uint32_t i = 0; i < kChunkSize; ++i) {
        const SideData::Entry& e = c.entries[i];
        const uint8_t state = e.state & 0x7F;
        if (state == kNone) continue;
        const uint32_t lba = (key << kChunkShift) | i;
        // A block with a diff is always written alone, since a run has no diff; any open run is
        // closed first.
        if (e.state & 0x80) {
          flush();
          nlohmann::json b;
          b["lba"] = lba;
          b["base"] = e.base == kBasePattern ? "pattern" : "zero";
          b["head"] = Base64Encode(e.head, kHead);
          b["diff"] = Base64Encode(s.diffs.at(lba));
          single.push_back(std::move(b));
          continue;
        }
        // Joins only an adjacent block of the same state, and for written blocks the same base.
        bool extend = run.count && run.lba + run.count == lba && run.state == state &&
                      (state == kErased || run.base == e.base);
        if (extend && state == kWritten) {
          // The second block fixes the run's kind: equal heads (marked -2), a counter at 4..6 or a
          // counter at 12..13. Anything else starts a new run.
          if (run.count == 1 && run.stepAt < 0) {
            if (std::memcmp(run.last, e.head, kHead) == 0) {
              run.stepAt = -2;  // equal heads
            } else if (stepped(run.last, e.head, 4, 3)) {
              run.stepAt = 4, run.stepWidth = 3;
            } else if (stepped(run.last, e.head, 12, 2)) {
              run.stepAt = 12, run.stepWidth = 2;
            } else {
              extend = false;
            }
          } else if (run.stepAt == -2) {
            extend = std::memcmp(run.last, e.head, kHead) == 0;
          } else {
            extend = stepped(run.last, e.head, run.stepAt, run.stepWidth);
          }
        }
        if (!extend) {
          // The -2 mark goes back to -1 before flushing, so an equal-head run carries no "step".
          if (run.stepAt == -2) run.stepAt = -1;
          flush();
          run = Run{};
          run.lba = lba;
          run.state = state;
          run.base = e.base;
          std::memcpy(run.head, e.head, kHead);
        }
        // Keeps the previous block's head for the next comparison.
        std::memcpy(run.last, e.head, kHead);
        ++run.count;
      }
    }
    if (run.stepAt == -2) run.stepAt = -1;
    flush();
    // The runs held as runs go in among them in LBA order (they never
    // overlap the blocks held one by one).
    nlohmann::json blocks = nlohmann::json::array();
    size_t next = 0;
    for (const auto& [start, span] : s.spans) {
      // Spans never overlap single blocks, so merging by start LBA keeps the whole list in order.
      while (next < single.size() && single[next]["lba"].get<uint32_t>() < start)
        blocks.push_back(std::move(single[next++]));
      nlohmann::json b;
      b["lba"] = start;
      if (span.count > 1) b["count"] = span.count;
      if (span.state == kErased) {
        b["base"] = "erased";
      } else {
        b["base"] = span.base == kBasePattern ? "pattern" : "zero";
        b["head"] = Base64Encode(span.head, kHead);
        if (span.stepAt >= 0) b["step"] = {span.stepAt, span.stepWidth};
      }
      blocks.push_back(std::move(b));
    }
    while (next < single.size()) blocks.push_back(std::move(single[next++]));
    if (!blocks.empty()) side["blocks"] = std::move(blocks);
    // Side A's keys go at the top level, matching LoadSide's top-level call; side B goes under
    // "sideB".
    if (si == 0) {
      for (auto& [k, v] : side.items()) j[k] = v;
    } else {
      j["sideB"] = side;
    }
  }
  return j;
}

namespace {

bool LoadBlocks(const nlohmann::json& a, const std::string& where, std::string& error,
                Disc& disc) {
  JsonReader r(a, where, error);
  if (!a.is_array()) return r.Fail(where, "must be a list");
  // A count above 1 makes the new block a run, and a run holds no diff.
  const uint32_t bs = disc.BlockSize();
  std::vector<uint8_t> block(bs);
  for (size_t i = 0; i < a.size(); ++i) {
    JsonReader b(a[i], where + "[" + std::to_string(i) + "]", error);
    if (!b.OnlyKeys({"lba", "count", "base", "head", "step", "diff"})) return false;
    uint32_t lba = 0, count = 1;
    if (!b.Has("lba")) return b.Fail(b.At("lba"), "is missing");
    // The count bound keeps a run inside the disc; since `lba` is at most the last LBA, the
    // subtraction cannot underflow.
    if (!b.U32("lba", lba, 0, disc.LastLba()) ||
        !b.U32("count", count, 1, disc.LastLba() - lba + 1))
      return false;
    std::string base = "pattern";
    if (!b.String("base", base, 16)) return false;
    if (base == "erased") {
      // From LBA 0 with a count of last LBA + 1, this erases the whole side and drops the test
      // runs LoadSide set before the blocks.
      disc.EraseBlocks(lba, count);
      continue;
    }
    if (base != "pattern" && base != "zero")
      return b.Fail(b.At("base"), "must be \"pattern\", \"zero\" or \"erased\"");
    // Without a head, the head is 24 zero bytes.
    std::vector<uint8_t> head(kHead, 0);
    if (b.Has("head")) {
      auto h = a[i]["head"].is_string() ? Base64Decode(a[i]["head"].get<std::string>())
                                        : std::nullopt;
      if (!h || h->size() != kHead) return b.Fail(b.At("head"), "must be 24 bytes in base64");
      head = *h;
    }
    int at = -1, width = 0;
    if (b.Has("step")) {
      const nlohmann::json& s = a[i]["step"];
      // offset + width <= 24, checked without forming the sum (an offset
      // near 2^64 would wrap it).
      if (!s.is_array() || s.size() != 2 || !IsWhole(s[0]) ||
          !IsWhole(s[1]) || s[1].get<uint64_t>() < 1 || s[1].get<uint64_t>() > 4 ||
          s[0].get<uint64_t>() > kHead - s[1].get<uint64_t>())
        return b.Fail(b.At("step"), "must be [offset, width] inside the first 24 bytes");
      at = static_cast<int>(s[0].get<uint64_t>());
      width = static_cast<int>(s[1].get<uint64_t>());
    }
    std::vector<uint8_t> diff;
    if (b.Has("diff")) {
      auto d = a[i]["diff"].is_string() ? Base64Decode(a[i]["diff"].get<std::string>())
                                        : std::nullopt;
      if (!d || !ValidDiff(*d, bs) || count != 1)
        return b.Fail(b.At("diff"), "must be the differing bytes of one block in base64");
      diff = *d;
    }
    if (count > 1) {
      // A run stays a run, whatever its length (a run has no diff).
      disc.WriteRun(lba, count, base == "pattern", head.data(), at, width);
      continue;
    }
    std::memcpy(block.data(), base == "pattern" ? Pattern() : Zeros(), bs);
    std::memcpy(block.data(), head.data(), std::min<size_t>(kHead, bs));
    if (!diff.empty()) ApplyDiff(block.data(), bs, diff);
    // WriteBlock works out the base and diff again, so the stored form may differ from the
    // description's.
    disc.WriteBlock(lba, block.data());
  }
  return true;
}

bool LoadSide(const nlohmann::json& j, const std::string& where, std::string& error, Disc& disc,
              int side, bool topLevel) {
  JsonReader r(j, where, error);
  // At the top level FromJson has checked the keys already.
  if (!topLevel &&
      !r.OnlyKeys({"serial", "signatureBlock", "testRuns", "testSerial", "primaryDefects",
                   "grownDefects", "blocks"}))
    return false;
  const int previous = disc.Side();
  // The setters act on the current side, so the side being loaded is selected and the previous one
  // restored at the end.
  disc.SetSide(side);
  uint64_t serial = 0;
  // An absent serial leaves 0.
  if (!ParseSerial(r, "serial", serial)) return false;
  disc.SetSerial(side, serial);
  TestRuns runs;
  if (!r.U32("testRuns", runs.runs, 0, 1000) || !r.String("testSerial", runs.serial, 10))
    return false;
  disc.SetTestRuns(runs);
  if (r.Has("primaryDefects")) {
    const nlohmann::json& p = j["primaryDefects"];
    // A number asks for that many generated factory defects, which depend on the serial read
    // above; a list is taken as given.
    if (IsWhole(p)) {
      uint32_t n = 0;
      if (!r.U32("primaryDefects", n, 0, 100000)) return false;
      disc.SetPrimaryDefects(MakePrimary(n, disc.LastLba(), serial));
    } else {
      std::vector<DefectEntry> list;
      if (!DefectsFromJson(p, r.At("primaryDefects"), error, list)) return false;
      disc.SetPrimaryDefects(std::move(list));
    }
  }
  if (r.Has("grownDefects")) {
    std::vector<DefectEntry> list;
    if (!DefectsFromJson(j["grownDefects"], r.At("grownDefects"), error, list)) return false;
    for (const DefectEntry& d : list) disc.AddGrownDefect(d);
  }
  if (r.Has("blocks") && !LoadBlocks(j["blocks"], r.At("blocks"), error, disc)) return false;
  // Written after the blocks, so it replaces any block described at that LBA; null means no
  // signature.
  if (r.Has("signatureBlock") && !j["signatureBlock"].is_null()) {
    uint32_t n = 0;
    if (!r.U32("signatureBlock", n, 0, 4)) return false;
    disc.WriteSignature(n);
  }
  disc.SetSide(previous);
  return true;
}

}  // namespace

std::shared_ptr<Disc> Disc::FromJson(const nlohmann::json& d, const std::string& where,
                                     std::string& error) {
  // Errors thrown while reading the JSON are caught below and reported under `where`.
  try {
    JsonReader r(d, where, error);
    if (!r.OnlyKeys({"kind", "barcode", "cleanings", "blockSize", "lastLba", "sides", "side",
                     "writeProtected", "serial", "signatureBlock", "testRuns", "testSerial",
                     "primaryDefects", "grownDefects", "blocks", "sideB"}))
      return nullptr;
    if (!r.Has("kind") || !d["kind"].is_string()) {
      r.Fail(r.At("kind"), "must be one of \"WO\", \"RW\", \"MO\", \"CLEAN\"");
      return nullptr;
    }
    const std::string kindName = d["kind"].get<std::string>();
    const std::optional<DiscKind> kind = DiscKindFromName(kindName);
    if (!kind) {
      r.Fail(r.At("kind"), "unknown disc kind \"%s\"", kindName.c_str());
      return nullptr;
    }
    std::string barcode;
    if (!r.String("barcode", barcode, 32)) return nullptr;
    if (*kind == DiscKind::Cleaning) {
      for (const char* k : {"blockSize", "lastLba", "sides", "side", "writeProtected", "serial",
                            "signatureBlock", "testRuns", "testSerial", "primaryDefects",
                            "grownDefects", "blocks", "sideB"})
        if (r.Has(k)) {
          r.Fail(r.At(k), "does not apply to a cleaning disc");
          return nullptr;
        }
      uint32_t cleanings = 0;
      if (!r.U32("cleanings", cleanings)) return nullptr;
      // Block size and last LBA of 0 take the constructor's defaults.
      auto disc = std::make_shared<Disc>(DiscKind::Cleaning, 0, 0, 1);
      disc->barcode_ = barcode;
      disc->cleanings_ = cleanings;
      return disc;
    }
    if (r.Has("cleanings")) {
      r.Fail(r.At("cleanings"), "applies only to a cleaning disc");
      return nullptr;
    }
    const bool mo = *kind == DiscKind::MagnetoOptical;
    uint32_t blockSize = mo ? 2048 : kVxoBlockSize;
    if (!r.U32("blockSize", blockSize)) return nullptr;
    if (mo ? (blockSize != 512 && blockSize != 1024 && blockSize != 2048)
           : blockSize != kVxoBlockSize) {
      r.Fail(r.At("blockSize"), mo ? "must be 512, 1024 or 2048" : "must be 8192");
      return nullptr;
    }
    uint32_t lastLba = mo ? kMoLastLba : kVxoLastLba;
    // The last LBA must be at least 1000.
    if (!r.U32("lastLba", lastLba, 1000, 0x7FFFFFFF)) return nullptr;
    int sides = 2, side = 0;
    bool wp = false;
    // The side's range depends on `sides`, which the same expression reads just before it.
    if (!r.Int("sides", sides, 1, 2) || !r.Int("side", side, 0, sides - 1) ||
        !r.Bool("writeProtected", wp))
      return nullptr;
    if (sides == 1 && r.Has("sideB")) {
      r.Fail(r.At("sideB"), "a disc of one side has no side B");
      return nullptr;
    }
    auto disc = std::make_shared<Disc>(*kind, blockSize, lastLba, sides);
    disc->barcode_ = barcode;
    disc->writeProtected_ = wp;
    if (!LoadSide(d, where, error, *disc, 0, true)) return nullptr;
    if (r.Has("sideB") && !LoadSide(d["sideB"], r.At("sideB"), error, *disc, 1, false))
      return nullptr;
    // Both sides are loaded first; the side named in the description is selected last.
    disc->SetSide(side);
    return disc;
  } catch (const std::exception& e) {
    error = where + ": " + e.what();
    return nullptr;
  }
}

}  // namespace sim

/*
 * Models the library's changeable mode pages 20h, 21h and 22h and the faults a lab file stages,
 * and answers the host's MODE SENSE, MODE SELECT, RESERVE and RELEASE from them. Each page is kept
 * as four parallel byte arrays indexed by PageIndex: current, saved and defaults hold values,
 * changeable is a mask of bits the host may set, and reported marks bits it may send with any
 * value without changing them. Build must run first, from the library's shape, because Apply,
 * ApplyFaults, Load and MODE SELECT check page sizes, the changeable masks and the drive codes
 * against what it lays down. Commands then consume the staged faults as they run: refusals in
 * Refused, load failures in LoadFails, and recovered-error reports in MotionDone and
 * InitializeDone.
 */
#include "sim/LibraryModes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "commands/LibraryPages.h"
#include "sim/DriveJson.h"
#include "sim/Library.h"

namespace sim {

namespace {

using Page = LibraryModes::Page;

// Page 22h: drive positions and page bytes (page code on) of each series:
// 34 bytes with the header on an H-series library, 20 on an Hv.
constexpr size_t kHDrivePositions = 12;
// Each drive position takes two bytes from byte 2 on, its state code and then its target; bytes
// past the last position stay zero.
constexpr size_t kHDriveSetupBytes = 30;
constexpr size_t kHvDrivePositions = 4;
constexpr size_t kHvDriveSetupBytes = 16;


// The factory pages: values, changeable bits and reported (ignored) bits,
// bytes 0..9 of pages 20h and 21h.
constexpr uint8_t kChangerDefaults[] = {0x20, 0x08, 0x10, 0x00, 0x01, 28, 0x82, 0x00, 0x80, 0x00};
// Byte 2's bits 80h, 20h, 10h and 04h are the reportRecovered, limitRecovery, changerEject and
// waitOnLoad flags below; bytes 8 and 9 hold historyType.
constexpr uint8_t kChangerChangeable[] = {0, 0, 0xB4, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF};
// A bit marked here may differ from current in a MODE SELECT without being refused or taken, and a
// lab setting on it also changes the factory defaults (see `set` in Apply): for example byte 4,
// the bus count, and byte 5, the temperature.
constexpr uint8_t kChangerReported[] = {0, 0, 0x01, 0, 0xFF, 0xFF, 0, 0, 0, 0};
constexpr uint8_t kLibraryDefaults[] = {0x21, 0x08, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kLibraryChangeable[] = {0, 0, 0, 0x83, 0x9C, 0xFF, 0xFF, 0xFF, 0x01, 0};
// Build clears this bit from both defaults and the changeable mask on an Hv library, and Apply
// tests that mask to refuse the setting there.
constexpr uint8_t kEnableMagazine = 0x10;  // page 21h byte 4, H-series only

// Named settings of the lab file's "modePages": one bit of a page byte.
struct FlagKey {
  const char* key;
  Page page;
  // Byte index within the whole page, so byte 0 is the page code and byte 1 the page length.
  size_t byte;
  uint8_t bit;
  bool setMeansNo;  // the bit is set when the setting is false
};
// Example: "cycleDrivePower": true clears bit 01h of page 21h byte 3, because setMeansNo is true;
// false sets it.
constexpr FlagKey kFlagKeys[] = {
    {"reportRecovered", LibraryModes::kChangerOptions, 2, 0x80, false},
    {"limitRecovery", LibraryModes::kChangerOptions, 2, 0x20, false},
    {"changerEject", LibraryModes::kChangerOptions, 2, 0x10, false},
    {"waitOnLoad", LibraryModes::kChangerOptions, 2, 0x04, false},
    {"parked", LibraryModes::kChangerOptions, 2, 0x01, false},
    {"openOnExport", LibraryModes::kLibraryOptions, 3, 0x02, false},
    {"cycleDrivePower", LibraryModes::kLibraryOptions, 3, 0x01, true},
    {"enableMagazine", LibraryModes::kLibraryOptions, 4, 0x10, false},
    {"enableMailSlot", LibraryModes::kLibraryOptions, 4, 0x08, false},
    {"enableBarcodeReader", LibraryModes::kLibraryOptions, 4, 0x04, false},
    {"initScanMode", LibraryModes::kLibraryOptions, 5, 0x40, false},
    {"enableAllUnitAttentions", LibraryModes::kLibraryOptions, 8, 0x01, false},
};
// Named settings that take a whole page byte.
struct ByteKey {
  const char* key;
  Page page;
  size_t byte;
};
constexpr ByteKey kByteKeys[] = {
    {"temperature", LibraryModes::kChangerOptions, 5},
    {"emulationType", LibraryModes::kLibraryOptions, 5},
    {"addressScheme", LibraryModes::kLibraryOptions, 6},
    {"barcodeType", LibraryModes::kLibraryOptions, 7},
};
// Keys Apply handles on their own, not through the tables above.
constexpr const char* kOtherModeKeys[] = {"buses", "historyType", "drivesOff"};
constexpr const char* kFaultKeys[] = {"recoveredMoves", "recoveredSlowInits", "loadFailures",
                                      "reservedBy", "refusePositioning", "refuseReserve",
                                      "commands"};

// The sense a robot motion that needed recovery ends with: RECOVERED ERROR,
// mechanical positioning error.
constexpr uint8_t kRecoveredKey = 0x01, kRecoveredAsc = 0x15, kRecoveredAscq = 0x01;

// Linear search by string value, not by pointer.
template <size_t N>
bool Listed(const char* const (&keys)[N], const std::string& key) {
  return std::find_if(std::begin(keys), std::end(keys),
                      [&key](const char* k) { return key == k; }) != std::end(keys);
}

// Two lowercase hex digits per byte, e.g. {0x20, 0x08} gives "2008".
std::string Hex(const ModePageBytes& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

bool FromHex(const std::string& text, ModePageBytes& out) {
  // Odd length can't be whole bytes; empty text gives an empty page and true.
  if (text.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    // The isxdigit checks are needed because %2x also takes a sign or leading blanks, so text such
    // as " f" would otherwise pass.
    if (std::sscanf(text.c_str() + i, "%2x", &v) != 1 || !std::isxdigit(text[i]) ||
        !std::isxdigit(text[i + 1]))
      return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// A list of whole numbers from `min` on.
bool NumberList(JsonReader& r, const char* key, uint64_t min, uint64_t max,
                std::vector<uint64_t>& out) {
  if (!r.Has(key)) return true;
  const nlohmann::json& list = r.Json()[key];
  if (!list.is_array()) return r.Fail(r.At(key), "must be a list of whole numbers");
  std::vector<uint64_t> values;
  for (size_t i = 0; i < list.size(); ++i) {
    const nlohmann::json& v = list[i];
    if (!IsWhole(v) || v.get<uint64_t>() < min || v.get<uint64_t>() > max)
      return r.Fail(r.At(key) + "[" + std::to_string(i) + "]",
                    "must be a whole number from %llu to %llu",
                    static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
    values.push_back(v.get<uint64_t>());
  }
  out = std::move(values);
  return true;
}

// Commands that pass a reservation held by another initiator.
bool PassesReservation(uint8_t op, uint8_t byte4) {
  switch (op) {
    case 0x03:  // REQUEST SENSE
    case 0x12:  // INQUIRY
    case 0x17:  // RELEASE(6): does nothing for a reservation not ours
    case 0x4D:  // LOG SENSE
    case 0xA0:  // REPORT LUNS
      return true;
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL, allow only
      return (byte4 & 0x03) == 0;
    default:
      return false;
  }
}

}  // namespace

// The index selects the page in current, saved, defaults, changeable and reported; -1 means the
// library has no such page.
int LibraryModes::PageIndex(uint8_t code) {
  for (size_t i = 0; i < kPageCodes.size(); ++i)
    if (kPageCodes[i] == code) return static_cast<int>(i);
  return -1;
}

// The state byte of drive position `t` in the current page 22h: 0 means off and the drive's code
// means on; positions past the page read as 0.
uint8_t LibraryModes::DriveState(size_t t) const {
  return t < drivePositions ? current[kDriveSetup][2 + 2 * t] : 0;
}

// Resets every page to the factory values for this shape and sets current and saved to them, so
// any earlier Apply or MODE SELECT is lost.
void LibraryModes::Build(const Shape& shape) {
  using std::begin, std::end;
  defaults[kChangerOptions].assign(begin(kChangerDefaults), end(kChangerDefaults));
  // Only the low three bits of the bus count fit; ApplyModes caps it at 7 before calling.
  defaults[kChangerOptions][4] = shape.buses & 0x07;
  changeable[kChangerOptions].assign(begin(kChangerChangeable), end(kChangerChangeable));
  reported[kChangerOptions].assign(begin(kChangerReported), end(kChangerReported));

  defaults[kLibraryOptions].assign(begin(kLibraryDefaults), end(kLibraryDefaults));
  changeable[kLibraryOptions].assign(begin(kLibraryChangeable), end(kLibraryChangeable));
  if (!shape.hSeries) {
    // No magazine on an Hv-series library.
    defaults[kLibraryOptions][4] &= static_cast<uint8_t>(~kEnableMagazine);
    changeable[kLibraryOptions][4] &= static_cast<uint8_t>(~kEnableMagazine);
  }
  reported[kLibraryOptions].assign(defaults[kLibraryOptions].size(), 0);

  drivePositions = shape.hSeries ? kHDrivePositions : kHvDrivePositions;
  const size_t size = shape.hSeries ? kHDriveSetupBytes : kHvDriveSetupBytes;
  ModePageBytes& drives = defaults[kDriveSetup];
  drives.assign(size, 0);
  drives[0] = 0x22;
  // Page length excludes bytes 0 and 1: 28 (1Ch) on an H-series library, 14 on an Hv.
  drives[1] = static_cast<uint8_t>(size - 2);
  changeable[kDriveSetup].assign(size, 0);
  reported[kDriveSetup].assign(size, 0);
  driveCodes = shape.driveCodes;
  // Positions past the drives or past the page stay zero and unchangeable; driveTargets is
  // expected to run parallel to driveCodes, as ApplyModes fills both together.
  for (size_t t = 0; t < drivePositions && t < shape.driveCodes.size(); ++t) {
    drives[2 + 2 * t] = shape.driveCodes[t];
    drives[3 + 2 * t] = shape.driveTargets[t];
    // Only the state byte is changeable, so MODE SELECT can turn a drive off and on, while the
    // check there allows just 0 or this drive's own code.
    changeable[kDriveSetup][2 + 2 * t] = 0xFF;
  }
  current = defaults;
  saved = defaults;
}

bool LibraryModes::Apply(const nlohmann::json& j, const std::string& where, std::string& error) {
  JsonReader r(j, where, error);
  if (!r.Object()) return false;
  // Every key is checked before anything is set, and the work below is done on copies that are
  // committed only at the end, so a failed Apply leaves all pages as they were.
  for (const auto& item : j.items()) {
    const std::string& key = item.key();
    const bool known = Listed(kOtherModeKeys, key) ||
                       std::any_of(std::begin(kFlagKeys), std::end(kFlagKeys),
                                   [&key](const FlagKey& f) { return key == f.key; }) ||
                       std::any_of(std::begin(kByteKeys), std::end(kByteKeys),
                                   [&key](const ByteKey& b) { return key == b.key; });
    if (!known) return r.Fail(r.At(key), "unknown key");
  }
  std::array<ModePageBytes, 3> now = current, kept = saved, factory = defaults;
  // A setting the library reports (not one an operator sets) holds for the
  // default values too.
  auto set = [&](Page page, size_t byte, uint8_t mask, uint8_t value) {
    for (auto* pages : {&now, &kept, &factory}) {
      if (pages == &factory && !(reported[page][byte] & mask)) continue;
      uint8_t& b = (*pages)[page][byte];
      b = static_cast<uint8_t>((b & ~mask) | (value & mask));
    }
  };
  for (const ByteKey& b : kByteKeys) {
    uint32_t v = 0;
    if (!r.Has(b.key)) continue;
    if (!r.U32(b.key, v, 0, 255)) return false;
    set(b.page, b.byte, 0xFF, static_cast<uint8_t>(v));
  }
  for (const FlagKey& f : kFlagKeys) {
    bool v = false;
    if (!r.Has(f.key)) continue;
    if (!r.Bool(f.key, v)) return false;
    // Only enableMagazine matches this; its changeable bit is clear only on an Hv library.
    if (f.page == kLibraryOptions && f.bit == kEnableMagazine && f.byte == 4 &&
        !(changeable[kLibraryOptions][4] & kEnableMagazine))
      return r.Fail(r.At(f.key), "an Hv-series library has no magazine");
    set(f.page, f.byte, f.bit, v != f.setMeansNo ? f.bit : 0);
  }
  uint32_t buses = 0, history = 0;
  if (r.Has("buses")) {
    if (!r.U32("buses", buses, 1, 7)) return false;
    set(kChangerOptions, 4, 0xFF, static_cast<uint8_t>(buses));
  }
  // Example: 0xABC puts (0xA << 3) = 50h in byte 8's bits 6-3 and BCh in byte 9; 0xF << 3 = 78h is
  // the most the mask allows.
  if (r.Has("historyType")) {
    // Bits 11-8 in bits 6-3 of byte 8, bits 7-0 in byte 9.
    if (!r.U32("historyType", history, 0, 0xFFF)) return false;
    set(kChangerOptions, 8, 0x78, static_cast<uint8_t>((history >> 8) << 3));
    set(kChangerOptions, 9, 0xFF, static_cast<uint8_t>(history));
  }
  std::vector<uint64_t> off;
  const size_t drives = std::min(driveCodes.size(), drivePositions);
  // Drives are numbered from 1; the max with 1 keeps the range valid when there are no drives, and
  // the next line then refuses any entry.
  if (!NumberList(r, "drivesOff", 1, std::max<size_t>(drives, 1), off)) return false;
  if (!off.empty() && drives == 0) return r.Fail(r.At("drivesOff"), "the library has no drives");
  // Only the current page is changed, so the saved page still has these drives on.
  for (uint64_t n : off) now[kDriveSetup][2 + 2 * (n - 1)] = 0;
  current = now;
  saved = kept;
  defaults = factory;
  return true;
}

bool LibraryModes::ApplyFaults(const nlohmann::json& j, const std::string& where,
                               std::string& error) {
  JsonReader r(j, where, error);
  if (!r.Object()) return false;
  for (const auto& item : j.items())
    if (!Listed(kFaultKeys, item.key())) return r.Fail(r.At(item.key()), "unknown key");
  std::vector<uint64_t> moves, inits;
  // Motion numbers start at 1 and are matched against the counters MotionDone and InitializeDone
  // advance.
  if (!NumberList(r, "recoveredMoves", 1, ~0ull >> 1, moves) ||
      !NumberList(r, "recoveredSlowInits", 1, ~0ull >> 1, inits))
    return false;
  std::vector<LoadFailure> failures;
  if (r.Has("loadFailures")) {
    const nlohmann::json& list = j["loadFailures"];
    if (!list.is_array()) return r.Fail(r.At("loadFailures"), "must be a list");
    for (size_t i = 0; i < list.size(); ++i) {
      JsonReader fr(list[i], r.At("loadFailures") + "[" + std::to_string(i) + "]", error);
      // The lab file numbers drives from 1; the stored index is zero-based, e.g. "drive": 2 is
      // stored as 1 and compared with the element index in LoadFails.
      uint32_t drive = 0, times = 1;
      if (!fr.OnlyKeys({"drive", "times"})) return false;
      if (!fr.Has("drive")) return fr.Fail(fr.Where(), "needs \"drive\"");
      if (driveCodes.empty()) return fr.Fail(fr.At("drive"), "the library has no drives");
      if (!fr.U32("drive", drive, 1, static_cast<uint32_t>(driveCodes.size())) ||
          !fr.U32("times", times, 1, 1000000))
        return false;
      failures.push_back({drive - 1, times});
    }
  }
  std::vector<CommandRefusal> staged;
  if (r.Has("commands")) {
    const nlohmann::json& list = j["commands"];
    if (!list.is_array()) return r.Fail(r.At("commands"), "must be a list");
    for (size_t i = 0; i < list.size(); ++i) {
      JsonReader fr(list[i], r.At("commands") + "[" + std::to_string(i) + "]", error);
      CommandRefusal f;
      uint32_t opcode = 0, key = 0, asc = 0, ascq = 0;
      if (!fr.OnlyKeys({"opcode", "occurrence", "times", "key", "asc", "ascq"})) return false;
      if (!fr.Has("opcode")) return fr.Fail(fr.Where(), "needs \"opcode\"");
      // occurrence is the first matching command refused; times -1 never counts down in RefusalOf,
      // so it refuses every later match, and 0 refuses none.
      if (!fr.U32("opcode", opcode, 0, 255) || !fr.U32("occurrence", f.occurrence, 1, 1000000) ||
          !fr.Int("times", f.times, -1, 1000000) || !fr.U32("key", key, 0, 15) ||
          !fr.U32("asc", asc, 0, 255) || !fr.U32("ascq", ascq, 0, 255))
        return false;
      f.opcode = static_cast<uint8_t>(opcode);
      f.key = static_cast<uint8_t>(key);
      f.asc = static_cast<uint8_t>(asc);
      f.ascq = static_cast<uint8_t>(ascq);
      staged.push_back(f);
    }
  }
  refusals = std::move(staged);
  uint32_t holder = 0;
  bool refuse = false;
  bool noReserve = false;
  if (!r.U32("reservedBy", holder, 0, 15) || !r.Bool("refusePositioning", refuse) ||
      !r.Bool("refuseReserve", noReserve))
    return false;
  refusePositioning = refuse;
  refuseReserve = noReserve;
  recoveredMoves = std::move(moves);
  recoveredSlowInits = std::move(inits);
  loadFailures = std::move(failures);
  // Without "reservedBy" an existing reservation by another initiator stays as it is.
  if (r.Has("reservedBy")) reservedByOther = static_cast<uint8_t>(holder);
  return true;
}

// Pages are keyed by their code in uppercase hex, e.g. "20"; saved bytes are written only for
// savable pages.
nlohmann::json LibraryModes::Save() const {
  nlohmann::json pages = nlohmann::json::object();
  for (size_t i = 0; i < kPageCodes.size(); ++i) {
    char code[4];
    std::snprintf(code, sizeof code, "%02X", kPageCodes[i]);
    nlohmann::json p = {{"current", Hex(current[i])}};
    if (Savable(i)) p["saved"] = Hex(saved[i]);
    pages[code] = p;
  }
  nlohmann::json left = nlohmann::json::array();
  // Only the remaining count of each load failure is kept, in list order; Load pairs them back by
  // position.
  for (const LoadFailure& f : loadFailures) left.push_back(f.times);
  nlohmann::json j = {{"pages", pages},
                      {"motions", motions},
                      {"slowInits", slowInits},
                      {"loadFailuresLeft", left},
                      {"reservedByHost", reservedByHost}};
  if (reservedByOther) j["reservedBy"] = *reservedByOther;
  return j;
}

// Expects Build and ApplyFaults to have run already, since page sizes and the number of load
// failures are checked against theirs.
bool LibraryModes::Load(const nlohmann::json& j, std::string& error) {
  const std::string where = "modePages";
  JsonReader r(j, where, error);
  if (!r.Object()) return false;
  std::array<ModePageBytes, 3> now = current, kept = saved;
  if (r.Has("pages")) {
    const nlohmann::json& pages = j["pages"];
    if (!pages.is_object()) return r.Fail(r.At("pages"), "must be an object");
    for (size_t i = 0; i < kPageCodes.size(); ++i) {
      char code[4];
      std::snprintf(code, sizeof code, "%02X", kPageCodes[i]);
      if (!pages.contains(code)) continue;
      JsonReader pr(pages[code], r.At("pages") + "." + code, error);
      std::string cur, sav;
      if (!pr.Object() || !pr.String("current", cur, 256) || !pr.String("saved", sav, 256))
        return false;
      for (auto [text, out] : {std::make_pair(&cur, &now[i]), std::make_pair(&sav, &kept[i])}) {
        // An empty string leaves that page as it is.
        if (text->empty()) continue;
        ModePageBytes bytes;
        // A page must keep this library's length and its first two bytes, the page code and page
        // length, or it is refused.
        if (!FromHex(*text, bytes) || bytes.size() != current[i].size() ||
            bytes[0] != current[i][0] || bytes[1] != current[i][1])
          return pr.Fail(pr.Where(), "not a page %s of this library", code);
        *out = bytes;
      }
      // A stored drive state, like one from MODE SELECT, must be 0 or that drive's own code.
      if (i == kDriveSetup)
        for (size_t t = 0; t < drivePositions && t < driveCodes.size(); ++t) {
          const uint8_t s = now[i][2 + 2 * t];
          if (s != 0 && s != driveCodes[t])
            return pr.Fail(pr.Where(), "drive %zu has no state %u", t + 1, unsigned{s});
        }
    }
  }
  uint64_t moved = 0, inits = 0;
  bool host = false;
  uint32_t holder = 0;
  if (!r.Uint("motions", moved, 0, ~0ull) || !r.Uint("slowInits", inits, 0, ~0ull) ||
      !r.Bool("reservedByHost", host) || !r.U32("reservedBy", holder, 0, 15))
    return false;
  std::vector<uint64_t> left;
  if (!NumberList(r, "loadFailuresLeft", 0, 1000000, left)) return false;
  // The counts must match loadFailures one for one, since they are restored by position.
  if (r.Has("loadFailuresLeft") && left.size() != loadFailures.size())
    return r.Fail(r.At("loadFailuresLeft"), "must have %zu entries", loadFailures.size());
  // The host and another initiator can't both hold the reservation.
  if (host && r.Has("reservedBy"))
    return r.Fail(r.At("reservedBy"), "the library is reserved by the host");
  current = now;
  saved = kept;
  motions = moved;
  slowInits = inits;
  for (size_t i = 0; i < left.size(); ++i) loadFailures[i].times = static_cast<uint32_t>(left[i]);
  reservedByHost = host;
  // Unlike ApplyFaults, a state without "reservedBy" clears any reservation by another initiator.
  reservedByOther.reset();
  if (r.Has("reservedBy")) reservedByOther = static_cast<uint8_t>(holder);
  return true;
}

// ---------------------------------------------------------------------------
// The library's side.

bool Library::ApplyModes(const nlohmann::json& d, const std::string& where, std::string& error) {
  // The shape is rebuilt from config and drives on each call, and Build then replaces every page.
  LibraryModes::Shape shape;
  shape.hSeries = config_.series == LibrarySeries::H;
  // Buses are the distinct ports of the library and its drives: library on port 0 and drives on
  // ports 0 and 1 give 2.
  std::set<uint8_t> buses = {config_.port};
  for (const DriveLink& link : drives_) {
    buses.insert(link.port);
    // The state code a drive that is on shows, by series and kind.
    const commands::DriveStateCodes codes =
        shape.hSeries ? commands::kHSeriesDriveStates : commands::kHvSeriesDriveStates;
    const std::string kind = link.drive->Kind();
    // A drive of another kind gets code 0, so DriveState reads it as off and MODE SELECT can only
    // set it to 0.
    const uint8_t code = kind == "vxo" ? codes.vxo : kind == "mo" ? codes.mo : 0;
    shape.driveCodes.push_back(code);
    shape.driveTargets.push_back(link.target);
  }
  shape.buses = static_cast<uint8_t>(std::min<size_t>(buses.size(), 7));
  // Build must come before Apply and ApplyFaults, which check against the masks and drive codes it
  // sets.
  modes_.Build(shape);
  JsonReader r(d, where, error);
  if (r.Has("modePages") && !modes_.Apply(d["modePages"], r.At("modePages"), error)) return false;
  if (r.Has("faults") && !modes_.ApplyFaults(d["faults"], r.At("faults"), error)) return false;
  // Powers each drive to match page 22h; drives past the page's positions are not touched.
  for (size_t t = 0; t < drives_.size() && t < modes_.drivePositions; ++t)
    drives_[t].drive->SetPowered(modes_.DriveState(t) != 0);
  return true;
}

void Library::ModeSense(Cmd& c) {
  const auto cdb = c.cdb();
  // Byte 1: bit 3 DBD (a changer has no block descriptors either way); bits
  // 7-5 may carry a SCSI-2 LUN.
  if ((cdb.u8(1) & 0x17) || cdb.u8(3) != 0) return Fail(c, 0x05, 0x24, 0x00);
  // Page control: 0 current, 1 changeable, 2 default, 3 saved.
  const uint8_t control = cdb.u8(2) >> 6;
  const uint8_t code = cdb.u8(2) & 0x3F;
  std::vector<uint8_t> reply(4, 0);
  if (std::optional<ModePageBytes> layout = LayoutPage(code)) {
    // The layout is fixed: nothing changeable, and current, default and
    // saved values are the same.
    if (control == 1) std::fill(layout->begin() + 2, layout->end(), 0);
    reply.insert(reply.end(), layout->begin(), layout->end());
  } else {
    std::vector<size_t> pages;
    // All pages gives the three modelled pages only, not the layout pages 1Dh-1Fh.
    if (code == 0x3F) {
      pages = {LibraryModes::kChangerOptions, LibraryModes::kLibraryOptions,
               LibraryModes::kDriveSetup};
    } else {
      const int i = LibraryModes::PageIndex(code);
      if (i < 0) return Fail(c, 0x05, 0x24, 0x00);
      pages.push_back(static_cast<size_t>(i));
    }
    for (size_t i : pages) AppendModePage(reply, i, control);
  }
  // Mode data length excludes itself; header bytes 1-3 stay 0, so there are no block descriptors.
  reply[0] = static_cast<uint8_t>(reply.size() - 1);
  // CDB byte 4 is the allocation length passed to DataIn.
  DataIn(c, reply.data(), reply.size(), cdb.u8(4));
}

// Adds page `i` with the values the page control selects.
void Library::AppendModePage(std::vector<uint8_t>& reply, size_t i, uint8_t control) const {
  const ModePageBytes* values = &modes_.current[i];
  switch (control) {
    case 1:
      values = &modes_.changeable[i];
      break;
    case 2:
      values = &modes_.defaults[i];
      break;
    // A page that is not saved comes up with its defaults.
    case 3:
      values = modes_.Savable(i) ? &modes_.saved[i] : &modes_.defaults[i];
      break;
    default:
      break;
  }
  const size_t at = reply.size();
  reply.insert(reply.end(), values->begin(), values->end());
  // Bytes 0 and 1 are rewritten because the changeable tables hold 0 there; otherwise a page
  // control 1 reply would carry page code 0 and length 0. Bit 80h is the parameters-savable bit.
  reply[at] = static_cast<uint8_t>(LibraryModes::kPageCodes[i] | (modes_.Savable(i) ? 0x80 : 0));
  reply[at + 1] = modes_.current[i][1];
}

// The medium changer pages every changer answers, from the library's
// layout: 1Dh element address assignment, 1Eh transport geometry (each
// picker can turn a disc over), 1Fh device capabilities (every element
// type stores a disc; MOVE MEDIUM from any type to any type; no EXCHANGE
// MEDIUM). nullopt for another page.
std::optional<ModePageBytes> Library::LayoutPage(uint8_t code) const {
  switch (code) {
    case 0x1D: {
      // Length 12h (18 bytes): four pairs of first address and count at bytes 2/4, 6/8, 10/12 and
      // 14/16, in the order picker, slot, import/export port and drive; bytes 18-19 stay 0.
      ModePageBytes page(20, 0);
      page[0] = 0x1D;
      page[1] = 0x12;
      const std::pair<uint16_t, size_t> ranges[] = {{kFirstPickerAddress, pickers_.size()},
                                                    {kFirstSlotAddress, slots_.size()},
                                                    {kFirstIePortAddress, iePorts_.size()},
                                                    {kFirstDriveAddress, drives_.size()}};
      for (size_t i = 0; i < std::size(ranges); ++i) {
        platform::putU16(page.data() + 2 + 4 * i, ranges[i].first);
        platform::putU16(page.data() + 4 + 4 * i, static_cast<uint32_t>(ranges[i].second));
      }
      return page;
    }
    case 0x1E: {
      // Two bytes per picker: flags and then the picker's number, from 0.
      ModePageBytes page = {0x1E, static_cast<uint8_t>(2 * pickers_.size())};
      for (size_t i = 0; i < pickers_.size(); ++i) {
        page.push_back(0x01);  // Rotate
        page.push_back(static_cast<uint8_t>(i));
      }
      return page;
    }
    case 0x1F: {
      ModePageBytes page(20, 0);
      page[0] = 0x1F;
      page[1] = 0x12;
      // StorDT, StorI/E, StorST, StorMT; then MT, ST, I/E and DT as sources
      // of a move to each of the four.
      page[2] = 0x0F;
      // Bytes 4-7 mark each source type; bytes 8-11, the exchange capabilities, stay 0.
      std::fill(page.begin() + 4, page.begin() + 8, 0x0F);
      return page;
    }
    default:
      return std::nullopt;
  }
}

void Library::ModeSelect(Cmd& c) {
  const auto cdb = c.cdb();
  const uint8_t b1 = cdb.u8(1);
  // Page format is the only format; no reserved bits.
  if (!(b1 & 0x10) || (b1 & 0x0E) || cdb.u8(2) || cdb.u8(3)) return Fail(c, 0x05, 0x24, 0x00);
  const bool save = b1 & 0x01;
  const size_t listLength = cdb.u8(4);
  size_t available = 0;
  if (c.req.direction == platform::DataDirection::Out && c.req.data)
    available = std::min<size_t>(listLength, c.req.length);
  c.res.transferred = static_cast<uint32_t>(available);
  // A list length of 0 ends with good status and changes nothing.
  if (listLength == 0) return;
  const uint8_t* p = c.req.data;
  // Shorter than the four-byte header: PARAMETER LIST LENGTH ERROR.
  if (available < 4) return Fail(c, 0x05, 0x1A, 0x00);
  // Medium type 0 and no block descriptors; the mode data length is reserved.
  if (p[1] != 0 || p[3] != 0) return Fail(c, 0x05, 0x26, 0x00);
  std::array<std::optional<ModePageBytes>, 3> sent;
  // Pages follow one another, each exactly as long as this library's copy.
  for (size_t at = 4; at < available;) {
    if (available - at < 2) return Fail(c, 0x05, 0x1A, 0x00);
    // The parameters-savable bit is reserved here.
    const int i = (p[at] & 0xC0) ? -1 : LibraryModes::PageIndex(p[at]);
    if (i < 0) return Fail(c, 0x05, 0x26, 0x00);
    const ModePageBytes& now = modes_.current[static_cast<size_t>(i)];
    const ModePageBytes& mask = modes_.changeable[static_cast<size_t>(i)];
    const ModePageBytes& reported = modes_.reported[static_cast<size_t>(i)];
    if (p[at + 1] != now[1]) return Fail(c, 0x05, 0x26, 0x00);
    if (available - at < now.size()) return Fail(c, 0x05, 0x1A, 0x00);
    // SP on a page that can't be saved is an invalid field in the CDB (24h), not in the list
    // (26h).
    if (save && !modes_.Savable(static_cast<size_t>(i))) return Fail(c, 0x05, 0x24, 0x00);
    ModePageBytes page = now;
    for (size_t k = 2; k < now.size(); ++k) {
      const uint8_t value = p[at + k];
      // Example: current byte 2 of page 20h is 10h, mask B4h and reported 01h; 91h sent gives (91h
      // ^ 10h) & 4Ah = 0, so it passes, and the new byte is (10h & 4Bh) | (91h & B4h) = 90h, with
      // reported bit 01h dropped.
      if ((value ^ now[k]) & ~(mask[k] | reported[k])) return Fail(c, 0x05, 0x26, 0x00);
      page[k] = static_cast<uint8_t>((now[k] & ~mask[k]) | (value & mask[k]));
    }
    if (i == LibraryModes::kDriveSetup)
      for (size_t t = 0; t < modes_.drivePositions && t < modes_.driveCodes.size(); ++t) {
        const uint8_t state = page[2 + 2 * t];
        if (state != 0 && state != modes_.driveCodes[t]) return Fail(c, 0x05, 0x26, 0x00);
      }
    // If the same page comes twice, the later one replaces the earlier.
    sent[static_cast<size_t>(i)] = std::move(page);
    at += now.size();
  }
  // Checked whole, then taken.
  for (size_t i = 0; i < sent.size(); ++i) {
    if (!sent[i]) continue;
    modes_.current[i] = *sent[i];
    if (save) modes_.saved[i] = *sent[i];
  }
  // Drive power follows page 22h only when that page was sent.
  if (sent[LibraryModes::kDriveSetup])
    for (size_t t = 0; t < drives_.size() && t < modes_.drivePositions; ++t)
      drives_[t].drive->SetPowered(modes_.DriveState(t) != 0);
}

// Commands the library refuses before it looks at them: everything but a
// few while another initiator holds the reservation. RESERVE and RELEASE of
// the host take effect here when the library will carry them out.
const LibraryModes::CommandRefusal* LibraryModes::RefusalOf(uint8_t opcode) {
  // Each entry with this opcode, up to the first that fires, counts the command. Example:
  // occurrence 3 and times 2 refuse the third and fourth matching commands, and the fifth passes.
  for (CommandRefusal& f : refusals) {
    if (f.opcode != opcode) continue;
    ++f.seen;
    if (f.seen < f.occurrence || f.times == 0) continue;
    if (f.times > 0) --f.times;
    return &f;
  }
  return nullptr;
}

// Order matters: staged refusals come before the reservation conflict, which comes before RESERVE
// and RELEASE handling. False lets the command go on to its own handler.
bool Library::Refused(Cmd& c) {
  const uint8_t op = c.op();
  if (const LibraryModes::CommandRefusal* f = modes_.RefusalOf(op)) {
    Fail(c, f->key, f->asc, f->ascq);
    return true;
  }
  // RESERVE is not in PassesReservation, so RESERVE from the host while another initiator holds
  // the library always ends here with a conflict.
  if (modes_.reservedByOther && !PassesReservation(op, c.cdb().u8(4))) {
    c.res.scsiStatus = 0x18;  // RESERVATION CONFLICT, no sense data
    return true;
  }
  if (op != 0x16 && op != 0x17) return false;
  // A unit attention or the start-up answers first.
  if (unitAttention_ || c.nowMs < readyAtMs_) return false;
  if (modes_.refuseReserve) {
    Fail(c, 0x05, 0x20, 0x00);  // a library without reservations
    return true;
  }
  if (op == 0x16) {
    // No third-party reservation, no element extents.
    if (c.cdb().u8(1) & 0x1F) {
      Fail(c, 0x05, 0x24, 0x00);
      return true;
    }
    modes_.reservedByHost = true;
  } else if (!modes_.reservedByOther) {
    modes_.reservedByHost = false;
  }
  return false;
}

bool Library::LoadFails(Cmd& c, const Element& from, const Element& to) {
  // Only a move into a drive from another element can fail; the first entry for that drive with
  // times left uses one up.
  if (to.type != Type::Drive || from.address == to.address) return false;
  for (LibraryModes::LoadFailure& f : modes_.loadFailures) {
    if (f.drive != to.index || f.times == 0) continue;
    --f.times;
    // The robot tried and brought the disc back.
    c.us += uint64_t{config_.timing.moveMs} * 1000;
    // HARDWARE ERROR with the positioning error code, after one move's time has been added.
    Fail(c, 0x04, 0x15, 0x01);
    return true;
  }
  return false;
}

void Library::MotionDone(Cmd& c) {
  // The counter grows on every motion whether or not recovered errors are reported; it is 1-based,
  // so recoveredMoves [3] matches the third motion, and it is saved and loaded, so counting goes
  // on across a restore.
  const uint64_t n = ++modes_.motions;
  const auto& staged = modes_.recoveredMoves;
  if (modes_.ReportRecovered() && std::find(staged.begin(), staged.end(), n) != staged.end())
    Fail(c, kRecoveredKey, kRecoveredAsc, kRecoveredAscq);
}

void Library::InitializeDone(Cmd& c, bool slow) {
  // Fast initializations neither count nor report.
  if (!slow) return;
  const uint64_t n = ++modes_.slowInits;
  const auto& staged = modes_.recoveredSlowInits;
  if (modes_.ReportRecovered() && std::find(staged.begin(), staged.end(), n) != staged.end())
    Fail(c, kRecoveredKey, kRecoveredAsc, kRecoveredAscq);
}

// Takes the reservation for another initiator only when none is held by anyone, returning whether
// it was taken.
bool Library::ReserveForOtherInitiator(uint8_t initiator) {
  std::lock_guard lock(mutex_);
  if (modes_.reservedByHost || modes_.reservedByOther) return false;
  modes_.reservedByOther = initiator;
  return true;
}

void Library::ReleaseByOtherInitiator() {
  std::lock_guard lock(mutex_);
  modes_.reservedByOther.reset();
}

std::optional<uint8_t> Library::ReservedByOtherInitiator() const {
  std::lock_guard lock(mutex_);
  return modes_.reservedByOther;
}

bool Library::ReservedByHost() const {
  std::lock_guard lock(mutex_);
  return modes_.reservedByHost;
}

bool Library::ReportsRecoveredErrors() const {
  std::lock_guard lock(mutex_);
  return modes_.ReportRecovered();
}

}  // namespace sim

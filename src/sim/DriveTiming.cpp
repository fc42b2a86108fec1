/*
 * Computes seek and transfer times for DriveTiming and reads and writes its JSON overrides. Two
 * tables map each lab-file key to a pointer to member, so Apply, ToJson and the unknown-key check
 * all walk the same list. Whole durations are read as 0..3600000 and rates as 0.001..100000. Apply
 * edits a copy and assigns it back only when every key has passed, so one bad key leaves the
 * timing as it was.
 */
#include "sim/DriveTiming.h"

#include <cmath>

#include "sim/DriveJson.h"

namespace sim {
namespace {

// The fields of the timing profile by their lab file names.
struct UintField {
  const char* name;
  uint32_t DriveTiming::*field;
};
struct RateField {
  const char* name;
  double DriveTiming::*field;
};
// A field appears in the lab file only through these tables. A DriveTiming field listed in neither
// is never overridden by Apply nor written by ToJson.
constexpr UintField kUintFields[] = {
    {"loadMs", &DriveTiming::loadMs},
    {"unloadMs", &DriveTiming::unloadMs},
    {"startMs", &DriveTiming::startMs},
    {"stopMs", &DriveTiming::stopMs},
    {"insertReadyMs", &DriveTiming::insertReadyMs},
    {"cleanMs", &DriveTiming::cleanMs},
    {"trackToTrackMs", &DriveTiming::trackToTrackMs},
    {"fullStrokeMs", &DriveTiming::fullStrokeMs},
    {"restartMs", &DriveTiming::restartMs},
    {"selectionTimeoutMs", &DriveTiming::selectionTimeoutMs},
    {"commandOverheadUs", &DriveTiming::commandOverheadUs},
    {"syncMs", &DriveTiming::syncMs},
};
constexpr RateField kRateFields[] = {
    {"readMBps", &DriveTiming::readMBps},     {"writeMBps", &DriveTiming::writeMBps},
    {"verifyMBps", &DriveTiming::verifyMBps}, {"eraseMBps", &DriveTiming::eraseMBps},
    {"busMBps", &DriveTiming::busMBps},
};

}  // namespace

// Example with trackToTrack 3 ms and fullStroke 60 ms on a disc whose last LBA is 1000: a move of
// 250 blocks gives fraction 0.25, so 3 + 57 * 0.5 = 31.5, which lround makes 32 ms. Distances
// beyond lastLba are capped at a full stroke. lastLba 0 counts as 1, so there is no division by
// zero. A fullStroke not above trackToTrack makes every move cost trackToTrack.
uint32_t DriveTiming::SeekMs(uint32_t from, uint32_t to, uint32_t lastLba) const {
  if (from == to) return 0;
  const double distance = from > to ? from - to : to - from;
  const double span = lastLba ? lastLba : 1;
  const double fraction = std::min(1.0, distance / span);
  const double full = fullStrokeMs > trackToTrackMs ? fullStrokeMs - trackToTrackMs : 0;
  return static_cast<uint32_t>(std::lround(trackToTrackMs + full * std::sqrt(fraction)));
}

// A zero or negative rate charges nothing instead of dividing by zero. Example: 1048576 bytes at
// 4.0 MB/s give 250000 us.
uint64_t DriveTiming::TransferUs(uint64_t bytes, double mbps) {
  if (mbps <= 0) return 0;
  return static_cast<uint64_t>(std::llround(static_cast<double>(bytes) * 1e6 / (mbps * 1048576.0)));
}

bool DriveTiming::Apply(const nlohmann::json& j, const std::string& where, std::string& error) {
  JsonReader r(j, where, error);
  if (!r.Object()) return false;
  DriveTiming t = *this;
  // Each key present is compared against both tables. When it matches, the reader looks it up
  // again by name and writes it into the copy t.
  for (const auto& item : j.items()) {
    bool known = false;
    for (const UintField& f : kUintFields)
      if (item.key() == f.name) {
        known = true;
        if (!r.U32(f.name, t.*(f.field), 0, 3600000)) return false;
      }
    for (const RateField& f : kRateFields)
      if (item.key() == f.name) {
        known = true;
        if (!r.Double(f.name, t.*(f.field), 0.001, 100000.0)) return false;
      }
    if (!known) return r.Fail(r.At(item.key()), "unknown key");
  }
  *this = t;
  return true;
}

nlohmann::json DriveTiming::ToJson() const {
  nlohmann::json j;
  for (const UintField& f : kUintFields) j[f.name] = this->*(f.field);
  for (const RateField& f : kRateFields) j[f.name] = this->*(f.field);
  return j;
}

// Starts from the member defaults and sets only the listed fields. cleanMs, restartMs,
// selectionTimeoutMs, commandOverheadUs and syncMs keep their general values.
DriveTiming DriveTiming::MoDefaults() {
  DriveTiming t;
  t.loadMs = 3000;
  t.unloadMs = 2000;
  t.startMs = 2500;
  t.stopMs = 1800;
  t.insertReadyMs = 3000;
  t.trackToTrackMs = 4;
  t.fullStrokeMs = 45;
  t.readMBps = 4.0;
  t.writeMBps = 1.5;
  t.verifyMBps = 4.0;
  t.eraseMBps = 4.0;
  t.busMBps = 10.0;
  return t;
}

}  // namespace sim

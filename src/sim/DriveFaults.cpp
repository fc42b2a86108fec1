/*
 * Reads, applies and writes back the fault settings of a simulated drive: error rates, rate bands
 * over LBA ranges, medium and recovered error ranges, command faults and corrupted reads. Apply
 * parses a JSON object into a copy of the current set and stores it only when every key is valid,
 * so a bad description leaves the set unchanged. List entries are appended to those already
 * present, and RatesAt layers matching bands over the base rates. ToJson writes the rates and
 * every list, in a form Apply reads back. FaultRandom is a small xorshift generator used to draw
 * against the rates.
 */
#include "sim/DriveFaults.h"

#include <functional>

#include "sim/DriveJson.h"

namespace sim {
namespace {

struct RateField {
  const char* name;
  double ErrorRates::*field;
};
// Every rate name is a JSON key and a member pointer into ErrorRates. The rates object, the band
// entries and ToJson all go through this table, so a new rate needs only one entry here.
constexpr RateField kRateFields[] = {
    {"writeRelocation", &ErrorRates::writeRelocation},
    {"slip", &ErrorRates::slip},
    {"verifyRelocation", &ErrorRates::verifyRelocation},
    {"writeRetry", &ErrorRates::writeRetry},
    {"readRetry", &ErrorRates::readRetry},
    {"seekRetry", &ErrorRates::seekRetry},
    {"ecc", &ErrorRates::ecc},
    {"verifyRetry", &ErrorRates::verifyRetry},
    {"eraseRetry", &ErrorRates::eraseRetry},
    {"blankRetry", &ErrorRates::blankRetry},
};

struct OpName {
  uint8_t op;
  const char* name;
};
// The op values are bit flags; a fault's ops is their OR.
constexpr OpName kOpNames[] = {{kOpRead, "read"}, {kOpWrite, "write"}, {kOpVerify, "verify"}};

struct ReplyName {
  FaultReply reply;
  const char* name;
};
constexpr ReplyName kReplyNames[] = {{FaultReply::CheckCondition, "check"},
                                     {FaultReply::Busy, "busy"},
                                     {FaultReply::NoAnswer, "noAnswer"},
                                     {FaultReply::Short, "short"}};

// With no "ops" key the ops are left as they were. Otherwise ops is cleared and rebuilt from a
// non-empty list of known names; repeating a name sets the same bit again. ["read","verify"] gives
// kOpRead | kOpVerify.
bool ReadOps(JsonReader& r, uint8_t& ops) {
  if (!r.Has("ops")) return true;
  const nlohmann::json& a = r.Json()["ops"];
  if (!a.is_array() || a.empty()) return r.Fail(r.At("ops"), "must be a list of \"read\", \"write\", \"verify\"");
  ops = 0;
  for (const auto& v : a) {
    bool known = false;
    for (const OpName& o : kOpNames)
      if (v.is_string() && v.get<std::string>() == o.name) {
        ops |= o.op;
        known = true;
      }
    if (!known) return r.Fail(r.At("ops"), "must be a list of \"read\", \"write\", \"verify\"");
  }
  return true;
}

nlohmann::json OpsToJson(uint8_t ops) {
  nlohmann::json a = nlohmann::json::array();
  for (const OpName& o : kOpNames)
    if (ops & o.op) a.push_back(o.name);
  return a;
}

}  // namespace

// Each step shifts and xors the state, stores it, and returns the state times a fixed multiplier,
// so equal seeds give equal sequences.
uint64_t FaultRandom::NextU64() {
  uint64_t x = state_;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  state_ = x;
  return x * 0x2545F4914F6CDD1Dull;
}

// Keeps the top 53 bits and scales them by 2^-53, giving a double in [0, 1) with every step
// equally likely.
double FaultRandom::NextUnit() { return static_cast<double>(NextU64() >> 11) * 0x1.0p-53; }

bool FaultSet::Apply(const nlohmann::json& j, const std::string& where, std::string& error) {
  JsonReader r(j, where, error);
  if (!r.OnlyKeys({"rates", "medium", "recovered", "commands", "bands", "corrupt"})) return false;
  // Works on a copy and assigns it only at the end, so any early false return leaves *this
  // untouched.
  FaultSet f = *this;
  if (r.Has("rates")) {
    const nlohmann::json& rj = j["rates"];
    JsonReader rr(rj, r.At("rates"), error);
    if (!rr.Object()) return false;
    // Only the rates named in the object change; the others keep their earlier values.
    for (const auto& item : rj.items()) {
      bool known = false;
      for (const RateField& rf : kRateFields)
        if (item.key() == rf.name) {
          known = true;
          if (!rr.Double(rf.name, f.rates.*(rf.field), 0.0, 1.0)) return false;
        }
      if (item.key() == "maxCorrectedBytes") {
        known = true;
        if (!rr.U32("maxCorrectedBytes", f.rates.maxCorrectedBytes, 1, 1000)) return false;
      }
      if (item.key() == "seed") {
        known = true;
        if (!rr.Uint("seed", f.rates.seed, 0, ~0ull)) return false;
      }
      if (!known) return rr.Fail(rr.At(item.key()), "unknown key");
    }
  }
  // Checks that the key holds a list and passes each item to `each` with a path like "medium[2]";
  // the first bad item stops the whole Apply.
  auto list = [&](const char* key, const std::function<bool(JsonReader&)>& each) {
    if (!r.Has(key)) return true;
    const nlohmann::json& a = j[key];
    if (!a.is_array()) return r.Fail(r.At(key), "must be a list");
    for (size_t i = 0; i < a.size(); ++i) {
      JsonReader item(a[i], r.At(key) + "[" + std::to_string(i) + "]", error);
      if (!each(item)) return false;
    }
    return true;
  };
  if (!list("medium", [&](JsonReader& m) {
        MediumErrorFault fault;
        if (!m.OnlyKeys({"first", "last", "failures", "ops"})) return false;
        if (!m.Has("first")) return m.Fail(m.At("first"), "is missing");
        if (!m.U32("first", fault.first)) return false;
        // "last" defaults to "first", so one LBA is the range; an explicit last is read with first
        // as its lower bound.
        fault.last = fault.first;
        if (!m.U32("last", fault.last, fault.first) || !m.Int("failures", fault.failures, -1, 1000000) ||
            !ReadOps(m, fault.ops))
          return false;
        f.medium.push_back(fault);
        return true;
      }))
    return false;
  if (!list("recovered", [&](JsonReader& m) {
        RecoveredErrorFault fault;
        if (!m.OnlyKeys({"first", "last", "times", "ops"})) return false;
        if (!m.Has("first")) return m.Fail(m.At("first"), "is missing");
        if (!m.U32("first", fault.first)) return false;
        fault.last = fault.first;
        if (!m.U32("last", fault.last, fault.first) || !m.Int("times", fault.times, -1, 1000000) ||
            !ReadOps(m, fault.ops))
          return false;
        f.recovered.push_back(fault);
        return true;
      }))
    return false;
  if (!list("commands", [&](JsonReader& m) {
        CommandFault fault;
        if (!m.OnlyKeys({"opcode", "occurrence", "times", "reply", "key", "asc", "ascq", "byte21",
                         "information", "bytes"}))
          return false;
        uint32_t v = 0;
        if (m.Has("opcode")) {
          if (!m.U32("opcode", v, 0, 255)) return false;
          fault.opcode = static_cast<int>(v);
        }
        if (!m.Int("occurrence", fault.occurrence, 1, 1000000) ||
            !m.Int("times", fault.times, -1, 1000000))
          return false;
        // The reply name must match kReplyNames exactly and is at most 16 characters.
        if (m.Has("reply")) {
          std::string name;
          if (!m.String("reply", name, 16)) return false;
          bool known = false;
          for (const ReplyName& rn : kReplyNames)
            if (name == rn.name) {
              fault.reply = rn.reply;
              known = true;
            }
          if (!known)
            return m.Fail(m.At("reply"), "must be \"check\", \"busy\", \"noAnswer\" or \"short\"");
        }
        uint32_t key = 0, asc = 0, ascq = 0;
        if (!m.U32("key", key, 0, 15) || !m.U32("asc", asc, 0, 255) || !m.U32("ascq", ascq, 0, 255))
          return false;
        fault.key = static_cast<uint8_t>(key);
        fault.asc = static_cast<uint8_t>(asc);
        fault.ascq = static_cast<uint8_t>(ascq);
        if (m.Has("byte21")) {
          if (!m.U32("byte21", v, 0, 255)) return false;
          fault.byte21 = static_cast<uint8_t>(v);
        }
        if (!m.U32("information", fault.information) || !m.U32("bytes", fault.bytes)) return false;
        f.commands.push_back(fault);
        return true;
      }))
    return false;
  if (!list("bands", [&](JsonReader& m) {
        RateBand band;
        // Object() is used here instead of OnlyKeys because any rate name from kRateFields is an
        // allowed key; unknown keys are caught in the loop below.
        if (!m.Object()) return false;
        if (!m.Has("first")) return m.Fail(m.At("first"), "is missing");
        if (!m.U32("first", band.first)) return false;
        band.last = band.first;
        if (!m.U32("last", band.last, band.first)) return false;
        for (const auto& item : m.Json().items()) {
          if (item.key() == "first" || item.key() == "last") continue;
          if (item.key() == "maxCorrectedBytes") {
            uint32_t v = 8;
            if (!m.U32("maxCorrectedBytes", v, 1, 1000)) return false;
            band.maxCorrectedBytes = v;
            continue;
          }
          const RateField* field = nullptr;
          for (const RateField& rf : kRateFields)
            if (item.key() == rf.name) field = &rf;
          if (!field) return m.Fail(m.At(item.key()), "unknown key");
          double v = 0;
          if (!m.Double(field->name, v, 0.0, 1.0)) return false;
          // Only the rates named in the band are kept, as member pointer and value pairs in key
          // order, so RatesAt overrides just these.
          band.rates.emplace_back(field->field, v);
        }
        f.bands.push_back(std::move(band));
        return true;
      }))
    return false;
  if (!list("corrupt", [&](JsonReader& m) {
        CorruptRead c;
        if (!m.OnlyKeys({"first", "last", "offset", "value"})) return false;
        if (!m.Has("first")) return m.Fail(m.At("first"), "is missing");
        if (!m.U32("first", c.first)) return false;
        c.last = c.first;
        if (!m.U32("last", c.last, c.first) || !m.U32("offset", c.offset, 0, 65532)) return false;
        if (m.Has("value")) {
          uint32_t v = 0;
          if (!m.U32("value", v)) return false;
          c.value = v;
        }
        f.corrupt.push_back(c);
        return true;
      }))
    return false;
  *this = std::move(f);
  return true;
}

// Bands are inclusive and applied in list order, so a later overlapping band wins. With base
// readRetry 0.01 and one band 100..199 with readRetry 0.5, LBA 150 gives 0.5 and LBA 200 gives
// 0.01.
ErrorRates FaultSet::RatesAt(uint32_t lba) const {
  ErrorRates r = rates;
  for (const RateBand& band : bands) {
    if (lba < band.first || lba > band.last) continue;
    for (const auto& [field, value] : band.rates) r.*field = value;
    if (band.maxCorrectedBytes) r.maxCorrectedBytes = *band.maxCorrectedBytes;
  }
  return r;
}

nlohmann::json FaultSet::ToJson() const {
  nlohmann::json j;
  nlohmann::json rj;
  // All rates are written, defaults included, so reading this back sets every rate rather than
  // only the changed ones.
  for (const RateField& rf : kRateFields) rj[rf.name] = rates.*(rf.field);
  rj["maxCorrectedBytes"] = rates.maxCorrectedBytes;
  rj["seed"] = rates.seed;
  j["rates"] = rj;
  nlohmann::json m = nlohmann::json::array();
  for (const auto& f : medium)
    m.push_back({{"first", f.first}, {"last", f.last}, {"failures", f.failures}, {"ops", OpsToJson(f.ops)}});
  j["medium"] = m;
  nlohmann::json rc = nlohmann::json::array();
  for (const auto& f : recovered)
    rc.push_back({{"first", f.first}, {"last", f.last}, {"times", f.times}, {"ops", OpsToJson(f.ops)}});
  j["recovered"] = rc;
  nlohmann::json c = nlohmann::json::array();
  for (const auto& f : commands) {
    nlohmann::json e = {{"occurrence", f.occurrence}, {"times", f.times}, {"key", f.key},
                        {"asc", f.asc}, {"ascq", f.ascq}, {"information", f.information}};
    // A negative opcode is left out, as are byte21 when unset and bytes unless the reply is short;
    // Apply treats each of these keys as optional.
    if (f.opcode >= 0) e["opcode"] = f.opcode;
    for (const ReplyName& rn : kReplyNames)
      if (rn.reply == f.reply) e["reply"] = rn.name;
    if (f.byte21) e["byte21"] = *f.byte21;
    if (f.reply == FaultReply::Short) e["bytes"] = f.bytes;
    c.push_back(e);
  }
  j["commands"] = c;
  nlohmann::json b = nlohmann::json::array();
  for (const RateBand& band : bands) {
    nlohmann::json e = {{"first", band.first}, {"last", band.last}};
    // Turns each stored member pointer back into its name by searching kRateFields.
    for (const auto& [field, value] : band.rates)
      for (const RateField& rf : kRateFields)
        if (rf.field == field) e[rf.name] = value;
    if (band.maxCorrectedBytes) e["maxCorrectedBytes"] = *band.maxCorrectedBytes;
    b.push_back(e);
  }
  j["bands"] = b;
  nlohmann::json k = nlohmann::json::array();
  for (const CorruptRead& x : corrupt) {
    nlohmann::json e = {{"first", x.first}, {"last", x.last}, {"offset", x.offset}};
    if (x.value) e["value"] = *x.value;
    k.push_back(e);
  }
  j["corrupt"] = k;
  return j;
}

}  // namespace sim

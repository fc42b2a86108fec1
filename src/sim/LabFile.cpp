/*
 * Turns a lab file's JSON text into a LabSpec and stops at the first fault, giving it as "source:
 * place: problem", or as a line and column when the JSON itself is malformed. ReadLabFile reads a
 * path and passes the text to ParseLab. ParseLab checks the top-level keys, parses each port with
 * ParsePort, reads bench discs through the registry's disc reader, then checks the default device
 * and the faults. LabRegistry maps kind names to device factories and disc-access hooks, and
 * ParsePort rejects any kind it cannot find. Defaults builds the built-in registry once.
 */
#include "sim/LabFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/FileLock.h"
#include "sim/DriveFactories.h"
#include "sim/Library.h"
#include "sim/OpticalDrive.h"

namespace sim {

namespace {

using nlohmann::json;

// Top-level keys a lab file may have; any other key fails as "unknown key" at its own place.
constexpr const char* kTopKeys[] = {"format", "version", "name", "comment", "profiles", "ports",
                                    "bench", "defaultDevice", "faults"};
// Keys a ports[] entry may have.
constexpr const char* kPortKeys[] = {"driver", "initiator", "maxTransfer", "alignment",
                                     "devices", "comment"};
constexpr uint32_t kMinTransfer = 512;
// maxTransfer must lie in kMinTransfer..kMaxTransfer, both ends included.
constexpr uint32_t kMaxTransfer = 0x4000000;  // 64 MiB
// Upper bound for alignment; ParsePort also requires a power of two.
constexpr uint32_t kMaxAlignment = 4096;
constexpr size_t kMaxDriverName = 32;

template <size_t N>
bool Allowed(const char* const (&keys)[N], const std::string& key) {
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

// Collects the first fault with its place.
class Checker {
 public:
  Checker(const std::string& source, std::string& error) : source_(source), error_(error) {}

  // The format attribute lets the compiler check the arguments against the format. The problem is
  // cut at 511 characters and the whole message at 1023. It always returns false so callers can
  // write `return check.Fail(...)`. Example: source "lab.json", place "ports[0].initiator" and
  // "must be an integer" give "lab.json: ports[0].initiator: must be an integer".
  __attribute__((format(printf, 3, 4))) bool Fail(const std::string& where, const char* format,
                                                 ...) {
    char problem[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(problem, sizeof problem, format, args);
    va_end(args);
    char text[1024];
    std::snprintf(text, sizeof text, "%s: %s: %s", source_.c_str(), where.c_str(), problem);
    error_ = text;
    return false;
  }

  // The place of an unknown key is `where` joined with the key, so at the top level, where `where`
  // is empty, it is the bare key.
  bool OnlyKnownKeys(const json& object, const std::string& where,
                     const std::function<bool(const std::string&)>& known) {
    for (const auto& [key, value] : object.items()) {
      (void)value;
      if (!known(key)) return Fail(Join(where, key), "unknown key");
    }
    return true;
  }

  // Booleans and floats such as 3.0 are not integers to nlohmann::json, so they fail here. An
  // unsigned value is compared with `hi` before conversion, so a huge value such as 2^64-1 cannot
  // wrap to a negative int64 and slip past the range check.
  bool Integer(const json& value, const std::string& where, int64_t lo, int64_t hi,
               int64_t& out) {
    if (!value.is_number_integer()) return Fail(where, "must be an integer");
    if (value.is_number_unsigned()) {
      uint64_t u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(hi)) return OutOfRange(where, value, lo, hi);
      out = static_cast<int64_t>(u);
    } else {
      out = value.get<int64_t>();
    }
    if (out < lo || out > hi) return OutOfRange(where, value, lo, hi);
    return true;
  }

  bool String(const json& value, const std::string& where, std::string& out) {
    if (!value.is_string()) return Fail(where, "must be a string");
    out = value.get<std::string>();
    return true;
  }

  // Example: ("ports[0]", "driver") gives "ports[0].driver"; ("", "format") gives "format".
  static std::string Join(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
  }
  // Example: ("ports", 2) gives "ports[2]".
  static std::string Index(const std::string& where, size_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "[%zu]", i);
    return where + text;
  }

  const std::string& source() const { return source_; }

 private:
  bool OutOfRange(const std::string& where, const json& value, int64_t lo, int64_t hi) {
    return Fail(where, "%s is out of range %lld..%lld", value.dump().c_str(),
                static_cast<long long>(lo), static_cast<long long>(hi));
  }

  const std::string& source_;
  std::string& error_;
};

// Line and column (from 1) of a byte offset.
void LineColumn(const std::string& text, size_t offset, size_t& line, size_t& column) {
  line = 1;
  column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
}

bool ParseJson(const std::string& text, const std::string& source, json& document,
               std::string& error) {
  try {
    document = json::parse(text);
    return true;
  } catch (const json::parse_error& e) {
    // The parser's position is one past the offending character.
    size_t line = 0, column = 0;
    LineColumn(text, e.byte > 0 ? e.byte - 1 : 0, line, column);
    // Keep the parser's own explanation, without its prefix and position.
    std::string what = e.what();
    // The offset after "parse error" is searched for the next ": ". If "parse error" is absent,
    // the outer find gets npos, the inner one also returns npos, and the whole text is kept.
    size_t at = what.find(": ", what.find("parse error"));
    std::string reason = at == std::string::npos ? what : what.substr(at + 2);
    char message[1024];
    std::snprintf(message, sizeof message, "%s: line %zu, column %zu: malformed JSON: %s",
                  source.c_str(), line, column, reason.c_str());
    error = message;
  } catch (const std::exception& e) {
    error = source + ": malformed JSON: " + e.what();
  }
  return false;
}

// Fills `out` in place; keys that are absent leave LabPortSpec's defaults standing. The keys are
// handled in a fixed order, not in JSON order, so the initiator is always settled before the
// targets are checked against it.
bool ParsePort(Checker& check, const json& port, const std::string& where,
               const json& profiles, const LabRegistry& registry, LabPortSpec& out) {
  if (!port.is_object()) return check.Fail(where, "must be an object");
  if (!check.OnlyKnownKeys(port, where,
                           [](const std::string& k) { return Allowed(kPortKeys, k); }))
    return false;
  int64_t n = 0;
  if (port.contains("driver")) {
    const std::string at = Checker::Join(where, "driver");
    if (!check.String(port["driver"], at, out.driver)) return false;
    // The length is checked before the characters, so an empty name gets the length message.
    if (out.driver.empty() || out.driver.size() > kMaxDriverName)
      return check.Fail(at, "must have 1 to %zu characters", kMaxDriverName);
    // Only 0x21..0x7E pass: printable ASCII without space. Where char is signed, bytes of 0x80 and
    // above are negative and fail as well.
    for (char c : out.driver)
      if (c < 0x21 || c > 0x7E) return check.Fail(at, "must be printable characters without spaces");
  }
  if (port.contains("initiator")) {
    if (!check.Integer(port["initiator"], Checker::Join(where, "initiator"), 0, 15, n))
      return false;
    out.initiatorId = static_cast<uint8_t>(n);
  }
  if (port.contains("maxTransfer")) {
    if (!check.Integer(port["maxTransfer"], Checker::Join(where, "maxTransfer"), kMinTransfer,
                       kMaxTransfer, n))
      return false;
    out.limits.maxTransfer = static_cast<uint32_t>(n);
  }
  if (port.contains("alignment")) {
    const std::string at = Checker::Join(where, "alignment");
    if (!check.Integer(port["alignment"], at, 1, kMaxAlignment, n)) return false;
    // Example: 4096 & 4095 is 0 and passes; 48 & 47 is 32 and fails. n is at least 1 here, so n -
    // 1 cannot underflow.
    if ((n & (n - 1)) != 0) return check.Fail(at, "%lld is not a power of two", static_cast<long long>(n));
    // Alignment 512 gives mask 0x1FF, and alignment 1 gives mask 0.
    out.limits.alignmentMask = static_cast<uint32_t>(n - 1);
  }
  // A port without "devices" is valid and has no devices.
  if (!port.contains("devices")) return true;
  const std::string devicesAt = Checker::Join(where, "devices");
  const json& devices = port["devices"];
  if (!devices.is_array()) return check.Fail(devicesAt, "must be an array");
  // The stored place feeds the duplicate message, e.g. "target 3 is already used by
  // ports[0].devices[1]".
  std::map<int64_t, std::string> used;  // target -> place of the device that has it
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::string at = Checker::Index(devicesAt, i);
    const json& entry = devices[i];
    if (!entry.is_object()) return check.Fail(at, "must be an object");
    LabDeviceSpec device;
    device.where = at;
    // Both keys must be present before either value is checked.
    if (!entry.contains("target")) return check.Fail(at, "the key \"target\" is missing");
    if (!entry.contains("kind")) return check.Fail(at, "the key \"kind\" is missing");
    const std::string targetAt = Checker::Join(at, "target");
    if (!check.Integer(entry["target"], targetAt, 0, 15, n)) return false;
    // Without an "initiator" key, this compares against LabPortSpec's default initiatorId.
    if (n == out.initiatorId)
      return check.Fail(targetAt, "target %lld is the port's initiator id", static_cast<long long>(n));
    if (auto it = used.find(n); it != used.end())
      return check.Fail(targetAt, "target %lld is already used by %s", static_cast<long long>(n),
                        it->second.c_str());
    used[n] = at;
    device.target = static_cast<uint8_t>(n);
    const std::string kindAt = Checker::Join(at, "kind");
    if (!check.String(entry["kind"], kindAt, device.kind)) return false;
    if (!registry.Find(device.kind)) {
      std::string known;
      for (const std::string& k : registry.Kinds()) known += (known.empty() ? "" : ", ") + k;
      return check.Fail(kindAt, "unknown kind \"%s\" (known kinds: %s)", device.kind.c_str(),
                        known.c_str());
    }
    // Every other key is left in the description for the kind's factory to check; target and kind
    // are removed because they have already been consumed here.
    device.description = entry;
    device.description.erase("target");
    device.description.erase("kind");
    // A string "timing" is replaced by a copy of the named profile object. A non-string timing is
    // left as it is for the factory.
    if (device.description.contains("timing") && device.description["timing"].is_string()) {
      const std::string name = device.description["timing"].get<std::string>();
      if (!profiles.contains(name))
        return check.Fail(Checker::Join(at, "timing"), "unknown profile \"%s\"", name.c_str());
      device.description["timing"] = profiles[name];
    }
    out.devices.push_back(std::move(device));
  }
  return true;
}

}  // namespace

// Registering a name again replaces the earlier entry. Each entry gets either a factory or a
// linkedFactory; the other stays empty.
void LabRegistry::Register(const std::string& kind, LabDeviceFactory factory, DiscAccess discs) {
  LabKind k;
  k.name = kind;
  k.factory = std::move(factory);
  k.discs = std::move(discs);
  kinds_[kind] = std::move(k);
}

void LabRegistry::RegisterLinked(const std::string& kind, LinkedLabDeviceFactory factory,
                                 DiscAccess discs) {
  LabKind k;
  k.name = kind;
  k.linkedFactory = std::move(factory);
  k.discs = std::move(discs);
  kinds_[kind] = std::move(k);
}

const LabKind* LabRegistry::Find(const std::string& kind) const {
  auto it = kinds_.find(kind);
  return it == kinds_.end() ? nullptr : &it->second;
}

std::vector<std::string> LabRegistry::Kinds() const {
  std::vector<std::string> out;
  for (const auto& [name, kind] : kinds_) out.push_back(name);
  return out;
}

// When a disc reader is set, it decides alone, and any exception it throws becomes a message
// starting with `where`. Without one, only an object with a string "kind" is required, and a
// missing or non-string serial becomes empty.
bool LabRegistry::ReadDisc(const json& disc, const std::string& where, DiscInfo& info,
                           std::string& error) const {
  if (discReader_) {
    try {
      return discReader_(disc, where, info, error);
    } catch (const std::exception& e) {
      error = where + ": " + e.what();
      return false;
    }
  }
  if (!disc.is_object() || !disc.contains("kind") || !disc["kind"].is_string()) {
    error = where + ": a disc must be an object with a string \"kind\"";
    return false;
  }
  info.kind = disc["kind"].get<std::string>();
  info.serial = disc.contains("serial") && disc["serial"].is_string()
                    ? disc["serial"].get<std::string>()
                    : std::string();
  return true;
}

namespace {

// The hands on a simulated VXO or MO drive.
DiscAccess DriveDiscAccess(std::vector<std::string> testKinds,
                           std::vector<std::string> writableKinds,
                           std::vector<std::string> cleaningKinds) {
  DiscAccess a;
  // Returns false when the drive holds no disc. A device that is not an OpticalDrive counts as
  // loaded; an OpticalDrive counts as loaded unless its media is Ejected.
  a.inspect = [](LabDevice& device, DiscInfo& info) {
    if (!DiscInDrive(device, info.kind, info.serial)) return false;
    auto* drive = dynamic_cast<OpticalDrive*>(&device);
    info.loaded = !drive || drive->Media() != MediaState::Ejected;
    return true;
  };
  a.insert = [](LabDevice& device, const json& disc, std::string& error) {
    return InsertDiscInto(device, disc, error);
  };
  a.remove = [](LabDevice& device, json& disc, std::string& error) {
    return RemoveDiscFrom(device, disc, error);
  };
  a.testKinds = std::move(testKinds);
  a.writableKinds = std::move(writableKinds);
  a.cleaningKinds = std::move(cleaningKinds);
  return a;
}

}  // namespace

const LabRegistry& LabRegistry::Defaults() {
  // Built once and never changed afterwards.
  static const LabRegistry registry = [] {
    LabRegistry r;
    // For "vxo", the test kinds are WO and RW, the writable kinds are RW and WO, and the cleaning
    // kind is CLEAN. For "mo", MO serves as both test and writable kind, and there is no cleaning
    // kind.
    r.Register("vxo", VxoDriveFactory(), DriveDiscAccess({"WO", "RW"}, {"RW", "WO"}, {"CLEAN"}));
    r.Register("mo", MoDriveFactory(), DriveDiscAccess({"MO"}, {"MO"}, {}));
    r.RegisterLinked("h-library", HLibraryFactory());
    r.RegisterLinked("hv-library", HvLibraryFactory());
    r.SetDiscReader([](const json& disc, const std::string& where, DiscInfo& info,
                       std::string& error) {
      return ReadDiscDescription(disc, where, info.kind, info.serial, error);
    });
    return r;
  }();
  return registry;
}

// Each byte is XORed in and then multiplied, so it changes every later step. The result is printed
// as 16 zero-padded lowercase hex digits.
std::string HashText(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char out[24];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

bool ParseLab(const std::string& text, const std::string& source, const LabRegistry& registry,
              LabSpec& plan, std::string& error) {
  // The plan is cleared first. Its name stays the source unless the file has a "name".
  plan = LabSpec{};
  plan.source = source;
  plan.name = source;
  json document;
  if (!ParseJson(text, source, document, error)) return false;
  // The Checker keeps references to plan.source and to error, and both outlive it inside this
  // call.
  Checker check(plan.source, error);
  // An exception thrown during the checks becomes an error prefixed with the source instead of
  // escaping.
  try {
    if (!document.is_object()) return check.Fail("(top level)", "must be an object");
    if (!check.OnlyKnownKeys(document, "",
                             [](const std::string& k) { return Allowed(kTopKeys, k); }))
      return false;
    int64_t n = 0;
    std::string s;
    if (document.contains("format")) {
      if (!check.String(document["format"], "format", s)) return false;
      if (s != kLabFileFormat)
        return check.Fail("format", "\"%s\" is not a lab file (expected \"%s\")", s.c_str(),
                          kLabFileFormat);
    }
    if (document.contains("version")) {
      // lo and hi are both kLabFileVersion, so any other version fails with a range of one value.
      if (!check.Integer(document["version"], "version", kLabFileVersion, kLabFileVersion, n))
        return false;
    }
    if (document.contains("name")) {
      if (!check.String(document["name"], "name", plan.name)) return false;
    }
    // Only the comment's type is checked; the elements of an array are not.
    if (document.contains("comment") && !document["comment"].is_string() &&
        !document["comment"].is_array())
      return check.Fail("comment", "must be a string or an array of strings");
    // Defaults to an empty object, so without "profiles" any string timing names an unknown
    // profile.
    json profiles = json::object();
    if (document.contains("profiles")) {
      profiles = document["profiles"];
      if (!profiles.is_object()) return check.Fail("profiles", "must be an object");
      for (const auto& [name, profile] : profiles.items())
        if (!profile.is_object())
          return check.Fail(Checker::Join("profiles", name), "must be an object");
    }
    if (!document.contains("ports")) return check.Fail("(top level)", "the key \"ports\" is missing");
    const json& ports = document["ports"];
    if (!ports.is_array()) return check.Fail("ports", "must be an array");
    // Too many ports fails before any port is parsed.
    if (ports.size() > kMaxLabPorts)
      return check.Fail("ports", "%zu ports; a lab has at most %zu", ports.size(), kMaxLabPorts);
    for (size_t i = 0; i < ports.size(); ++i) {
      LabPortSpec port;
      if (!ParsePort(check, ports[i], Checker::Index("ports", i), profiles, registry, port))
        return false;
      plan.ports.push_back(std::move(port));
    }
    if (document.contains("bench")) {
      const json& bench = document["bench"];
      if (!bench.is_array()) return check.Fail("bench", "must be an array");
      for (size_t i = 0; i < bench.size(); ++i) {
        BenchDisc disc;
        disc.description = bench[i];
        std::string problem;
        // The problem already starts with its place, so only the source is added in front. The
        // disc's full description is kept in the plan.
        if (!registry.ReadDisc(bench[i], Checker::Index("bench", i), disc.info, problem)) {
          error = source + ": " + problem;
          return false;
        }
        plan.bench.push_back(std::move(disc));
      }
    }
    if (document.contains("defaultDevice")) {
      const json& d = document["defaultDevice"];
      if (!d.is_object()) return check.Fail("defaultDevice", "must be an object");
      if (!check.OnlyKnownKeys(d, "defaultDevice", [](const std::string& k) {
            return k == "port" || k == "target";
          }))
        return false;
      if (!d.contains("port")) return check.Fail("defaultDevice.port", "is missing");
      if (!d.contains("target")) return check.Fail("defaultDevice.target", "is missing");
      int64_t port = 0, target = 0;
      // The port must lie in range, exist in plan.ports and have a device at that target. Example:
      // with two ports, port 3 passes the range check but fails as "no device on port 3, target
      // …".
      if (!check.Integer(d["port"], "defaultDevice.port", 0,
                         static_cast<int64_t>(kMaxLabPorts) - 1, port) ||
          !check.Integer(d["target"], "defaultDevice.target", 0, 15, target))
        return false;
      bool found = false;
      if (static_cast<size_t>(port) < plan.ports.size())
        for (const LabDeviceSpec& dev : plan.ports[static_cast<size_t>(port)].devices)
          if (dev.target == target) found = true;
      if (!found)
        return check.Fail("defaultDevice", "no device on port %lld, target %lld",
                          static_cast<long long>(port), static_cast<long long>(target));
      plan.defaultDevice = std::make_pair(static_cast<uint8_t>(port), static_cast<uint8_t>(target));
    }
    // ReadHostFaults writes its own message; the source is put in front of it.
    if (document.contains("faults") &&
        !ReadHostFaults(document["faults"], "faults", plan.faults, error)) {
      error = source + ": " + error;
      return false;
    }
    // The identity is computed from the re-serialised document, so whitespace does not change it.
    // nlohmann::json objects keep their keys sorted, so key order does not change it either, but a
    // change to any value, including "comment", does.
    plan.identity = HashText(document.dump());
    return true;
  } catch (const std::exception& e) {
    error = source + ": " + e.what();
    return false;
  }
}

bool ReadLabFile(const std::string& path, const LabRegistry& registry, LabSpec& plan,
                 std::string& error) {
  std::string text;
  // A nonzero result is an error code, which ErrorText describes. The plan is cleared here too,
  // matching what ParseLab does first.
  if (int err = platform::ReadWholeFile(path, text); err != 0) {
    char message[1024];
    std::snprintf(message, sizeof message, "Cannot read the lab file %s: %s", path.c_str(),
                  platform::ErrorText(err).c_str());
    error = message;
    plan = LabSpec{};
    return false;
  }
  // The path serves as the source, so messages name the file.
  return ParseLab(text, path, registry, plan, error);
}

}  // namespace sim

/*
 * Reads, writes and sets aside a working directory's simulated-lab state file, and takes the lock
 * that guards it. ParseLabState checks the format tag, the version and the lab identity before it
 * decodes the devices and the bench. Bench discs go through the registry's disc reader.
 * ReadLabState adds the file read on top of that. When the file cannot be read, is damaged or
 * belongs to another lab, ReadLabState clears the data, renames the file aside and returns the
 * message for the operator. FormatLabState writes the same shape that ParseLabState reads, so a
 * saved file loads back.
 */
#include "sim/LabState.h"

#include <cerrno>
#include <cstdio>

#include "platform/WorkdirFile.h"

namespace sim {

namespace {

using nlohmann::json;

// An empty workdir gives the bare name. A trailing slash is not doubled, so "/w/" and "/w" both
// give "/w/SimLab.state".
std::string InDir(const std::string& workdir, const char* name) {
  if (workdir.empty()) return name;
  return workdir.back() == '/' ? workdir + name : workdir + "/" + name;
}

bool Fail(std::string& problem, const char* text) {
  problem = text;
  return false;
}

// Accepts only an integer key that lies within lo..hi. A missing key or a non-integer gives false
// and leaves out unchanged. An unsigned value is clamped to 2^20 before it is converted, so a huge
// number such as 2^64-1 cannot wrap to a small or negative int64. It becomes 1048576 instead,
// which is then out of range.
bool ReadPlace(const json& entry, const char* key, int lo, int hi, int& out) {
  if (!entry.contains(key) || !entry[key].is_number_integer()) return false;
  int64_t v = entry[key].is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(
                                                    entry[key].get<uint64_t>(), 1u << 20))
                                              : entry[key].get<int64_t>();
  if (v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// Port must lie in 0..255 and target in 0..15, and "kind" must be a string. "state" only has to be
// present: any JSON value is kept as it is for the device to interpret. The first bad entry stops
// the parse with a message that names its index, such as "devices[3] is not a device state".
bool ParseDevices(const json& devices, LabStateData& data, std::string& problem) {
  if (!devices.is_array()) return Fail(problem, "\"devices\" is not an array");
  for (size_t i = 0; i < devices.size(); ++i) {
    const json& entry = devices[i];
    char where[64];
    std::snprintf(where, sizeof where, "devices[%zu]", i);
    int port = 0, target = 0;
    if (!entry.is_object() || !ReadPlace(entry, "port", 0, 255, port) ||
        !ReadPlace(entry, "target", 0, 15, target) || !entry.contains("kind") ||
        !entry["kind"].is_string() || !entry.contains("state")) {
      problem = std::string(where) + " is not a device state";
      return false;
    }
    DeviceState device;
    device.port = static_cast<uint8_t>(port);
    device.target = static_cast<uint8_t>(target);
    device.kind = entry["kind"].get<std::string>();
    device.state = entry["state"];
    data.devices.push_back(std::move(device));
  }
  return true;
}

// Each disc is checked by the registry's reader, with the place "bench[i].disc" in the message.
// The drive it came from is optional. If either "fromPort" or "fromTarget" is present, both must
// be valid. If both are absent, they stay -1.
bool ParseBench(const json& bench, const LabRegistry& registry, LabStateData& data,
                std::string& problem) {
  if (!bench.is_array()) return Fail(problem, "\"bench\" is not an array");
  for (size_t i = 0; i < bench.size(); ++i) {
    const json& entry = bench[i];
    char where[64];
    std::snprintf(where, sizeof where, "bench[%zu]", i);
    if (!entry.is_object() || !entry.contains("disc")) {
      problem = std::string(where) + " is not a bench disc";
      return false;
    }
    BenchDisc disc;
    disc.description = entry["disc"];
    if (!registry.ReadDisc(disc.description, std::string(where) + ".disc", disc.info, problem))
      return false;
    if (entry.contains("fromPort") || entry.contains("fromTarget")) {
      if (!ReadPlace(entry, "fromPort", 0, 255, disc.fromPort) ||
          !ReadPlace(entry, "fromTarget", 0, 15, disc.fromTarget)) {
        problem = std::string(where) + " names a bad drive";
        return false;
      }
    }
    data.bench.push_back(std::move(disc));
  }
  return true;
}

}  // namespace

std::string LabStateFilePath(const std::string& workdir) {
  return InDir(workdir, kLabStateFileName);
}

std::string LabLockFilePath(const std::string& workdir) { return InDir(workdir, kLabLockFileName); }

// A bench entry records its drive only when both numbers are non-negative, which matches
// ParseBench's rule that the two come together. The output uses dump(1) with one-space indentation
// and ends with a newline.
std::string FormatLabState(const LabStateData& data) {
  json document = json::object();
  document["format"] = kLabStateFormat;
  document["version"] = kLabStateVersion;
  document["lab"] = data.identity;
  json devices = json::array();
  for (const DeviceState& d : data.devices)
    devices.push_back({{"port", d.port}, {"target", d.target}, {"kind", d.kind}, {"state", d.state}});
  document["devices"] = std::move(devices);
  json bench = json::array();
  for (const BenchDisc& b : data.bench) {
    json entry = {{"disc", b.description}};
    if (b.fromPort >= 0 && b.fromTarget >= 0) {
      entry["fromPort"] = b.fromPort;
      entry["fromTarget"] = b.fromTarget;
    }
    bench.push_back(std::move(entry));
  }
  document["bench"] = std::move(bench);
  return document.dump(1) + "\n";
}

// The checks run in a fixed order: JSON, format, version, lab name, identity, then contents. A
// file of another lab therefore reports Foreign even if its devices would not parse. Parsing
// without exceptions reports bad JSON as discarded. The catch handles type errors thrown later,
// such as a get<> on a value of the wrong type.
LabStateRead ParseLabState(const std::string& text, const std::string& identity,
                           const LabRegistry& registry, LabStateData& data, std::string& problem) {
  data = LabStateData{};
  try {
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
      problem = "it is not valid JSON";
      return LabStateRead::Damaged;
    }
    if (!document.is_object() || !document.contains("format") ||
        document["format"] != kLabStateFormat) {
      problem = "it is not a lab state file";
      return LabStateRead::Damaged;
    }
    if (!document.contains("version") || document["version"] != kLabStateVersion) {
      problem = "its version is not supported";
      return LabStateRead::Damaged;
    }
    if (!document.contains("lab") || !document["lab"].is_string()) {
      problem = "it does not name its lab";
      return LabStateRead::Damaged;
    }
    data.identity = document["lab"].get<std::string>();
    if (data.identity != identity) {
      problem = "it belongs to another lab";
      return LabStateRead::Foreign;
    }
    if (!document.contains("devices") || !document.contains("bench")) {
      problem = "it lacks its devices or its bench";
      return LabStateRead::Damaged;
    }
    if (!ParseDevices(document["devices"], data, problem) ||
        !ParseBench(document["bench"], registry, data, problem))
      return LabStateRead::Damaged;
    return LabStateRead::Loaded;
  } catch (const std::exception& e) {
    problem = e.what();
    return LabStateRead::Damaged;
  }
}

// A missing file (ENOENT) returns Missing at once, without touching data or message. Any other
// read error counts as Damaged, with the platform's error text. For every result except Loaded and
// Missing, data is cleared and the file is renamed aside, and message explains why.
LabStateRead ReadLabState(const std::string& workdir, const std::string& identity,
                          const LabRegistry& registry, LabStateData& data, std::string& message) {
  const std::string path = LabStateFilePath(workdir);
  std::string text;
  int err = platform::ReadWorkdirFile(path, text);
  if (err == ENOENT) return LabStateRead::Missing;
  std::string problem;
  LabStateRead result;
  if (err != 0) {
    problem = platform::ErrorText(err);
    result = LabStateRead::Damaged;
  } else {
    result = ParseLabState(text, identity, registry, data, problem);
    if (result == LabStateRead::Loaded) return result;
  }
  data = LabStateData{};
  message = SetAsideLabState(workdir, problem);
  return result;
}

// The message names the kept copy only when the rename succeeded. snprintf truncates the text to
// the 2047 characters that fit in the buffer.
std::string SetAsideLabState(const std::string& workdir, const std::string& problem) {
  const std::string path = LabStateFilePath(workdir);
  const std::string aside = InDir(workdir, kLabStateSetAsideName);
  char line[2048];
  if (platform::RenameFile(path, aside) == 0) {
    std::snprintf(line, sizeof line,
                  "The saved state of the simulated lab (%s) cannot be used: %s. It was kept as "
                  "%s; the lab starts from its initial state.",
                  path.c_str(), problem.c_str(), aside.c_str());
  } else {
    std::snprintf(line, sizeof line,
                  "The saved state of the simulated lab (%s) cannot be used: %s. The lab starts "
                  "from its initial state.",
                  path.c_str(), problem.c_str());
  }
  return line;
}

// The file is replaced through WriteFileAtomically. On failure the error names the path and the
// platform's error text.
bool WriteLabState(const std::string& workdir, const LabStateData& data, std::string& error) {
  const std::string path = LabStateFilePath(workdir);
  if (int err = platform::WriteFileAtomically(path, FormatLabState(data)); err != 0) {
    char line[1024];
    std::snprintf(line, sizeof line, "Cannot save the state of the simulated lab to %s: %s",
                  path.c_str(), platform::ErrorText(err).c_str());
    error = line;
    return false;
  }
  return true;
}

// TryLock reports the pid of the holder. When the lock is busy, the message is chosen by that pid.
// The process's own pid means the lab is already open in this program. Another positive pid names
// the other program. A pid of 0 or below gives the message without a pid. Any other error gives
// the lock path and the error text.
bool LabLock::Acquire(const std::string& workdir, std::string& error) {
  const std::string path = LabLockFilePath(workdir);
  long pid = 0;
  int err = lock_.TryLock(path, pid);
  if (err == 0) return true;
  char line[1024];
  if (err == EWOULDBLOCK && pid == platform::ProcessId())
    std::snprintf(line, sizeof line,
                  "The simulated lab in %s is already open in this program (pid %ld).",
                  workdir.c_str(), pid);
  else if (err == EWOULDBLOCK && pid > 0)
    std::snprintf(line, sizeof line,
                  "The simulated lab in %s is in use by another program (pid %ld).",
                  workdir.c_str(), pid);
  else if (err == EWOULDBLOCK)
    std::snprintf(line, sizeof line, "The simulated lab in %s is in use by another program.",
                  workdir.c_str());
  else
    std::snprintf(line, sizeof line, "Cannot lock the simulated lab in %s (%s): %s",
                  workdir.c_str(), path.c_str(), platform::ErrorText(err).c_str());
  error = line;
  return false;
}

}  // namespace sim

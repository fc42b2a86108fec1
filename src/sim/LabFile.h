#pragma once
// The lab file: a JSON description of a simulated lab (ports with devices on
// target ids, named timing profiles, the bench of loose discs), its validation
// and the registry of device kinds it may name.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ScsiHost.h"
#include "sim/HostFaults.h"
#include "sim/LabDevice.h"

namespace sim {

// What the lab needs to know of a disc: its kind ("WO", "RW", "MO", "CLEAN")
// and serial number.
struct DiscInfo {
  std::string kind;
  std::string serial;
  // For a disc in a drive: loaded (false: ejected, waiting to be taken out).
  bool loaded = true;
};

// Checks a disc description (a bench disc, a saved disc) and describes it. A
// bad description gives false and a message that starts with `where`.
using DiscReader = std::function<bool(const nlohmann::json& disc, const std::string& where,
                                      DiscInfo& info, std::string& error)>;

// What the operator's hands can do with the disc of a device of one kind.
// Devices whose discs the hands do not reach (libraries) leave it empty.
struct DiscAccess {
  // Describes the disc in the device (loaded or ejected); false when it has none.
  std::function<bool(LabDevice& device, DiscInfo& info)> inspect;
  // Puts a disc into the empty device; false with a message when it does not take it.
  std::function<bool(LabDevice& device, const nlohmann::json& disc, std::string& error)> insert;
  // Takes the disc out of the device as its description; false with a message when it has none.
  std::function<bool(LabDevice& device, nlohmann::json& disc, std::string& error)> remove;
  std::vector<std::string> testKinds;      // kinds it takes as a test disc, preferred first
  std::vector<std::string> writableKinds;  // kinds preferred for a disc to be written
  std::vector<std::string> cleaningKinds;  // kinds of its cleaning disc
  bool Reachable() const { return inspect && insert && remove; }
};

// Finds a device already built in the lab (for devices linked to others, such
// as a library's drive elements); nullptr when there is none.
using LabDeviceLookup = std::function<std::shared_ptr<LabDevice>(uint8_t port, uint8_t target)>;
using LinkedLabDeviceFactory = std::function<std::shared_ptr<LabDevice>(
    const nlohmann::json& description, const std::string& where, const LabDeviceLookup& lookup,
    std::string& error)>;

struct LabKind {
  std::string name;
  LabDeviceFactory factory;              // set for a device that stands alone
  LinkedLabDeviceFactory linkedFactory;  // set for a device built after the others
  DiscAccess discs;
};

// Device kinds by their lab file name, and the reader of disc descriptions.
class LabRegistry {
 public:
  // Registers (or replaces) a kind.
  void Register(const std::string& kind, LabDeviceFactory factory, DiscAccess discs = {});
  // Registers a kind whose devices link to others; they are built after every
  // device of a plain kind, so the lookup finds those.
  void RegisterLinked(const std::string& kind, LinkedLabDeviceFactory factory,
                      DiscAccess discs = {});
  void SetDiscReader(DiscReader reader) { discReader_ = std::move(reader); }

  const LabKind* Find(const std::string& kind) const;
  std::vector<std::string> Kinds() const;
  // The disc reader; without one set, any object with a string "kind" passes.
  bool ReadDisc(const nlohmann::json& disc, const std::string& where, DiscInfo& info,
                std::string& error) const;

  // The simulated drives: "vxo" and "mo", with their disc reader.
  static const LabRegistry& Defaults();

 private:
  std::map<std::string, LabKind> kinds_;
  DiscReader discReader_;
};

struct LabDeviceSpec {
  uint8_t target = 0;
  std::string kind;
  // The device's own keys for its factory: without "target" and "kind", with a
  // named timing profile replaced by the profile's contents.
  nlohmann::json description;
  std::string where;  // "ports[0].devices[1]"
};

struct LabPortSpec {
  std::string driver = "SIMPORT";
  uint8_t initiatorId = 7;
  platform::PortLimits limits{0x100000, 0};
  std::vector<LabDeviceSpec> devices;
};

// A loose disc on the bench.
struct BenchDisc {
  nlohmann::json description;
  DiscInfo info;
  // The drive it was last taken out of (-1: none); the hands put a test disc
  // back into the drive it came from first.
  int fromPort = -1;
  int fromTarget = -1;
};

struct LabSpec {
  std::string source;    // file path, or "built-in lab"
  std::string name;      // the file's "name", else the source
  std::string identity;  // hash of the parsed document: 16 hex digits
  std::vector<LabPortSpec> ports;
  std::vector<BenchDisc> bench;
  // The device a program selects in a working directory that has no
  // selection of its own yet ("defaultDevice": port and target).
  std::optional<std::pair<uint8_t, uint8_t>> defaultDevice;
  // Faults staged on the bus ("faults": {"commands": [...]}).
  std::vector<HostFault> faults;
};

inline constexpr int kLabFileVersion = 1;
inline constexpr const char* kLabFileFormat = "vxo-lab";
inline constexpr size_t kMaxLabPorts = 8;

// Parses and validates a lab. On any fault returns false with one message that
// names the source and the place ("lab.json: ports[0].devices[1].target: ...").
// Never throws.
bool ParseLab(const std::string& text, const std::string& source, const LabRegistry& registry,
              LabSpec& plan, std::string& error);
// Reads and parses a lab file.
bool ReadLabFile(const std::string& path, const LabRegistry& registry, LabSpec& plan,
                 std::string& error);

// 64-bit FNV-1a hash of a text as 16 hex digits.
std::string HashText(const std::string& text);

}  // namespace sim

/*
 * Builds and runs a simulated lab: a host bus with ports, devices built by kind from a registry, a
 * bench of loose discs, and optional saved state in a working directory. Open parses the lab,
 * takes the directory lock, builds the devices, then tries the saved state and falls back to fresh
 * devices when the state does not fit. Only after that are the devices attached to the host and
 * the host faults staged. mutex_ guards devices_ and bench_. closed_ decides whether SaveLocked
 * writes anything, so the lab saves nothing until Open has finished and nothing after Close.
 */
#include "sim/Lab.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/FileLock.h"
#include "platform/Format.h"
#include "sim/BuiltinLab.h"

namespace sim {

namespace {

// The lab's messages: every argument is a text.
template <typename... Texts>
std::string Message(const char* format, const Texts&... texts) {
  // Each argument is converted to std::string and passed as a C string, so formats may use only
  // %s. The temporaries live until Format returns.
  return platform::Format(format, std::string(texts).c_str()...);
}

}  // namespace

// Example: kind "MO" with serial "A1" gives "MO disc A1", and with no serial it gives "a MO disc".
// The text is cut to 255 bytes.
std::string DiscLabel(const DiscInfo& info) {
  char text[256];
  if (info.serial.empty())
    std::snprintf(text, sizeof text, "a %s disc", info.kind.c_str());
  else
    std::snprintf(text, sizeof text, "%s disc %s", info.kind.c_str(), info.serial.c_str());
  return text;
}

std::string AddressText(uint8_t port, uint8_t target) {
  char text[64];
  std::snprintf(text, sizeof text, "host adapter %u, target %u", port, target);
  return text;
}

Lab::Lab(platform::Clock& clock, LabSpec plan, const LabRegistry& registry, std::string workdir)
    : host_(clock), spec_(std::move(plan)), registry_(registry), workdir_(std::move(workdir)) {}

LabOpening Lab::Open(platform::Clock& clock, const LabOptions& options) {
  LabOpening out;
  // A caller's registry replaces the defaults. The lab source is chosen in order: file, then given
  // text, then the built-in lab.
  const LabRegistry& registry = options.registry ? *options.registry : LabRegistry::Defaults();
  LabSpec plan;
  bool parsed = false;
  if (!options.labFile.empty())
    parsed = ReadLabFile(options.labFile, registry, plan, out.error);
  else if (!options.labText.empty())
    parsed = ParseLab(options.labText, options.labSource, registry, plan, out.error);
  else
    parsed = ParseLab(BuiltinLabText(), kBuiltinLabSource, registry, plan, out.error);
  if (!parsed) return out;

  const std::string& workdir = options.workdir;
  if (!workdir.empty() && !platform::IsDirectory(workdir)) {
    out.error = Message("The working directory %s of the simulated lab does not exist.", workdir);
    return out;
  }
  std::unique_ptr<Lab> lab(new Lab(clock, std::move(plan), registry, workdir));
  // With closed_ true, SaveLocked writes nothing. A Lab destroyed on any early return below
  // therefore leaves the saved state on disk untouched, since the destructor's Close only releases
  // the lock.
  lab->closed_ = true;  // nothing to save until the lab is complete
  // On failure the lab is dropped and out.lab stays empty, with the lock's message in out.error.
  if (!workdir.empty() && !lab->lock_.Acquire(workdir, out.error)) return out;

  for (const LabPortSpec& p : lab->spec_.ports) {
    SimPort port;
    port.driver = p.driver;
    port.initiatorId = p.initiatorId;
    port.limits = p.limits;
    lab->host_.AddPort(std::move(port));
  }
  DeviceMap devices;
  if (!lab->BuildDevices(devices, out.error)) return out;
  // The bench starts as the lab description gives it. Loaded state replaces it below.
  std::vector<BenchDisc> bench = lab->spec_.bench;

  if (!workdir.empty() && !options.reset) {
    LabStateData data;
    std::string message;
    switch (ReadLabState(workdir, lab->spec_.identity, registry, data, message)) {
      case LabStateRead::Loaded: {
        std::string problem;
        // ApplyState may have loaded some devices before it failed, so the whole set is rebuilt
        // fresh instead of kept. SetAsideLabState's text is reported as a note, not as an error.
        if (lab->ApplyState(data, devices, problem)) {
          bench = std::move(data.bench);
        } else {
          out.notes.push_back(SetAsideLabState(workdir, problem));
          devices.clear();
          if (!lab->BuildDevices(devices, out.error)) return out;
        }
        break;
      }
      case LabStateRead::Missing:
        break;
      // Damaged or foreign state is not applied. The lab starts fresh and the reader's message
      // becomes a note.
      case LabStateRead::Damaged:
      case LabStateRead::Foreign:
        out.notes.push_back(message);
        break;
    }
  }
  lab->Install(std::move(devices), std::move(bench));
  for (const HostFault& fault : lab->spec_.faults) lab->host_.AddFault(fault);
  // The callback keeps a raw pointer to the lab, and host_ is a member of that lab. The message
  // from the removal is thrown away.
  lab->host_.OnRemoveDisc([raw = lab.get()](uint8_t port, uint8_t target) {
    std::string message;
    raw->RemoveToBench(port, target, message);
  });
  // Saving is turned on only now, and only when there is a working directory.
  lab->closed_ = workdir.empty();
  if (!workdir.empty() && options.reset) {
    // The reset is kept at once, so a program that dies later does not bring
    // the old state back.
    std::string error;
    if (!lab->Save(error)) out.notes.push_back(error);
  }
  out.lab = std::move(lab);
  return out;
}

Lab::~Lab() {
  std::string error;
  Close(error);
}

// Runs two passes over every device spec. Pass 0 builds kinds that have a factory. Pass 1 builds
// kinds without one through linkedFactory, whose lookup finds the pass-0 devices in the same map.
// Each part a device reports is recorded with the spec's place, so a second claim on the same
// drive fails with both places named. A factory that throws is reported as a message.
bool Lab::BuildDevices(DeviceMap& devices, std::string& error) const {
  const LabDeviceLookup lookup = [&devices](uint8_t port, uint8_t target) {
    auto it = devices.find({port, target});
    return it == devices.end() ? nullptr : it->second;
  };
  // Plain devices first, then the devices linked to them. A device is part of
  // one other at most: one drive in two libraries is a cabinet that cannot
  // exist.
  std::map<std::pair<uint8_t, uint8_t>, std::string> partOf;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t p = 0; p < spec_.ports.size(); ++p) {
      for (const LabDeviceSpec& d : spec_.ports[p].devices) {
        const LabKind* kind = registry_.Find(d.kind);
        if (!kind) {
          error = spec_.source + ": " + d.where + ".kind: unknown kind \"" + d.kind + "\"";
          return false;
        }
        // A kind without a plain factory counts as linked. If it has no linkedFactory either, the
        // device stays null and building fails.
        const bool linked = !kind->factory;
        if (linked != (pass == 1)) continue;
        std::string problem;
        std::shared_ptr<LabDevice> device;
        try {
          device = linked ? (kind->linkedFactory ? kind->linkedFactory(d.description, d.where,
                                                                       lookup, problem)
                                                 : nullptr)
                          : kind->factory(d.description, d.where, problem);
        } catch (const std::exception& e) {
          problem = d.where + ": " + e.what();
          device = nullptr;
        }
        if (!device) {
          if (problem.empty()) problem = d.where + ": the device cannot be built";
          error = spec_.source + ": " + problem;
          return false;
        }
        for (const auto& part : device->Parts()) {
          const auto [it, fresh] = partOf.emplace(part, d.where);
          if (fresh) continue;
          error = spec_.source + ": " + d.where + ".drives: drive " + std::to_string(part.first) +
                  ":" + std::to_string(part.second) + " is already linked to " + it->second;
          return false;
        }
        // Devices are keyed by their port's index in spec_.ports and by their target.
        devices[{static_cast<uint8_t>(p), d.target}] = std::move(device);
      }
    }
  }
  return true;
}

void Lab::Install(DeviceMap devices, std::vector<BenchDisc> bench) {
  std::lock_guard lock(mutex_);
  for (const auto& [place, device] : devices) host_.Attach(place.first, place.second, device);
  devices_ = std::move(devices);
  bench_ = std::move(bench);
}

// Checks each saved device against the freshly built map: the address must exist, the kind must
// match, and it must not repeat. Then the device's state is loaded. It stops at the first problem,
// and devices loaded before that keep their new state, which is why Open rebuilds on failure.
// Afterwards every built device must have been seen.
bool Lab::ApplyState(const LabStateData& data, DeviceMap& devices, std::string& problem) const {
  std::map<std::pair<uint8_t, uint8_t>, bool> seen;
  for (const DeviceState& saved : data.devices) {
    auto it = devices.find({saved.port, saved.target});
    const std::string where = AddressText(saved.port, saved.target);
    if (it == devices.end()) {
      problem = "it has a device at " + where + " that the lab does not have";
      return false;
    }
    if (it->second->Kind() != saved.kind) {
      problem = "its device at " + where + " is of another kind";
      return false;
    }
    if (seen[it->first]) {
      problem = "it has the device at " + where + " twice";
      return false;
    }
    seen[it->first] = true;
    std::string error;
    bool loaded = false;
    try {
      loaded = it->second->LoadState(saved.state, error);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!loaded) {
      problem = "the device at " + where + ": " + error;
      return false;
    }
  }
  if (seen.size() != devices.size()) {
    problem = "it lacks the state of some devices";
    return false;
  }
  return true;
}

// Takes a snapshot under the lock. The bench is copied, and each device supplies its own saved
// state.
LabStateData Lab::CollectState() const {
  std::lock_guard lock(mutex_);
  LabStateData data;
  data.identity = spec_.identity;
  for (const auto& [place, device] : devices_) {
    DeviceState d;
    d.port = place.first;
    d.target = place.second;
    d.kind = device->Kind();
    d.state = device->SaveState();
    data.devices.push_back(std::move(d));
  }
  data.bench = bench_;
  return data;
}

// The caller holds mutex_. A lab with no working directory, or one still opening or already
// closed, saves nothing and reports success. An exception while collecting or writing becomes one
// message.
bool Lab::SaveLocked(std::string& error) {
  if (workdir_.empty() || closed_) return true;
  try {
    return WriteLabState(workdir_, CollectState(), error);
  } catch (const std::exception& e) {
    error = Message("Cannot save the state of the simulated lab in %s: %s", workdir_, e.what());
    return false;
  }
}

bool Lab::Save(std::string& error) {
  std::lock_guard lock(mutex_);
  return SaveLocked(error);
}

// After this call closed_ stays true, so later Save and Reset calls write nothing. The destructor
// calls Close again.
bool Lab::Close(std::string& error) {
  std::lock_guard lock(mutex_);
  bool saved = SaveLocked(error);
  closed_ = true;
  lock_.Release();
  return saved;
}

// Rebuilds every device from the spec and puts the described bench back, then saves. Device state
// and the current bench are replaced. When building fails, nothing is installed and the current
// devices stay.
bool Lab::Reset(std::string& error) {
  std::lock_guard lock(mutex_);
  DeviceMap devices;
  if (!BuildDevices(devices, error)) return false;
  Install(std::move(devices), spec_.bench);
  return SaveLocked(error);
}

std::shared_ptr<LabDevice> Lab::DeviceAt(uint8_t port, uint8_t target) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find({port, target});
  return it == devices_.end() ? nullptr : it->second;
}

std::map<std::pair<uint8_t, uint8_t>, std::shared_ptr<LabDevice>> Lab::Devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::vector<BenchDisc> Lab::Bench() const {
  std::lock_guard lock(mutex_);
  return bench_;
}

// The access table belongs to the device's kind in the registry. It is given only when that kind's
// discs can be reached by hand.
const DiscAccess* Lab::DiscAccessAt(uint8_t port, uint8_t target) const {
  std::shared_ptr<LabDevice> device = DeviceAt(port, target);
  if (!device) return nullptr;
  const LabKind* kind = registry_.Find(device->Kind());
  return kind && kind->discs.Reachable() ? &kind->discs : nullptr;
}

bool Lab::DiscIn(uint8_t port, uint8_t target, DiscInfo& info) const {
  std::lock_guard lock(mutex_);
  std::shared_ptr<LabDevice> device = DeviceAt(port, target);
  const DiscAccess* access = DiscAccessAt(port, target);
  if (!device || !access) return false;
  try {
    // An inspect that throws counts as no disc in the drive.
    return access->inspect(*device, info);
  } catch (const std::exception&) {
    return false;
  }
}

// outOfReach is a format with one %s, which receives the address text.
std::optional<Lab::HandsReach> Lab::ReachAt(uint8_t port, uint8_t target, const char* outOfReach,
                                            std::string& message) const {
  HandsReach reach{DeviceAt(port, target), DiscAccessAt(port, target), AddressText(port, target)};
  if (!reach.device) {
    message = Message("There is no device at %s.", reach.where);
    return std::nullopt;
  }
  if (!reach.access) {
    message = Message(outOfReach, reach.where);
    return std::nullopt;
  }
  return reach;
}

bool Lab::InsertFromBench(size_t index, uint8_t port, uint8_t target, std::string& message,
                          int side) {
  std::lock_guard lock(mutex_);
  const auto reach = ReachAt(port, target, "The device at %s takes no disc by hand.", message);
  if (!reach) return false;
  const auto& [device, access, where] = *reach;
  if (index >= bench_.size()) {
    char text[128];
    std::snprintf(text, sizeof text, "There is no disc %zu on the bench.", index);
    message = text;
    return false;
  }
  DiscInfo held;
  if (DiscIn(port, target, held)) {
    message = Message("The drive at %s already holds %s.", where, DiscLabel(held));
    return false;
  }
  std::string error;
  bool inserted = false;
  nlohmann::json description = bench_[index].description;
  // A side of 0 or more replaces a "side" key already in the description, and only in this copy.
  // The bench entry keeps its own value.
  if (side >= 0 && description.is_object() && description.contains("side")) description["side"] = side;
  try {
    inserted = access->insert(*device, description, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  const std::string disc = DiscLabel(bench_[index].info);
  if (!inserted) {
    message = Message("The drive at %s did not take %s: %s", where, disc, error);
    return false;
  }
  // The disc leaves the bench only after the drive takes it, so a refused insert leaves the bench
  // unchanged. Later indices shift down by one.
  bench_.erase(bench_.begin() + static_cast<std::ptrdiff_t>(index));
  message = Message("Inserted %s into the drive at %s.", disc, where);
  return true;
}

bool Lab::RemoveToBench(uint8_t port, uint8_t target, std::string& message) {
  std::lock_guard lock(mutex_);
  const auto reach = ReachAt(port, target, "The device at %s gives no disc by hand.", message);
  if (!reach) return false;
  const auto& [device, access, where] = *reach;
  DiscInfo held;
  if (!DiscIn(port, target, held)) {
    message = Message("The drive at %s holds no disc.", where);
    return false;
  }
  BenchDisc disc;
  std::string error;
  bool removed = false;
  try {
    removed = access->remove(*device, disc.description, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!removed) {
    message = Message("Could not take %s out of the drive at %s: %s", DiscLabel(held), where, error);
    return false;
  }
  // When the returned description cannot be read as a disc, the label seen before removal is kept.
  // The disc records the address it came from.
  if (!registry_.ReadDisc(disc.description, "disc", disc.info, error)) disc.info = held;
  disc.fromPort = port;
  disc.fromTarget = target;
  message = Message("Took %s out of the drive at %s onto the bench.", DiscLabel(disc.info), where);
  // Removed discs go to the end of the bench.
  bench_.push_back(std::move(disc));
  return true;
}

}  // namespace sim

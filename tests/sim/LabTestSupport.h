#pragma once
// A small drive for the lab tests: kind "fake", one disc slot, a write counter.
// It answers TEST UNIT READY, START STOP UNIT (load and eject) and WRITE(10),
// which counts. Its discs are plain objects {"kind": ..., "serial": ...}.

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/FileLock.h"
#include "sim/LabFile.h"

namespace labtest {

class FakeDrive final : public sim::LabDevice {
 public:
  std::string Kind() const override { return "fake"; }
  platform::TargetInfo Identity() const override {
    platform::TargetInfo t;
    t.peripheralType = 0x07;
    t.vendor = "LABTEST";
    t.product = product;
    t.revision = "0001";
    return t;
  }
  void Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
               platform::Clock& clock) override {
    std::lock_guard lock(mutex);
    clock.sleepMs(1);
    switch (request.cdb[0]) {
      case 0x00:
        if (disc.is_null() || !loaded) sim::SetCheckCondition(result, 2, 0x3A, 0);
        break;
      case 0x1B:
        if (request.cdb[4] & 0x02) loaded = (request.cdb[4] & 0x01) && !disc.is_null();
        break;
      case 0x2A:
        if (disc.is_null() || !loaded)
          sim::SetCheckCondition(result, 2, 0x3A, 0);
        else
          ++writes;
        break;
      default:
        sim::SetCheckCondition(result, 5, 0x20, 0);
    }
  }
  nlohmann::json SaveState() const override {
    std::lock_guard lock(mutex);
    return {{"disc", disc}, {"loaded", loaded}, {"writes", writes}};
  }
  bool LoadState(const nlohmann::json& state, std::string& error) override {
    std::lock_guard lock(mutex);
    if (!state.is_object() || !state.contains("writes") || !state["writes"].is_number_unsigned()) {
      error = "writes: must be a count";
      return false;
    }
    disc = state.value("disc", nlohmann::json());
    loaded = state.value("loaded", false);
    writes = state["writes"].get<unsigned>();
    return true;
  }

  mutable std::mutex mutex;
  std::string product = "FAKE DRIVE";
  nlohmann::json disc;  // null: empty
  bool loaded = false;
  unsigned writes = 0;
};

inline std::shared_ptr<sim::LabDevice> MakeFakeDrive(const nlohmann::json& d,
                                                      const std::string& where,
                                                      std::string& error) {
  auto drive = std::make_shared<FakeDrive>();
  for (const auto& [key, value] : d.items()) {
    if (key == "product" && value.is_string()) {
      drive->product = value.get<std::string>();
    } else if (key == "disc" && value.is_object()) {
      drive->disc = value;
      drive->loaded = true;
    } else if (key == "timing" && value.is_object()) {
      // accepted as given
    } else {
      error = where + "." + key + ": unknown key";
      return nullptr;
    }
  }
  return drive;
}

inline sim::DiscAccess FakeDriveAccess() {
  sim::DiscAccess a;
  a.inspect = [](sim::LabDevice& d, sim::DiscInfo& info) {
    auto& f = static_cast<FakeDrive&>(d);
    std::lock_guard lock(f.mutex);
    if (f.disc.is_null()) return false;
    info.kind = f.disc.value("kind", "");
    info.serial = f.disc.value("serial", "");
    info.loaded = f.loaded;
    return true;
  };
  a.insert = [](sim::LabDevice& d, const nlohmann::json& disc, std::string& error) {
    auto& f = static_cast<FakeDrive&>(d);
    std::lock_guard lock(f.mutex);
    if (!f.disc.is_null()) {
      error = "occupied";
      return false;
    }
    f.disc = disc;
    f.loaded = true;
    return true;
  };
  a.remove = [](sim::LabDevice& d, nlohmann::json& disc, std::string& error) {
    auto& f = static_cast<FakeDrive&>(d);
    std::lock_guard lock(f.mutex);
    if (f.disc.is_null()) {
      error = "empty";
      return false;
    }
    disc = f.disc;
    f.disc = nullptr;
    f.loaded = false;
    return true;
  };
  a.testKinds = {"WO", "RW"};
  a.writableKinds = {"RW", "WO"};
  a.cleaningKinds = {"CLEAN"};
  return a;
}

// A registry with the fake drive, and a linked kind "fakelib" whose
// description names the drive it links to: {"drive": [port, target]}.
inline sim::LabRegistry FakeRegistry() {
  sim::LabRegistry r;
  r.Register("fake", MakeFakeDrive, FakeDriveAccess());
  r.RegisterLinked("fakelib", [](const nlohmann::json& d, const std::string& where,
                                 const sim::LabDeviceLookup& lookup, std::string& error) {
    std::shared_ptr<sim::LabDevice> out;
    if (!d.contains("drive") || !d["drive"].is_array() || d["drive"].size() != 2) {
      error = where + ".drive: must be [port, target]";
      return out;
    }
    auto drive = lookup(d["drive"][0].get<uint8_t>(), d["drive"][1].get<uint8_t>());
    if (!drive) {
      error = where + ".drive: there is no drive there";
      return out;
    }
    auto lib = std::make_shared<FakeDrive>();
    lib->product = "FAKE LIBRARY";
    return std::static_pointer_cast<sim::LabDevice>(lib);
  });
  return r;
}

// A lab of fake drives: port 0 ("PORTA", initiator 7) with targets 1 (a WO test
// disc) and 2 (empty); port 1 ("PORTB", initiator 6) with target 0 (an RW
// disc). The bench holds a cleaning disc and a spare WO disc.
inline constexpr const char* kFakeLab = R"json({
  "format": "vxo-lab",
  "version": 1,
  "name": "fake lab",
  "profiles": {"quick": {"seekMs": 1}},
  "ports": [
    {"driver": "PORTA", "initiator": 7, "maxTransfer": 65536, "alignment": 512,
     "devices": [
       {"target": 1, "kind": "fake", "timing": "quick", "disc": {"kind": "WO", "serial": "WO-1"}},
       {"target": 2, "kind": "fake", "product": "EMPTY DRIVE"}
     ]},
    {"driver": "PORTB", "initiator": 6,
     "devices": [{"target": 0, "kind": "fake", "disc": {"kind": "RW", "serial": "RW-1"}}]}
  ],
  "bench": [{"kind": "CLEAN", "serial": "CL-1"}, {"kind": "WO", "serial": "WO-2"}]
})json";

// A fresh temporary directory, removed with its files at the end.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/labtestXXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace labtest

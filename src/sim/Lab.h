#pragma once
// A simulated lab: the ports and devices of a lab file on a SimHost, the bench
// of loose discs, and, for a working directory, the saved state and its lock.
//
//   platform::VirtualClock clock;
//   sim::LabOpening opened = sim::Lab::Open(clock, {.workdir = dir});  // built-in lab
//   if (!opened.lab) show(opened.error);
//   for (auto& note : opened.notes) show(note);
//   platform::ScsiHost& host = opened.lab->Host();
//   ...
//   opened.lab->Close(error);  // saves the state, releases the lock

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "sim/LabDevice.h"
#include "sim/LabFile.h"
#include "sim/LabState.h"
#include "sim/SimHost.h"

namespace sim {

struct LabOptions {
  // The lab file; empty: labText, or the built-in lab when that is empty too.
  std::string labFile;
  // A lab given as text (named by labSource in messages).
  std::string labText;
  std::string labSource = "lab text";
  // The working directory that keeps the state and the lock; empty: none (the
  // lab lives only as long as the object).
  std::string workdir;
  // Start from the lab file's initial state, discarding the saved state.
  bool reset = false;
  // Device kinds; nullptr: LabRegistry::Defaults().
  const LabRegistry* registry = nullptr;
};

class Lab;

struct LabOpening {
  std::unique_ptr<Lab> lab;        // nullptr when the lab could not be opened
  std::string error;               // why not: a bad lab file, the lock is held, ...
  std::vector<std::string> notes;  // the lab is open, but the operator should know
};

class Lab {
 public:
  // Reads and validates the lab, takes the working directory's lock, builds
  // the devices and restores the saved state. Never throws.
  static LabOpening Open(platform::Clock& clock, const LabOptions& options);

  // Saves the state when it has a working directory and was not closed.
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  platform::ScsiHost& Host() { return host_; }
  SimHost& Sim() { return host_; }
  platform::Clock& clock() { return host_.clock(); }
  const LabSpec& Plan() const { return spec_; }
  // The lab's "defaultDevice" (port, target), if it names one.
  std::optional<std::pair<uint8_t, uint8_t>> DefaultDevice() const { return spec_.defaultDevice; }
  const std::string& Workdir() const { return workdir_; }
  std::shared_ptr<LabDevice> DeviceAt(uint8_t port, uint8_t target) const;
  // Every device by (port, target).
  std::map<std::pair<uint8_t, uint8_t>, std::shared_ptr<LabDevice>> Devices() const;

  // Writes the state into the working directory (nothing without one).
  bool Save(std::string& error);
  // Saves and releases the lock; later saves do nothing.
  bool Close(std::string& error);
  // Rebuilds every device and the bench from the lab file's initial state and
  // saves that state at once.
  bool Reset(std::string& error);

  // The bench of loose discs, in order.
  std::vector<BenchDisc> Bench() const;
  // Describes the disc in the drive at an address; false when it has none or
  // the hands cannot reach it.
  bool DiscIn(uint8_t port, uint8_t target, DiscInfo& info) const;
  // How the hands reach the discs of the device at an address; nullptr when
  // there is no device or its discs are out of reach.
  const DiscAccess* DiscAccessAt(uint8_t port, uint8_t target) const;
  // Puts bench disc `index` into the empty drive at an address, with the given
  // side facing the head when it is not -1 (a disc that records its side).
  // `message` says what was done or why not.
  bool InsertFromBench(size_t index, uint8_t port, uint8_t target, std::string& message,
                       int side = -1);
  // Takes the disc out of the drive at an address onto the end of the bench.
  bool RemoveToBench(uint8_t port, uint8_t target, std::string& message);

 private:
  friend class OperatorHands;  // holds the lab while it picks and moves a disc
  using DeviceMap = std::map<std::pair<uint8_t, uint8_t>, std::shared_ptr<LabDevice>>;

  Lab(platform::Clock& clock, LabSpec plan, const LabRegistry& registry, std::string workdir);
  bool BuildDevices(DeviceMap& devices, std::string& error) const;
  void Install(DeviceMap devices, std::vector<BenchDisc> bench);
  // Applies a saved state to freshly built devices.
  bool ApplyState(const LabStateData& data, DeviceMap& devices, std::string& problem) const;
  LabStateData CollectState() const;
  bool SaveLocked(std::string& error);
  // The device at an address and how the hands reach its discs, with the
  // address as the messages give it.
  struct HandsReach {
    std::shared_ptr<LabDevice> device;
    const DiscAccess* access;
    std::string where;
  };
  // nullopt with the message when there is no device at the address or its
  // discs are out of reach (`outOfReach`, a format taking the address).
  std::optional<HandsReach> ReachAt(uint8_t port, uint8_t target, const char* outOfReach,
                                    std::string& message) const;

  SimHost host_;
  LabSpec spec_;
  const LabRegistry registry_;
  std::string workdir_;
  LabLock lock_;
  mutable std::recursive_mutex mutex_;
  DeviceMap devices_;
  std::vector<BenchDisc> bench_;
  bool closed_ = false;
};

// A disc as the hands' messages name it: "WO disc 00000000ab", "a CLEAN disc".
std::string DiscLabel(const DiscInfo& info);

// Formats a drive address as the hands' messages show it: "2:3" (port, target).
std::string AddressText(uint8_t port, uint8_t target);

}  // namespace sim

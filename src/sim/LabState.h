#pragma once
// The saved state of a simulated lab in a working directory, and the lock that
// lets one program at a time hold it.
//
// The state file is JSON: a format tag and version, the identity of the lab
// file it belongs to, each device's saved state by port and target, and the
// bench of loose discs. It is replaced atomically, so a program that dies while
// saving leaves the previous state.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/FileLock.h"
#include "sim/LabFile.h"

namespace sim {

inline constexpr const char* kLabStateFileName = "SimLab.state";
inline constexpr const char* kLabLockFileName = "SimLab.lock";
// A state file that could not be used is kept under this name for inspection.
inline constexpr const char* kLabStateSetAsideName = "SimLab.state.bad";
inline constexpr const char* kLabStateFormat = "vxo-lab-state";
inline constexpr int kLabStateVersion = 1;

std::string LabStateFilePath(const std::string& workdir);
std::string LabLockFilePath(const std::string& workdir);

struct DeviceState {
  uint8_t port = 0;
  uint8_t target = 0;
  std::string kind;
  nlohmann::json state;
};

struct LabStateData {
  std::string identity;  // the lab file's identity (LabSpec::identity)
  std::vector<DeviceState> devices;
  std::vector<BenchDisc> bench;  // infos are filled when read
};

std::string FormatLabState(const LabStateData& data);

enum class LabStateRead { Loaded, Missing, Damaged, Foreign };

// Parses a state document and checks that it belongs to the lab with
// `identity`. Damaged: `problem` says what is wrong. Bench discs go through the
// registry's disc reader.
LabStateRead ParseLabState(const std::string& text, const std::string& identity,
                           const LabRegistry& registry, LabStateData& data, std::string& problem);

// Reads the working directory's state file. Missing: there is none (a first
// run). Damaged or Foreign: the file is set aside as SimLab.state.bad and
// `message` tells the operator that the lab starts from its initial state.
LabStateRead ReadLabState(const std::string& workdir, const std::string& identity,
                          const LabRegistry& registry, LabStateData& data, std::string& message);

// Sets an unusable state file aside as SimLab.state.bad and returns the message
// that tells the operator why the lab starts from its initial state.
std::string SetAsideLabState(const std::string& workdir, const std::string& problem);

// Writes the state file atomically. Returns false with a message.
bool WriteLabState(const std::string& workdir, const LabStateData& data, std::string& error);

// The working directory's lab lock, held for the object's lifetime.
class LabLock {
 public:
  // Takes the lock. When another program (or another lab object of this
  // process) holds it, returns false with "The simulated lab in <dir> is in
  // use by another program (pid N)."
  bool Acquire(const std::string& workdir, std::string& error);
  bool Held() const { return lock_.Held(); }
  void Release() { lock_.Unlock(); }

 private:
  platform::FileLock lock_;
};

}  // namespace sim

#pragma once
// Entry points of the fuzz targets: each takes one input of any bytes and
// feeds it to one decoder of device data or of a file. The libFuzzer driver
// (FuzzMain.cpp) and the replay of the saved inputs in the default test run
// (ReplayTest.cpp) call the same functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using EntryPoint = void (*)(const uint8_t* data, size_t size);

struct Target {
  const char* name;  // also the folder of its seeds and saved crash inputs
  EntryPoint run;
};

// The targets of each folder.
const std::vector<Target>& DeviceTargets();
const std::vector<Target>& DecoderTargets();
const std::vector<Target>& FileTargets();
const std::vector<Target>& SimTargets();

// Every target; nullptr when no target has that name.
std::vector<Target> AllTargets();
const Target* FindTarget(const std::string& name);

}  // namespace fuzz

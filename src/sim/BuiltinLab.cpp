#include "sim/BuiltinLab.h"

namespace sim {

namespace {

// Port 0 carries three VXO drives (a fresh write-once test disc, a rewritable
// test disc already used several times, no disc); port 1 an MO drive with its
// test disc. The bench holds a cleaning disc and spare test discs.
constexpr const char* kBuiltinLab = R"json({
  "format": "vxo-lab",
  "version": 1,
  "name": "built-in lab",
  "ports": []
})json";

}  // namespace

const char* BuiltinLabText() { return kBuiltinLab; }

std::unique_ptr<Lab> OpenBuiltinLab(platform::Clock& clock) {
  LabOptions options;
  return Lab::Open(clock, options).lab;
}

}  // namespace sim

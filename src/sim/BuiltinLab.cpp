#include "sim/BuiltinLab.h"

namespace sim {

namespace {

// Port 0 carries three VXO drives: one with a fresh write-once test disc, one
// with a rewritable test disc already used for five test runs, one without a
// disc. Port 1 carries an MO drive with its test disc. The bench holds the
// cleaning disc and spare test discs for the operator's hands. Libraries and
// their drives go on ports of their own.
constexpr const char* kBuiltinLab = R"json({
  "format": "vxo-lab",
  "version": 1,
  "name": "built-in lab",
  "comment": "The simulated lab of both programs when no optical hardware is attached.",
  "profiles": {
    "vxo-standard": {"loadMs": 3500, "unloadMs": 2500, "insertReadyMs": 4000, "cleanMs": 12000}
  },
  "ports": [
    {
      "driver": "SIMSCSI",
      "initiator": 7,
      "maxTransfer": 1048576,
      "devices": [
        {"target": 1, "kind": "vxo", "serial": "VX00000001", "timing": "vxo-standard",
         "disc": {"kind": "WO", "serial": "0000000101", "signatureBlock": 0}},
        {"target": 2, "kind": "vxo", "serial": "VX00000002", "timing": "vxo-standard",
         "disc": {"kind": "RW", "serial": "0000000201", "signatureBlock": 0,
                  "testRuns": 5, "testSerial": "VX00000002"}},
        {"target": 3, "kind": "vxo", "serial": "VX00000003", "timing": "vxo-standard"}
      ]
    },
    {
      "driver": "SIMSCSI",
      "initiator": 7,
      "maxTransfer": 1048576,
      "devices": [
        {"target": 4, "kind": "mo", "serial": "MO00000001",
         "disc": {"kind": "MO", "serial": "0000000301", "signatureBlock": 0}}
      ]
    }
  ],
  "bench": [
    {"kind": "CLEAN", "barcode": "CLN00001"},
    {"kind": "WO", "serial": "0000000102", "signatureBlock": 0},
    {"kind": "MO", "serial": "0000000302", "signatureBlock": 0}
  ]
})json";

}  // namespace

const char* BuiltinLabText() { return kBuiltinLab; }

std::unique_ptr<Lab> OpenBuiltinLab(platform::Clock& clock) {
  LabOptions options;
  return Lab::Open(clock, options).lab;
}

}  // namespace sim

#include "sim/BuiltinLab.h"

namespace sim {

namespace {

// Port 0 carries four VXO drives: one with a fresh write-once test disc (the
// drive a fresh working directory selects), one with a rewritable test disc
// already used for five test runs, one without a disc, and a worn drive with
// its own fresh write-once test disc whose relocations and unload time fail
// the basic performance limits. Port 1 carries an MO drive with its test disc.
// The bench holds the cleaning disc and spare test discs for the operator's
// hands: write-once, rewritable, MO, and an MO disc whose block 0 begins with
// "TEST". Libraries and their drives go on ports of their own: port 2 carries
// an H-series library (target 6) with two VXO drives (targets 1 and 2) and
// port 3 the library's MO drive (target 3, on another bus than the library),
// an Hv-series library (target 6) and its VXO (target 1) and MO (target 2)
// drives. Their slots hold user discs with a barcode on each side, test discs
// and a cleaning disc.
constexpr const char* kBuiltinLab = R"json({
  "format": "vxo-lab",
  "version": 1,
  "name": "built-in lab",
  "comment": "The simulated lab of both programs when no optical hardware is attached.",
  "profiles": {
    "vxo-standard": {"loadMs": 3500, "unloadMs": 2500, "insertReadyMs": 4000, "cleanMs": 12000},
    "vxo-worn": {"loadMs": 4100, "unloadMs": 5300, "insertReadyMs": 4500, "cleanMs": 12000}
  },
  "defaultDevice": {"port": 0, "target": 1},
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
        {"target": 3, "kind": "vxo", "serial": "VX00000003", "timing": "vxo-standard"},
        {"target": 5, "kind": "vxo", "serial": "VX00000005", "timing": "vxo-worn",
         "lensDirt": 180,
         "faults": {"rates": {"writeRelocation": 0.006, "verifyRelocation": 0.001,
                              "writeRetry": 0.004, "readRetry": 0.003, "ecc": 0.6}},
         "disc": {"kind": "WO", "serial": "0000000105", "signatureBlock": 0}}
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
    },
    {
      "driver": "SIMSCSI",
      "initiator": 7,
      "maxTransfer": 1048576,
      "devices": [
        {"target": 1, "kind": "vxo", "serial": "VX00000021", "timing": "vxo-standard"},
        {"target": 2, "kind": "vxo", "serial": "VX00000022", "timing": "vxo-standard"},
        {"target": 6, "kind": "h-library", "serial": "HL00000026", "modelCode": 3,
         "slots": 32, "pickers": 2, "iePorts": 2,
         "drives": [{"port": 2, "target": 1}, {"port": 2, "target": 2},
                    {"port": 3, "target": 3}],
         "discs": [
           {"slot": 1, "disc": {"kind": "WO", "serial": "0000000611", "barcode": "VXU001A"},
            "barcodeB": "VXU001B"},
           {"slot": 2, "disc": {"kind": "RW", "serial": "0000000612", "barcode": "VXU002A"},
            "barcodeB": "VXU002B"},
           {"slot": 3, "disc": {"kind": "MO", "serial": "0000000613", "barcode": "MOU003A"},
            "barcodeB": "MOU003B"},
           {"slot": 5, "disc": {"kind": "WO", "serial": "0000000601", "signatureBlock": 0,
                                "barcode": "VXT001A"}, "barcodeB": "VXT001B"},
           {"slot": 6, "disc": {"kind": "MO", "serial": "0000000602", "signatureBlock": 0,
                                "barcode": "MOT002A"}, "barcodeB": "MOT002B"},
           {"slot": 10, "disc": {"kind": "CLEAN", "barcode": "CLN00002"}}
         ]}
      ]
    },
    {
      "driver": "SIMSCSI",
      "initiator": 7,
      "maxTransfer": 1048576,
      "devices": [
        {"target": 3, "kind": "mo", "serial": "MO00000033"},
        {"target": 1, "kind": "vxo", "serial": "VX00000031", "timing": "vxo-standard"},
        {"target": 2, "kind": "mo", "serial": "MO00000032"},
        {"target": 6, "kind": "hv-library", "serial": "HV00000036", "modelCode": 104,
         "slots": 24, "pickers": 2, "iePorts": 4,
         "drives": [{"port": 3, "target": 1}, {"port": 3, "target": 2}],
         "discs": [
           {"slot": 1, "disc": {"kind": "WO", "serial": "0000000711", "barcode": "VXU101A"},
            "barcodeB": "VXU101B"},
           {"slot": 2, "disc": {"kind": "MO", "serial": "0000000712", "barcode": "MOU102A"},
            "barcodeB": "MOU102B"},
           {"slot": 4, "disc": {"kind": "WO", "serial": "0000000701", "signatureBlock": 0,
                                "barcode": "VXT101A"}, "barcodeB": "VXT101B"},
           {"slot": 8, "disc": {"kind": "CLEAN", "barcode": "CLN00003"}}
         ]}
      ]
    }
  ],
  "bench": [
    {"kind": "CLEAN", "barcode": "CLN00001"},
    {"kind": "WO", "serial": "0000000102", "signatureBlock": 0},
    {"kind": "MO", "serial": "0000000302", "signatureBlock": 0},
    {"kind": "RW", "serial": "0000000202", "signatureBlock": 0},
    {"kind": "MO", "serial": "0000000303", "signatureBlock": 0,
     "blocks": [{"lba": 0, "count": 1, "base": "zero",
                 "head": "VEVTVAAAAAAAAAAAAAAAAAAAAAAAAAAA"}]}
  ]
})json";

}  // namespace

const char* BuiltinLabText() { return kBuiltinLab; }

std::unique_ptr<Lab> OpenBuiltinLab(platform::Clock& clock) {
  LabOptions options;
  return Lab::Open(clock, options).lab;
}

}  // namespace sim

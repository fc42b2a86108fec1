#pragma once
// Factories of the simulated drives and discs for the lab file. Each checks
// its description: an unknown key or a bad value gives nullptr (or false) and
// one message that starts with `where` and names the key, e.g.
//   ports[0].devices[1].disc.kind: unknown disc kind "XX"
// The description keys are listed in docs/sim-drives.md. The lab removes its
// own keys ("kind", "target") before calling a device factory.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "sim/Disc.h"
#include "sim/LabDevice.h"
#include "sim/MoDrive.h"
#include "sim/VxoDrive.h"

namespace sim {

// "vxo": builds a VxoDrive.
LabDeviceFactory VxoDriveFactory();
// "mo": builds an MoDrive.
LabDeviceFactory MoDriveFactory();

// A disc from its description (a loose disc on the bench, the disc of a
// drive, or a saved disc).
std::shared_ptr<Disc> DiscFromDescription(const nlohmann::json& description,
                                          const std::string& where, std::string& error);
// Checks a disc description without keeping the disc; gives its kind name
// ("WO", "RW", "MO", "CLEAN") and the serial of side A (10 hex digits).
bool ReadDiscDescription(const nlohmann::json& description, const std::string& where,
                         std::string& kind, std::string& serial, std::string& error);

// The operator's hands on a drive device of the lab (a VxoDrive or MoDrive
// behind a LabDevice pointer); false with a message for another device.
bool InsertDiscInto(LabDevice& device, const nlohmann::json& description, std::string& error);
// Takes the disc out as its description (contents included).
bool RemoveDiscFrom(LabDevice& device, nlohmann::json& description, std::string& error);
// Kind name and serial of the disc in the drive; false when it has none.
bool DiscInDrive(LabDevice& device, std::string& kind, std::string& serial);

}  // namespace sim

/*
 * Wraps the drive and disc builders behind the lab's plain-function interface and gives the
 * operator's disc actions (insert, remove, inspect) on a device known only as a LabDevice. Each
 * disc action first narrows the device to an OpticalDrive with dynamic_cast and fails with a
 * message when that gives null. Disc descriptions always go through Disc::FromJson, so checking,
 * inserting and removing use the same keys and messages.
 */
#include "sim/DriveFactories.h"

#include <nlohmann/json.hpp>

namespace sim {

LabDeviceFactory VxoDriveFactory() {
  return [](const nlohmann::json& d, const std::string& where,
            std::string& error) -> std::shared_ptr<LabDevice> {
    return VxoDrive::FromDescription(d, where, error);
  };
}

LabDeviceFactory MoDriveFactory() {
  return [](const nlohmann::json& d, const std::string& where,
            std::string& error) -> std::shared_ptr<LabDevice> {
    return MoDrive::FromDescription(d, where, error);
  };
}

std::shared_ptr<Disc> DiscFromDescription(const nlohmann::json& description,
                                          const std::string& where, std::string& error) {
  return Disc::FromJson(description, where, error);
}

// Builds the whole disc, contents included, only to check the description; the disc is dropped on
// return. A cleaning disc gives an empty serial.
bool ReadDiscDescription(const nlohmann::json& description, const std::string& where,
                         std::string& kind, std::string& serial, std::string& error) {
  std::shared_ptr<Disc> disc = Disc::FromJson(description, where, error);
  if (!disc) return false;
  kind = DiscKindName(disc->Kind());
  serial = disc->IsCleaning() ? std::string() : disc->SerialText();
  return true;
}

bool InsertDiscInto(LabDevice& device, const nlohmann::json& description, std::string& error) {
  auto* drive = dynamic_cast<OpticalDrive*>(&device);
  if (!drive) {
    error = "the device is not a drive";
    return false;
  }
  // "disc" is the path prefix of any message, so errors read "disc.kind: ...".
  std::shared_ptr<Disc> disc = Disc::FromJson(description, "disc", error);
  if (!disc) return false;
  // The drive takes the shared disc; when it refuses, its own message is left in error.
  return drive->InsertDisc(std::move(disc), error);
}

bool RemoveDiscFrom(LabDevice& device, nlohmann::json& description, std::string& error) {
  auto* drive = dynamic_cast<OpticalDrive*>(&device);
  if (!drive) {
    error = "the device is not a drive";
    return false;
  }
  // After this the drive no longer holds the disc. ToJson below keeps its contents, so passing the
  // description back to InsertDiscInto restores the same disc.
  std::shared_ptr<Disc> disc = drive->RemoveDisc();
  if (!disc) {
    error = "the drive holds no disc";
    return false;
  }
  description = disc->ToJson();
  return true;
}

bool DiscInDrive(LabDevice& device, std::string& kind, std::string& serial) {
  auto* drive = dynamic_cast<OpticalDrive*>(&device);
  if (!drive) return false;
  // Only looks at the disc; it stays in the drive.
  std::shared_ptr<Disc> disc = drive->CurrentDisc();
  if (!disc) return false;
  kind = DiscKindName(disc->Kind());
  serial = disc->IsCleaning() ? std::string() : disc->SerialText();
  return true;
}

}  // namespace sim

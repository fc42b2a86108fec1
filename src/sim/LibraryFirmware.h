#pragma once
// The library's firmware and protected settings: the vendor E0h commands
// (unlock, configuration), WRITE BUFFER of the serial number and of a new
// firmware image, and the restart that follows a complete image.

#include <string>

#include <nlohmann/json.hpp>

namespace sim {

struct LibraryFirmware {
  // The "firmware" object of a library's lab description.
  bool Apply(const nlohmann::json& j, const std::string& where, std::string& error);
  nlohmann::json Save() const;
  bool Load(const nlohmann::json& j, std::string& error);
};

}  // namespace sim
